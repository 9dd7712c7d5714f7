// Retuning, mute and stand-by as the register lines they send, read from a pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/port.h"
#include "support/pty.h"
#include "tuner/tuner.h"

using Lines = std::vector<std::string>;

// Each test starts on a fresh pseudo-terminal with the image IniDatos sets up. portName must be
// set before IniRs232, which opens the port by that name.
class TunerWire : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wire.ok());
    portName = wire.name();
    ASSERT_EQ(IniRs232(), 0);
    IniDatos();
  }
  void TearDown() override { CloseRs232(); }
  // Reading also empties the wire, so each call sees just the lines sent since the previous one.
  std::vector<std::string> Sent() { return SplitLines(wire.Take()); }
  Pty wire;
};

struct PllCase {
  float mhz;
  int byte1, byte2;
};

// The band edges, the default, and every preset default.
const PllCase kPll[] = {
    {87.5f, 41, 212}, {108.0f, 51, 155}, {103.5f, 49, 117}, {96.2f, 45, 250},
    {88.0f, 42, 17},  {94.7f, 45, 67},   {101.9f, 48, 178}, {99.8f, 47, 178},
    {89.6f, 42, 212}, {95.0f, 45, 104},  {96.0f, 45, 226},  {97.0f, 46, 92},
};

TEST_F(TunerWire, RetuneSendsPllBytesOfEachFrequency) {
  for (const PllCase& c : kPll) {
    frecuency = c.mhz;
    Frecu_Change();
    char l1[32], l2[32];
    snprintf(l1, sizeof l1, "DATO1=%d", c.byte1);
    snprintf(l2, sizeof l2, "DATO2=%d", c.byte2);
    EXPECT_EQ(Sent(), (Lines{l1, l2})) << c.mhz;
    EXPECT_EQ(dato1 & 0x40, 0) << "search-mode bit set at " << c.mhz;
  }
}

TEST_F(TunerWire, MuteOnAndOffSendOnlyByteOne) {
  MuteOn();
  // Mute is bit 7 of byte one, above the PLL high bits: 49 + 128 = 177.
  EXPECT_EQ(Sent(), (Lines{"DATO1=177"}));
  MuteOff();
  EXPECT_EQ(Sent(), (Lines{"DATO1=49"}));
}

TEST_F(TunerWire, StandByMutesAndSetsStandByByte) {
  for (bool muted : {false, true}) {
    IniDatos();
    if (muted) {
      MuteOn();
      // Drops the line MuteOn sent, which would otherwise show up as an extra DATO1=177 below.
      wire.Take();
    }
    StandBy();
    // Stand-by adds 64 to byte four's 16, giving 80.
    EXPECT_EQ(Sent(), (Lines{"DATO1=177", "DATO4=80"})) << "muted " << muted;
  }
}

TEST_F(TunerWire, RetuneWhileMutedStaysMuted) {
  MuteOn();
  wire.Take();
  frecuency = 87.5f;
  Frecu_Change();
  EXPECT_EQ(Sent(), (Lines{"DATO1=169", "DATO2=212"}));
  MuteOff();
  Frecu_Change();
  // The first line comes from MuteOff, which keeps the new frequency's 41; the other two come from
  // the retune.
  EXPECT_EQ(Sent(), (Lines{"DATO1=41", "DATO1=41", "DATO2=212"}));
}

TEST_F(TunerWire, WholeImageInByteOrder) {
  SendDatos();
  EXPECT_EQ(Sent(), (Lines{"DATO1=49", "DATO2=117", "DATO3=16", "DATO4=16", "DATO5=0"}));
}
