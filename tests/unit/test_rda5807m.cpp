// radio-board's RDA5807M part on a simulated ATmega328P's TWI, driven from the master's
// side of the TWI's IRQs as the AVR's TWI drives it: what a driver written from the
// RDA5807M data sheet (Rev. 1.1) would see. The register numbers, bit positions, reset
// values and the channel formula are written here from the data sheet, not from the part.
#include <avr_twi.h>
#include <sim_avr.h>
#include <sim_io.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/chips.h"
#include "board/rda5807m.h"
#include "module/rda5807.h"
#include "sim/band.h"

namespace {

constexpr std::uint8_t kSeq = 0x10, kIdx = 0x11, kTea = 0x60;

// A fresh ATmega328P at 16 MHz. simavr has no call that frees an AVR (avr_terminate
// leaves the core and its IRQs): each is kept here, reachable, until the run ends.
avr_t* NewAvr() {
  static std::vector<avr_t*>* const made = new std::vector<avr_t*>;  // outlives the exit
  avr_t* avr = avr_make_mcu_by_name("atmega328p");
  if (avr == nullptr) return nullptr;
  avr_init(avr);
  avr->frequency = 16000000;
  made->push_back(avr);
  return avr;
}

class Rda : public ::testing::Test {
 public:
  void Make(unsigned faces) {
    avr_ = NewAvr();
    ASSERT_NE(avr_, nullptr);
    rda5807m_init(avr_, &part_, faces);
    part_.on_text = [](void* param, const char* text) { static_cast<Rda*>(param)->lines_.push_back(text); };
    part_.param = this;
    rda5807m_attach(avr_, &part_, AVR_IOCTL_TWI_GETIRQ(0));
    to_chip_ = avr_io_getirq(avr_, AVR_IOCTL_TWI_GETIRQ(0), TWI_IRQ_OUTPUT);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_TWI_GETIRQ(0), TWI_IRQ_INPUT), OnAnswer, this);
  }
  // The board's choice of chip instead: every part made, the kind's on the bus.
  void MakeChips(ChipKind kind) {
    avr_ = NewAvr();
    ASSERT_NE(avr_, nullptr);
    chips_setup(
        avr_, &chips_, kind, AVR_IOCTL_TWI_GETIRQ(0),
        [](void* param, const char* text) { static_cast<Rda*>(param)->lines_.push_back(text); }, this);
    to_chip_ = avr_io_getirq(avr_, AVR_IOCTL_TWI_GETIRQ(0), TWI_IRQ_OUTPUT);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_TWI_GETIRQ(0), TWI_IRQ_INPUT), OnAnswer, this);
  }
  void SetUp() override { Make(RDA5807M_NATIVE); }

  static void OnAnswer(avr_irq_t*, std::uint32_t value, void* param) {
    avr_twi_msg_irq_t v;
    v.u.v = value;
    Rda* t = static_cast<Rda*>(param);
    if (v.u.twi.msg & TWI_COND_ACK) t->acked_ = true;
    if (v.u.twi.msg & TWI_COND_READ) t->data_ = v.u.twi.data;
  }

  void Send(std::uint8_t msg, std::uint8_t addr, std::uint8_t data) {
    avr_raise_irq(to_chip_, avr_twi_irq_msg(msg, addr, data));
  }
  // START (or a repeated one) and the address; whether a chip acknowledged it.
  bool Start(std::uint8_t address, bool read) {
    acked_ = false;
    Send(TWI_COND_START | TWI_COND_ADDR, static_cast<std::uint8_t>(address << 1 | (read ? 1 : 0)), 0);
    addr_ = static_cast<std::uint8_t>(address << 1 | (read ? 1 : 0));
    return acked_;
  }
  void Stop() { Send(TWI_COND_STOP, addr_, 0); }
  bool Write(std::uint8_t byte) {
    acked_ = false;
    Send(TWI_COND_WRITE, addr_, byte);
    return acked_;
  }
  std::uint8_t Read() {
    data_ = 0xee;
    Send(TWI_COND_READ | TWI_COND_ACK, addr_, 0);
    return data_;
  }
  std::uint16_t Read16() {
    const std::uint8_t high = Read();
    return static_cast<std::uint16_t>(high << 8 | Read());
  }

  // A whole transfer at 0x10: registers from 0x02 on.
  void WriteSeq(const std::vector<std::uint16_t>& regs) {
    ASSERT_TRUE(Start(kSeq, false));
    for (std::uint16_t v : regs) {
      ASSERT_TRUE(Write(static_cast<std::uint8_t>(v >> 8)));
      ASSERT_TRUE(Write(static_cast<std::uint8_t>(v & 0xff)));
    }
    Stop();
  }
  std::vector<std::uint16_t> ReadSeq(std::size_t count) {
    std::vector<std::uint16_t> out;
    EXPECT_TRUE(Start(kSeq, true));
    for (std::size_t i = 0; i < count; ++i) out.push_back(Read16());
    Stop();
    return out;
  }
  // 0x11: the register number, then its value.
  void WriteReg(std::uint8_t r, std::uint16_t v) {
    ASSERT_TRUE(Start(kIdx, false));
    ASSERT_TRUE(Write(r));
    ASSERT_TRUE(Write(static_cast<std::uint8_t>(v >> 8)));
    ASSERT_TRUE(Write(static_cast<std::uint8_t>(v & 0xff)));
    Stop();
  }
  // 0x11: the register number, a repeated start, and a read.
  std::uint16_t ReadReg(std::uint8_t r) {
    EXPECT_TRUE(Start(kIdx, false));
    EXPECT_TRUE(Write(r));
    EXPECT_TRUE(Start(kIdx, true));
    const std::uint16_t v = Read16();
    Stop();
    return v;
  }
  void Advance(std::uint64_t us) { avr_->cycle += us * 16; }

  avr_t* avr_ = nullptr;
  rda5807m_t part_;
  Chips chips_;
  avr_irq_t* to_chip_ = nullptr;
  std::uint8_t addr_ = 0;
  bool acked_ = false;
  std::uint8_t data_ = 0;
  std::vector<std::string> lines_;
};

// The data sheet's register 0x02 and 0x03 bits and fields.
constexpr std::uint16_t DHIZ = 1u << 15, DMUTE = 1u << 14, MONO = 1u << 13, SOFT_RESET = 1u << 1,
                        ENABLE = 1u << 0;
constexpr std::uint16_t TUNE = 1u << 4;
constexpr std::uint16_t STC = 1u << 14, ST = 1u << 10;
constexpr std::uint16_t FM_TRUE = 1u << 8, FM_READY = 1u << 7;
std::uint16_t Chan(unsigned chan, unsigned band = 0, unsigned space = 0, bool tune = true) {
  return static_cast<std::uint16_t>(chan << 6 | (tune ? TUNE : 0) | band << 2 | space);
}
unsigned ReadChan(std::uint16_t reg0a) { return reg0a & 0x3ff; }
unsigned Rssi(std::uint16_t reg0b) { return reg0b >> 9; }
// 87.0 MHz + CHAN x 100 kHz on band 00, spacing 00.
unsigned ChanOf(std::int32_t hz) { return static_cast<unsigned>((hz - 87000000) / 100000); }

// The power-up every driver does: audio on, enabled, a tune; then the crystal's start
// and the tune.
void PowerUpOn(Rda* t, unsigned chan) {
  t->WriteSeq({DHIZ | DMUTE | ENABLE, Chan(chan)});
  t->Advance(kRda5807mCrystalUs + kRda5807mTuneUs + 30000);
}

TEST_F(Rda, EveryRegisterReadsItsResetValueAtBothAddresses) {
  struct Case {
    std::uint8_t reg;
    std::uint16_t value;
  };
  static const Case kSheet[] = {
      {0x00, 0x5804}, {0x01, 0x0000}, {0x02, 0x0000}, {0x03, 0x4fc0}, {0x04, 0x0400}, {0x05, 0x888b},
      {0x06, 0x0000}, {0x07, 0x42c6}, {0x08, 0x0000}, {0x09, 0x0000}, {0x0a, 0x013f}, {0x0b, 0x0000},
      {0x0c, 0x0000}, {0x0d, 0x0000}, {0x0e, 0x0000}, {0x0f, 0x0000},
  };
  for (const Case& c : kSheet) EXPECT_EQ(ReadReg(c.reg), c.value) << "register " << int(c.reg) << " at 0x11";
  // At 0x10 a read starts at 0x0A and wraps from 0x3A to 0x00.
  const std::vector<std::uint16_t> seq = ReadSeq(0x3a - 0x0a + 1 + 0x10);
  for (const Case& c : kSheet) {
    const std::size_t at = c.reg >= 0x0a ? c.reg - 0x0a : 0x3a - 0x0a + 1 + c.reg;
    EXPECT_EQ(seq[at], c.value) << "register " << int(c.reg) << " at 0x10";
  }
  for (std::size_t r = 0x10; r <= 0x3a; ++r) EXPECT_EQ(seq[r - 0x0a], 0) << "register " << r;
}

TEST_F(Rda, EachControlBitIsWhereTheDataSheetPutsItAndDecodedByName) {
  struct Case {
    const char* name;
    std::uint8_t reg;
    std::uint16_t bits;
  };
  static const Case kBits[] = {
      {"dhiz", 0x02, 1u << 15},    {"dmute", 0x02, 1u << 14},   {"mono", 0x02, 1u << 13},
      {"bass", 0x02, 1u << 12},    {"seek", 0x02, 1u << 8},     {"enable", 0x02, 1u << 0},
      {"tune", 0x03, 1u << 4},     {"direct", 0x03, 1u << 5},   {"band", 0x03, 3u << 2},
      {"space", 0x03, 3u << 0},    {"chan", 0x03, 0x3ffu << 6}, {"de", 0x04, 1u << 11},
      {"softmute", 0x04, 1u << 9}, {"seekth", 0x05, 0xfu << 8}, {"volume", 0x05, 0xfu << 0},
  };
  for (const Case& c : kBits) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    WriteReg(c.reg, c.bits);
    ASSERT_EQ(lines_.size(), 1u);  // one line a register written
    const std::string& line = lines_[0];
    char head[32];
    std::snprintf(head, sizeof head, "rda5807m@11 write %02x=%04x : ", c.reg, c.bits);
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    // The field named is all ones; every other field of the line is 0.
    unsigned ones = 0;
    for (unsigned b = c.bits; b != 0; b >>= 1) ones += b & 1;
    const std::string full = std::string(" ") + c.name + "=" + std::to_string((1u << ones) - 1);
    EXPECT_NE(line.find(full), std::string::npos) << line;
    std::size_t at = line.find(" : ") + 2;
    while ((at = line.find('=', at + 1)) != std::string::npos) {
      const std::size_t name_at = line.rfind(' ', at) + 1;
      const std::string field = line.substr(name_at, at - name_at);
      if (field != c.name) {
        EXPECT_EQ(line[at + 1], '0') << field << " in " << line;
      }
    }
    EXPECT_EQ(ReadReg(c.reg), c.bits);  // kept as written
    WriteReg(0x02, SOFT_RESET);
    WriteReg(0x02, 0);
  }
}

TEST_F(Rda, SequentialWritesStartAt0x02AndIndexedOnesWhereTheyAreTold) {
  lines_.clear();
  WriteSeq({DHIZ | DMUTE, Chan(100, 0, 0, false), 0x0a00, 0x8885});
  EXPECT_EQ(lines_.size(), 4u);  // one line each
  EXPECT_EQ(ReadReg(0x02), DHIZ | DMUTE);
  EXPECT_EQ(ReadReg(0x03), Chan(100, 0, 0, false));
  EXPECT_EQ(ReadReg(0x04), 0x0a00);
  EXPECT_EQ(ReadReg(0x05), 0x8885);
  // Indexed: two registers from 0x05 on; the read after a STOP goes on from the counter.
  ASSERT_TRUE(Start(kIdx, false));
  ASSERT_TRUE(Write(0x05));
  for (int b : {0x88, 0x81, 0x00, 0x00}) ASSERT_TRUE(Write(static_cast<std::uint8_t>(b)));
  Stop();
  EXPECT_EQ(ReadReg(0x05), 0x8881);
  ASSERT_TRUE(Start(kIdx, false));
  ASSERT_TRUE(Write(0x00));
  Stop();
  ASSERT_TRUE(Start(kIdx, true));
  EXPECT_EQ(Read16(), 0x5804);
  EXPECT_EQ(Read16(), 0x0000);  // 0x01 follows
  EXPECT_EQ(Read16(), DHIZ | DMUTE);
  Stop();
  ASSERT_TRUE(Start(kIdx, true));  // and the next read goes on from there
  EXPECT_EQ(Read16(), Chan(100, 0, 0, false));
  Stop();
  // Read-only registers take no write; half a register is dropped.
  WriteReg(0x00, 0x1234);
  WriteReg(0x0a, 0xffff);
  EXPECT_EQ(ReadReg(0x00), 0x5804);
  EXPECT_EQ(ReadReg(0x0a), 0x013f);
  ASSERT_TRUE(Start(kSeq, false));
  ASSERT_TRUE(Write(0x12));
  Stop();
  EXPECT_EQ(ReadReg(0x02), DHIZ | DMUTE);
}

TEST_F(Rda, TheFirstTuneWaitsForTheCrystalAndLaterOnesTakeTheTuneTime) {
  WriteSeq({DHIZ | DMUTE | ENABLE, Chan(165)});
  Advance(kRda5807mCrystalUs - 100);
  EXPECT_FALSE(ReadReg(0x0b) & FM_READY);
  Advance(kRda5807mTuneUs);
  EXPECT_TRUE(ReadReg(0x0b) & FM_READY);  // the crystal runs
  EXPECT_FALSE(ReadReg(0x0a) & STC);
  EXPECT_TRUE(ReadReg(0x03) & TUNE);
  Advance(200);
  const std::uint16_t status = ReadReg(0x0a);
  EXPECT_TRUE(status & STC);
  EXPECT_EQ(ReadChan(status), 165u);
  EXPECT_FALSE(ReadReg(0x03) & TUNE);  // cleared when the tune is done
  EXPECT_TRUE(ReadReg(0x0b) & FM_READY);
  // The next tune: STC drops at once and comes back a tune's time later.
  WriteReg(0x03, Chan(120));
  EXPECT_FALSE(ReadReg(0x0a) & STC);
  EXPECT_EQ(ReadChan(ReadReg(0x0a)), 165u);  // READCHAN changes at the tune's end
  Advance(kRda5807mTuneUs - 100);
  EXPECT_FALSE(ReadReg(0x0a) & STC);
  Advance(200);
  EXPECT_TRUE(ReadReg(0x0a) & STC);
  EXPECT_EQ(ReadChan(ReadReg(0x0a)), 120u);
  // CHAN without TUNE moves nothing.
  WriteReg(0x03, Chan(130, 0, 0, false));
  Advance(kRda5807mTuneUs * 3);
  EXPECT_EQ(ReadChan(ReadReg(0x0a)), 120u);
}

TEST_F(Rda, TheBandsStationsReadTheirLevelStereoAndStation) {
  for (const radiosim::Station& s : radiosim::kBand) {
    SCOPED_TRACE(s.hz);
    PowerUpOn(this, ChanOf(s.hz));
    const std::uint16_t status = ReadReg(0x0a), rssi = ReadReg(0x0b);
    EXPECT_EQ(ReadChan(status), ChanOf(s.hz));
    EXPECT_EQ(radiomod::rda_level(static_cast<std::uint8_t>(Rssi(rssi))), s.strength);  // the band's level
    EXPECT_EQ((status & ST) != 0, s.strength >= radiosim::kStereoLevel);
    EXPECT_TRUE(rssi & FM_TRUE);
    // MONO: no stereo, the same level.
    WriteReg(0x02, DHIZ | DMUTE | MONO | ENABLE);
    EXPECT_FALSE(ReadReg(0x0a) & ST);
    EXPECT_EQ(radiomod::rda_level(static_cast<std::uint8_t>(Rssi(ReadReg(0x0b)))), s.strength);
    WriteReg(0x02, SOFT_RESET);
    WriteReg(0x02, 0);
  }
  // Between stations: the noise level, no stereo, no station.
  PowerUpOn(this, ChanOf(91000000));
  EXPECT_EQ(radiomod::rda_level(static_cast<std::uint8_t>(Rssi(ReadReg(0x0b)))), radiosim::kNoiseLevel);
  EXPECT_FALSE(ReadReg(0x0a) & ST);
  EXPECT_FALSE(ReadReg(0x0b) & FM_TRUE);
}

TEST_F(Rda, BandAndSpaceGiveTheDataSheetsFrequencies) {
  struct Case {
    unsigned band, space, chan;
    std::int32_t hz;
  };
  static const Case kCases[] = {
      {0, 0, 165, 103500000}, {1, 0, 20, 78000000}, {2, 1, 10, 78000000},
      {3, 0, 5, 65500000},    {0, 2, 9, 87450000},  {0, 3, 3, 87075000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.hz);
    EXPECT_EQ(rda5807m_channel_hz(Chan(c.chan, c.band, c.space), 0x42c6, static_cast<std::uint16_t>(c.chan)),
              c.hz);
    lines_.clear();
    WriteReg(0x03, Chan(c.chan, c.band, c.space, false));
    char mhz[32];
    std::snprintf(mhz, sizeof mhz, "(%.3f MHz)", c.hz / 1e6);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_NE(lines_[0].find(mhz), std::string::npos) << lines_[0];
  }
  // Band 11 is 50-76 MHz with 0x07's 65M_50M_MODE 0.
  EXPECT_EQ(rda5807m_channel_hz(Chan(5, 3, 0), 0x40c6, 5), 50500000);
}

TEST_F(Rda, StandByKeepsTheRegistersAndAWakeComesBackOnTheChannel) {
  PowerUpOn(this, 165);
  WriteReg(0x05, 0x888f);
  std::vector<std::uint16_t> before;
  for (std::uint8_t r = 0x03; r <= 0x09; ++r) before.push_back(ReadReg(r));
  WriteReg(0x02, DHIZ | DMUTE);  // ENABLE 0
  Advance(1000000);
  for (std::uint8_t r = 0x03; r <= 0x09; ++r) EXPECT_EQ(ReadReg(r), before[r - 0x03]) << int(r);
  EXPECT_EQ(ReadReg(0x0a), 165u);  // READCHAN kept, no STC, no stereo
  EXPECT_EQ(ReadReg(0x0b), 0u);
  // A wake needs no crystal start: a tune's time, on the same channel.
  WriteReg(0x02, DHIZ | DMUTE | ENABLE);
  EXPECT_FALSE(ReadReg(0x0a) & STC);
  Advance(kRda5807mTuneUs + 100);
  EXPECT_EQ(ReadReg(0x0a) & (STC | 0x3ff), STC | 165u);
  EXPECT_EQ(radiomod::rda_level(static_cast<std::uint8_t>(Rssi(ReadReg(0x0b)))), 15);
}

TEST_F(Rda, SoftResetPutsTheRegistersBack) {
  PowerUpOn(this, 165);
  WriteReg(0x05, 0x8881);
  WriteReg(0x02, DHIZ | DMUTE | SOFT_RESET | ENABLE);
  WriteReg(0x02, 0);
  EXPECT_EQ(ReadReg(0x03), 0x4fc0);
  EXPECT_EQ(ReadReg(0x05), 0x888b);
  EXPECT_EQ(ReadReg(0x0a), 0x013f);
  EXPECT_EQ(ReadReg(0x0b), 0u);
  EXPECT_EQ(ReadReg(0x00), 0x5804);
}

TEST_F(Rda, AReadIsLoggedDecodedOnOneLine) {
  PowerUpOn(this, 165);
  lines_.clear();
  ReadSeq(2);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0],
            "rda5807m@10 read 0a=44a5 0b=6f80 : stc=1 sf=0 st=1 readchan=165 (103.500 MHz) rssi=55 fm_true=1 "
            "fm_ready=1");
  // An address-only probe is a line of its own.
  lines_.clear();
  ASSERT_TRUE(Start(kIdx, false));
  Stop();
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "rda5807m@11 write");
}

TEST_F(Rda, EachModeAnswersOnItsAddressesOnly) {
  struct Case {
    unsigned faces;
    bool seq, idx, tea;
  };
  static const Case kCases[] = {
      {RDA5807M_NATIVE, true, true, false},
      {RDA5807M_NATIVE | RDA5807M_TEA5767, true, true, true},
      {RDA5807M_TEA5767, false, false, true},
      {RDA5807M_INDEXED, false, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.faces);
    Make(c.faces);
    EXPECT_EQ(Start(kSeq, true), c.seq);
    Stop();
    EXPECT_EQ(Start(kIdx, true), c.idx);
    Stop();
    EXPECT_EQ(Start(kTea, true), c.tea);
    Stop();
  }
}

TEST_F(Rda, TheCompatibleModeReadsAsATea5767) {
  Make(RDA5807M_NATIVE | RDA5807M_TEA5767);
  // The TEA5767's write for 103.5 MHz high side on a 32.768 kHz crystal, awake.
  ASSERT_TRUE(Start(kTea, false));
  for (int b : {0x31, 0x75, 0x10, 0x10, 0x00}) ASSERT_TRUE(Write(static_cast<std::uint8_t>(b)));
  Stop();
  Advance(20000);
  ASSERT_TRUE(Start(kTea, true));
  std::uint8_t r[5];
  for (std::uint8_t& b : r) b = Read();
  Stop();
  // A TEA5767's read: ready, the word back, stereo, level in byte 4's high nibble, its low
  // nibble and byte 5 zero.
  EXPECT_EQ(r[0], 0x80 | 0x31);
  EXPECT_EQ(r[1], 0x75);
  EXPECT_TRUE(r[2] & 0x80);
  EXPECT_EQ(r[3] & 0x0f, 0);
  EXPECT_EQ(r[3] >> 4, 15);
  EXPECT_EQ(r[4], 0);
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(lines_.back().rfind("rda5807m@60 read b1 75", 0), 0u) << lines_.back();
  // The native registers are another receiver's: still at their reset.
  EXPECT_EQ(ReadReg(0x0a), 0x013f);
}

TEST_F(Rda, TheStrangersFailWhatIdentifiesATunerAndNoneAnswersNothing) {
  struct Case {
    ChipKind kind;
    bool seq, idx, tea;
    const char* read_line;  // the log's line for the read at 0x60
  };
  static const Case kCases[] = {
      {ChipKind::kOther11, false, true, false, nullptr},
      {ChipKind::kOther60, false, false, true, "other@60 read 12 34 56 78 9a"},
      {ChipKind::kOther60Ff, false, false, true, "other@60 read ff ff ff ff ff"},
      {ChipKind::kOther60Equal, false, false, true, "other@60 read 80 80 80 80 80"},
      {ChipKind::kNone, false, false, false, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(chip_name(c.kind));
    MakeChips(c.kind);
    EXPECT_EQ(Start(kSeq, true), c.seq);
    Stop();
    EXPECT_EQ(Start(kIdx, true), c.idx);
    Stop();
    EXPECT_EQ(Start(kTea, true), c.tea);
    std::uint8_t r[5];
    for (std::uint8_t& b : r) b = Read();
    Stop();
    if (c.idx) {
      EXPECT_NE(ReadReg(0x00) & 0xff00, 0x5800);  // not the RDA5807 family
    }
    if (c.tea) {
      // A TEA5767's read would have byte 4's low nibble and byte 5 zero.
      EXPECT_FALSE((r[3] & 0x0f) == 0 && r[4] == 0);
      ASSERT_FALSE(lines_.empty());
      EXPECT_EQ(lines_.back(), c.read_line);
    }
  }
  ChipKind kind;
  for (const char* name : {"tea5767", "rda5807m", "rda5807m-compat", "rda5807m-compat-only", "other-0x11",
                           "other-0x60", "other-0x60-ff", "other-0x60-equal", "none"}) {
    ASSERT_TRUE(chip_kind(name, &kind)) << name;
    EXPECT_STREQ(chip_name(kind), name);
  }
  EXPECT_FALSE(chip_kind("tea5768", &kind));
}

}  // namespace
