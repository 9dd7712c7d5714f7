// The RDA5807M driven from the TEA5767's image (module/rda5807.h): the PLL word to the
// channel and back, the registers the image sets, the read bytes its status gives, the
// level mapping and the checks that tell the chips apart. Register values are written
// out from the RDA5807M data sheet's register table, not from the module's constants.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "module/rda5807.h"
#include "tuner/tuner.h"

using namespace radiomod;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The panel's image for a frequency: high side, the 32.768 kHz crystal, awake, unmuted.
Bytes Panel(float mhz) {
  Bytes w = {0, 0, kW3Hlsi, kW4Xtal, 0};
  set_pll_word(w.data(), static_cast<std::uint16_t>(PllWord(mhz)));
  return w;
}

Bytes Registers(const Bytes& write) {
  Bytes regs(6);
  rda_registers(write.data(), regs.data());
  return regs;
}

Bytes ReadBytes(const Bytes& write, std::uint16_t a, std::uint16_t b, bool tuned = true) {
  const std::uint8_t status[4] = {static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a),
                                  static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b)};
  Bytes read(5);
  rda_read_bytes(write.data(), status, tuned, read.data());
  return read;
}

}  // namespace

TEST(RdaChannels, EveryFrequencyThePanelTunesIsItsOwnChannelAndReadsBackAsItsWord) {
  // The panel's 100 kHz steps across the band, and its presets among them.
  for (int tenths = 875; tenths <= 1080; ++tenths) {
    const float mhz = static_cast<float>(tenths) / 10.0f;
    SCOPED_TRACE(mhz);
    Bytes w = Panel(mhz);
    EXPECT_EQ(rda_channel(w.data()), tenths - 870);
    EXPECT_FALSE(rda_off_grid(w.data()));
    EXPECT_EQ(rda_channel_word(w.data(), static_cast<std::uint16_t>(tenths - 870)), pll_word(w.data()));
    // The same frequency as a low-side word.
    w[2] = 0;
    set_pll_word(w.data(), hz_to_pll(tenths * 100000, false, kXtalRefHz));
    EXPECT_EQ(rda_channel(w.data()), tenths - 870);
    EXPECT_FALSE(rda_off_grid(w.data()));
  }
}

TEST(RdaChannels, AWordOffTheGridGoesToTheNearestChannelWithinTheBand) {
  struct Case {
    std::int32_t hz;  // the frequency the word is made for, high side
    int channel;
  } kCases[] = {
      {99840000, 128},   // 99.84 -> 99.8
      {99860000, 129},   // 99.86 -> 99.9
      {99849000, 128},   // just below the half, truncated further by the word
      {87050000, 0},     // 87.05, truncated below the half: 87.0
      {86000000, 0},     // below the band: its bottom
      {108400000, 210},  // above the band: its top
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.hz);
    Bytes w = {0, 0, kW3Hlsi, kW4Xtal, 0};
    set_pll_word(w.data(), hz_to_pll(c.hz, true, kXtalRefHz));
    EXPECT_EQ(rda_channel(w.data()), c.channel);
    EXPECT_TRUE(rda_off_grid(w.data()));
  }
}

TEST(RdaRegisters, TheImagesBitsBecomeTheChipsRegisters) {
  // 0x02: DHIZ 15, DMUTE 14, MONO 13, ENABLE 0. 0x03: CHAN 15..6, TUNE 4, BAND 3..2 = 00
  // (87-108 MHz), SPACE 1..0 = 00 (100 kHz). 0x04: DE 11 (50 us), SOFTMUTE_EN 9.
  struct Case {
    const char* name;
    std::uint8_t byte1_or, byte3_or, byte4, byte5;
    Bytes regs;
  } kCases[] = {
      {"awake, 103.5 MHz: channel 165", 0, 0, kW4Xtal, 0, {0xc0, 0x01, 0x29, 0x40, 0x08, 0x00}},
      {"mute", kW1Mute, 0, kW4Xtal, 0, {0x80, 0x01, 0x29, 0x40, 0x08, 0x00}},
      {"stand-by as the panel sends it", kW1Mute, 0, kStandbyByte4, 0, {0x80, 0x00, 0x29, 0x40, 0x08, 0x00}},
      {"mono forced", 0, kW3Mono, kW4Xtal, 0, {0xe0, 0x01, 0x29, 0x40, 0x08, 0x00}},
      {"one channel muted: mono, still heard",
       0,
       kW3MuteLeft,
       kW4Xtal,
       0,
       {0xe0, 0x01, 0x29, 0x40, 0x08, 0x00}},
      {"both channels muted", 0, kW3MuteLeft | kW3MuteRight, kW4Xtal, 0, {0xa0, 0x01, 0x29, 0x40, 0x08, 0x00}},
      {"75 us de-emphasis", 0, 0, kW4Xtal, kW5Deemphasis75, {0xc0, 0x01, 0x29, 0x40, 0x00, 0x00}},
      {"soft mute", 0, 0, kW4Xtal | kW4SoftMute, 0, {0xc0, 0x01, 0x29, 0x40, 0x0a, 0x00}},
      {"bits with no meaning there: search, ports, band, high cut, SNC, PLLREF",
       kW1Search,
       kW3SearchUp | kW3SearchLevel | kW3Port1,
       kW4Xtal | kW4Port2 | kW4BandJapan | kW4HighCut | kW4StereoNoise | kW4SearchFlag,
       kW5PllRef,
       {0xc0, 0x01, 0x29, 0x40, 0x08, 0x00}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes w = Panel(103.5f);
    w[0] |= c.byte1_or;
    w[2] |= c.byte3_or;
    w[3] = c.byte4;
    w[4] = c.byte5;
    EXPECT_EQ(Registers(w), c.regs);
  }
  EXPECT_EQ(Registers(Panel(87.5f))[2], 0x01) << "channel 5 is 0x0140";
  EXPECT_EQ(Registers(Panel(108.0f))[2], 0x34) << "channel 210 is 0x3480";
}

TEST(RdaLevel, RssiMapsOntoTheLevelInStepsOfThreeAndTheModelsRssiReadsBackAsItsLevel) {
  for (int level = 0; level <= 15; ++level) {
    SCOPED_TRACE(level);
    EXPECT_EQ(rda_level(rda_rssi_for_level(static_cast<std::uint8_t>(level))), level);
  }
  struct Case {
    int rssi, level;
  } kCases[] = {{0, 0}, {8, 0}, {11, 0}, {12, 1}, {14, 1}, {15, 2}, {30, 7}, {53, 14}, {54, 15}, {127, 15}};
  for (const Case& c : kCases) EXPECT_EQ(rda_level(static_cast<std::uint8_t>(c.rssi)), c.level) << c.rssi;
  int previous = 0;
  for (int rssi = 0; rssi <= 127; ++rssi) {
    const int level = rda_level(static_cast<std::uint8_t>(rssi));
    EXPECT_GE(level, previous);
    EXPECT_LE(level - previous, 1);
    previous = level;
  }
}

TEST(RdaReadBytes, TheStatusReadsAsTheTea5767sFiveBytes) {
  // 0x0A: STC 14, SF 13, ST 10, READCHAN 9..0. 0x0B: RSSI 15..9, FM_TRUE 8, FM_READY 7.
  const Bytes on = Panel(103.5f);
  const std::uint16_t word = pll_word(on.data());
  const std::uint8_t hi = static_cast<std::uint8_t>(word >> 8), lo = static_cast<std::uint8_t>(word);
  Bytes asleep = on;
  asleep[3] = kStandbyByte4;
  struct Case {
    const char* name;
    Bytes write;
    std::uint16_t a, b;
    bool tuned;
    Bytes read;
  } kCases[] = {
      {"tuned, stereo, RSSI 55",
       on,
       0x4400 | 165,
       55 << 9 | 0x0180,
       true,
       {static_cast<std::uint8_t>(0x80 | hi), lo, 0x80 | 0x37, 0xf0, 0}},
      {"tuned, mono, RSSI 34",
       on,
       0x4000 | 165,
       34 << 9 | 0x0180,
       true,
       {static_cast<std::uint8_t>(0x80 | hi), lo, 0x37, 0x80, 0}},
      {"tune not complete: the channel it was told",
       on,
       0x0000 | 0x13f,
       34 << 9,
       true,
       {hi, lo, 0x37, 0x80, 0}},
      {"never tuned: READCHAN's reset value means nothing", on, 0x4000 | 0x13f, 0, false, {hi, lo, 0, 0, 0}},
      {"seek failed: band limit",
       on,
       0x6000 | 165,
       10 << 9,
       true,
       {static_cast<std::uint8_t>(0xc0 | hi), lo, 0x37, 0x00, 0}},
      {"not yet tuned since it woke", on, 0x4400 | 165, 55 << 9, false, {hi, lo, 0, 0, 0}},
      {"stand-by", asleep, 0x4400 | 165, 55 << 9, true, {hi, lo, 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadBytes(c.write, c.a, c.b, c.tuned), c.read);
  }
  // The channel read is the one the chip is on: 96.2 MHz reads as the panel's word for it.
  const Bytes read = ReadBytes(on, 0x4000 | 92, 0);
  EXPECT_EQ(((read[0] & 0x3f) << 8) | read[1], PllWord(96.2f));
}

TEST(RdaIdentify, TheChecksThatTellTheChipsApart) {
  const std::uint8_t kRdaIds[][2] = {{0x58, 0x04}, {0x58, 0x01}, {0x58, 0x02}, {0x58, 0x08}};
  for (const auto& id : kRdaIds) EXPECT_TRUE(rda_chip_id(id)) << int(id[1]);
  const std::uint8_t kOtherIds[][2] = {{0x00, 0x00}, {0xff, 0xff}, {0x12, 0x42}, {0x04, 0x58}};
  for (const auto& id : kOtherIds) EXPECT_FALSE(rda_chip_id(id)) << int(id[0]);

  struct Case {
    Bytes read;
    bool tea5767;
  } kCases[] = {
      {{0xa9, 0xd4, 0xb7, 0xf0, 0x00}, true},   // tuned, stereo, level 15
      {{0x20, 0x00, 0x00, 0x00, 0x00}, true},   // a word, nothing else
      {{0x00, 0x00, 0x00, 0x00, 0x00}, true},   // just powered, before its first write
      {{0xff, 0xff, 0xff, 0xff, 0xff}, false},  // a bus that acknowledges, drives nothing
      {{0x80, 0x80, 0x80, 0x80, 0x80}, false},  // all equal, the chip-id nibble 0
      {{0x00, 0x00, 0x00, 0x00, 0x01}, false}, {{0xa9, 0xd4, 0xb7, 0xf2, 0x00}, false},  // a chip id in byte 4
      {{0xa9, 0xd4, 0xb7, 0xf0, 0x01}, false},                                           // byte 5 not 0
  };
  for (const Case& c : kCases) EXPECT_EQ(tea5767_read_plausible(c.read.data()), c.tea5767) << int(c.read[0]);
}
