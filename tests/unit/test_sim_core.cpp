// radio-sim's virtual band and text helpers in-process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/protocol.h"
#include "sim/band.h"
#include "sim/text.h"
#include "tuner/tuner.h"

using namespace radiosim;
using radiomod::kReplyCapacity;

namespace {

struct Image {
  std::uint8_t write[5];
};

// The panel's image for a frequency: its own PLL word, high-side injection, crystal.
Image PanelImage(float mhz) {
  const std::int32_t pll = PllWord(mhz);
  return Image{{static_cast<std::uint8_t>(pll >> 8), static_cast<std::uint8_t>(pll & 0xff), 16, 16, 0}};
}

// radio-sim's module: the dispatcher with the virtual band as its tuner.
struct SimModule {
  BandTuner band;
  radiomod::Dispatcher module{band_tuner(&band)};
  SimModule() { module.boot(); }
  std::string Reply(const std::string& line) {
    char out[kReplyCapacity];
    return std::string(out, module.handle_line(line.data(), line.size(), out));
  }
  std::vector<std::uint8_t> Chip() const { return {band.chip.write, band.chip.write + 5}; }
};

}  // namespace

TEST(SimBand, PllBytesDecodeToTheFrequencyThePanelMeant) {
  // The worked values and the preset bytes the panel sends.
  struct {
    std::uint8_t byte1, byte2;
    float mhz;
  } kDecode[] = {
      {41, 212, 87.5f}, {51, 155, 108.0f}, {49, 117, 103.5f}, {45, 250, 96.2f},
      {42, 17, 88.0f},  {45, 67, 94.7f},   {48, 178, 101.9f}, {47, 178, 99.8f},
      {42, 212, 89.6f}, {45, 104, 95.0f},  {45, 226, 96.0f},  {46, 92, 97.0f},
  };
  for (const auto& c : kDecode) {
    SCOPED_TRACE(c.mhz);
    const Image panel = PanelImage(c.mhz);
    EXPECT_EQ(panel.write[0], c.byte1);
    EXPECT_EQ(panel.write[1], c.byte2);
    const std::int32_t nominal = static_cast<std::int32_t>(static_cast<double>(c.mhz) * 1e6 + 0.5);
    // The PLL word is truncated, so the tuned frequency lies up to one step (8192 Hz) below.
    EXPECT_LE(radiomod::tuned_hz(panel.write), nominal);
    EXPECT_GT(radiomod::tuned_hz(panel.write), nominal - 8192);
  }
}

TEST(SimModule, FollowsTheFirmwaresRetuneRuleAndAnswersWithItsExactBytes) {
  SimModule m;
  // The boot image: muted and in stand-by on 87.5 MHz, reading level 0.
  EXPECT_EQ(m.Chip(), (std::vector<std::uint8_t>{0x80 | 41, 212, 16, 80, 0}));
  EXPECT_EQ(m.Reply("RATO4="), "RATO4=:0\r\n");
  for (const char* line : {"DATO1=49", "DATO2=117", "DATO3=16", "DATO4=16", "DATO5=0"})
    EXPECT_EQ(m.Reply(line), "");
  EXPECT_EQ(m.Chip(), (std::vector<std::uint8_t>{49, 117, 16, 16, 0}));
  EXPECT_EQ(m.Reply("RADIO1="), "OK\r\n");
  EXPECT_EQ(m.Reply("RADIO1=\r"), "OK\r\n");  // typed from a terminal sending CR LF
  // Just woken: the level is there, RF not yet.
  EXPECT_EQ(m.Reply("RATO4="), "RATO4=:240\r\n");
  m.band.now_us = 20000;
  EXPECT_EQ(m.Reply("RATO3="), "RATO3=:183\r\n");  // stereo bit and the IF counter

  // A retune's line 1 is held: the band stays on 103.5 and says so until line 2.
  m.band.now_us = 1000000;
  EXPECT_EQ(m.Reply("DATO1=45"), "");
  EXPECT_EQ(m.Chip(), (std::vector<std::uint8_t>{49, 117, 16, 16, 0}));
  EXPECT_EQ(m.Reply("RATO4="), "RATO4=:240\r\n");
  EXPECT_EQ(m.module.due_in_ms(), radiomod::kPendingBoundMs);
  m.band.now_us = 1080000;
  EXPECT_EQ(m.Reply("DATO2=250"), "");
  EXPECT_EQ(m.Chip(), (std::vector<std::uint8_t>{45, 250, 16, 16, 0}));
  EXPECT_EQ(m.Reply("RATO4="), "RATO4=:128\r\n");  // 96.2 MHz: level 8

  EXPECT_EQ(m.Reply("DATO4=80"), "");
  EXPECT_EQ(m.Reply("RATO4="), "RATO4=:0\r\n");
  EXPECT_EQ(m.Reply("RATO3="), "RATO3=:0\r\n");
  EXPECT_EQ(m.Reply("DATO4=300"), "");
  EXPECT_EQ(m.band.chip.write[3], 80);
}

TEST(SimChip, ReadsAsTheDataSheetSays) {
  // Each row: the panel's image for a frequency with some bits changed (or a raw PLL
  // word), taken by a chip at time 0 and read after `after_us`.
  struct Case {
    const char* name;
    float mhz;
    std::uint8_t byte1_or, byte3, byte4, byte5;
    int word;  // -1: the panel's word for mhz
    std::uint64_t after_us;
    bool ready;
    int level;
    bool stereo;
  } kCases[] = {
      {"on a station", 103.5f, 0, 16, 16, 0, -1, 20000, true, 15, true},
      {"others", 99.8f, 0, 16, 16, 0, -1, 20000, true, 13, true},
      {"weak: mono", 96.2f, 0, 16, 16, 0, -1, 20000, true, 8, false},
      {"100 kHz off: a few steps", 103.6f, 0, 16, 16, 0, -1, 20000, true, 12, true},
      {"100 kHz below", 103.4f, 0, 16, 16, 0, -1, 20000, true, 11, true},
      {"200 kHz off: far down", 103.7f, 0, 16, 16, 0, -1, 20000, true, 2, false},
      {"between stations: noise", 92.0f, 0, 16, 16, 0, -1, 20000, true, 1, false},
      {"mute leaves reception alone", 103.5f, 0x80, 16, 16, 0, -1, 20000, true, 15, true},
      {"MS forces mono", 103.5f, 0, 16 | 8, 16, 0, -1, 20000, true, 15, false},
      {"MR mutes right and forces mono", 103.5f, 0, 16 | 4, 16, 0, -1, 20000, true, 15, false},
      {"ML mutes left and forces mono", 103.5f, 0, 16 | 2, 16, 0, -1, 20000, true, 15, false},
      {"RF 0 right after the tune", 103.5f, 0, 16, 16, 0, -1, 9999, false, 15, true},
      {"RF 1 10 ms after", 103.5f, 0, 16, 16, 0, -1, 10000, true, 15, true},
      {"stand-by", 103.5f, 0x80, 16, 80, 0, -1, 20000, false, 0, false},
      {"band top: 108 MHz locks", 108.0f, 0, 16, 16, 0, -1, 20000, true, 1, false},
      {"PLL word 0: no lock", 0, 0, 16, 16, 0, 0, 20000, false, 0, false},
      {"above the VCO: 108.6 MHz", 0, 0, 16, 16, 0, (108600000 + 225000) / 8192, 20000, false, 0, false},
      {"XTAL 0 on the 32.768 kHz crystal", 103.5f, 0, 16, 0, 0, -1, 20000, false, 0, false},
      {"PLLREF 1 with XTAL 1 is not allowed", 103.5f, 0, 16, 16, 0x80, -1, 20000, false, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Image r = PanelImage(c.word < 0 ? c.mhz : 87.5f);
    if (c.word >= 0) radiomod::set_pll_word(r.write, static_cast<std::uint16_t>(c.word));
    r.write[0] |= c.byte1_or;
    r.write[2] = c.byte3;
    r.write[3] = c.byte4;
    r.write[4] = c.byte5;
    Chip chip;
    chip.take(r.write, 0);
    std::uint8_t read[5];
    chip.read(c.after_us, read);
    EXPECT_EQ((read[0] & 0x80) != 0, c.ready);
    EXPECT_EQ(read[3] >> 4, c.level);
    EXPECT_EQ((read[2] & 0x80) != 0, c.stereo);
    const bool locked = c.level > 0;
    EXPECT_EQ(read[2] & 0x7f, locked ? kIfCount : 0);
    EXPECT_EQ(read[0] & 0x3f, r.write[0] & 0x3f);  // the PLL word reads back
    EXPECT_EQ(read[1], r.write[1]);
  }

  // A write that leaves the oscillator alone (mute) does not restart the settling; a
  // new word or a wake from stand-by does.
  Image on = PanelImage(103.5f);
  Chip chip;
  chip.take(on.write, 0);
  std::uint8_t read[5];
  Image muted = on;
  muted.write[0] |= 0x80;
  chip.take(muted.write, 15000);
  chip.read(16000, read);
  EXPECT_TRUE(read[0] & 0x80);
  Image asleep = muted;
  asleep.write[3] = 80;
  chip.take(asleep.write, 17000);
  chip.take(muted.write, 18000);
  chip.read(27999, read);
  EXPECT_FALSE(read[0] & 0x80);
  chip.read(28000, read);
  EXPECT_TRUE(read[0] & 0x80);
}

TEST(SimText, LogEscapingAndOptionEscapes) {
  struct {
    std::string bytes;
    const char* text;
  } kEscape[] = {
      {"OK\r\n", "OK\\r\\x0a"},
      {"a\\b", "a\\\\b"},
      {std::string("\0\x7f\xff\t", 4), "\\x00\\x7f\\xff\\x09"},
      {"", ""},
  };
  for (const auto& c : kEscape) {
    std::vector<char> out(escaped_capacity(c.bytes.size()));
    escape_bytes(c.bytes.data(), c.bytes.size(), out.data(), out.size());
    EXPECT_STREQ(out.data(), c.text);
  }
  char small[6];
  EXPECT_EQ(escape_bytes("\xff\xff", 2, small, sizeof small), 4u);  // never a cut escape
  EXPECT_STREQ(small, "\\xff");

  char buf[16];
  EXPECT_EQ(unescape_text("OK\\r\\n", buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "OK\r\n");
  EXPECT_EQ(unescape_text("\\x41\\x4\\\\\\0", buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), std::string("A\x04\\\0", 4));
  for (const char* bad : {"\\q", "ab\\", "\\xg"}) EXPECT_EQ(unescape_text(bad, buf, sizeof buf), -1) << bad;
  EXPECT_EQ(unescape_text("abc", buf, 2), -1);

  // Tuner writes: the boot image; PLL 0, below 0 Hz; the longest, the top word on the
  // 50 kHz reference, a muted channel forcing mono.
  struct {
    std::uint8_t bytes[5];
    const char* text;
  } kWrites[] = {
      {{0xa9, 0xd4, 0x10, 0x50, 0x00}, "a9 d4 10 50 00 : 87.495 MHz mute=1 standby=1 mono=0"},
      {{0x00, 0x00, 0x10, 0x10, 0x00}, "00 00 10 10 00 : 0.000 MHz mute=0 standby=0 mono=0"},
      {{0xbf, 0xff, 0x02, 0x40, 0x80}, "bf ff 02 40 80 : 205.013 MHz mute=1 standby=1 mono=1"},
  };
  for (const auto& c : kWrites) {
    char text[kWriteTextCapacity];
    EXPECT_EQ(describe_write(c.bytes, text), std::strlen(c.text));
    EXPECT_STREQ(text, c.text);
  }
}
