// The tuner's defaults, the tuning steps and the reading of status replies, in-process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.h"
#include "panel/panel.h"
#include "tuner/tuner.h"

TEST(Tuner, DefaultsAgreeWithTheDefaultFrequency) {
  IniDatos();
  EXPECT_EQ(frecuency, 103.5f);
  // (103500000 + 225000) * 4 / 32768 is 12661.7, cut to 12661 = 49 * 256 + 117, which gives the
  // two bytes.
  EXPECT_EQ(PllWord(frecuency) >> 8, dato1);
  EXPECT_EQ(PllWord(frecuency) & 0xFF, dato2);
  EXPECT_EQ(dato3, 16);
  EXPECT_EQ(dato4, 16);
  EXPECT_EQ(dato5, 0);
  // 96.2 is held a little below the decimal, and its word is still the decimal's.
  EXPECT_LT(static_cast<double>(mem[1]), 96.2);
  // The exact quotient is about 11770.6, far enough from a whole number that the float's tiny
  // shortfall does not change the truncated word, 11770.
  EXPECT_EQ(PllWord(mem[1]), static_cast<int>((96.2e6 + 225000.0) * 4 / 32768));
}

// from and expect are floats compared exactly, so an expected sum must be rounded the way TuneStep
// rounds it.
struct StepCase {
  const char* what;
  float from;
  int button;
  float expect;
};

// The small buttons move 0.1 MHz and the large ones 1 MHz. A large step that would pass an edge
// lands on it: 107.5 + 1 gives 108.0 and 88.2 - 1 gives 87.5. Expected sums are formed in double
// and then narrowed, since adding in float could differ in the last bit.
TEST(Tuning, StepsAndClamps) {
  const StepCase kCases[] = {
      {"> at the top stays", 108.0f, B_UP, 108.0f},
      {"< at the bottom stays", 87.5f, B_DOWN, 87.5f},
      {">| half a MHz below the top", 107.5f, B_UP1, 108.0f},
      {"|< less than 1 MHz above the bottom", 88.2f, B_DOWN1, 87.5f},
      {"> only clamps the top: below the band it still steps", 80.0f, B_UP, static_cast<float>(80.0 + 0.1)},
      {"< only clamps the bottom: above the band it still steps", 120.0f, B_DOWN,
       static_cast<float>(120.0 - 0.1)},
      {">| exact step", 100.0f, B_UP1, 101.0f},
      {"|< exact step", 100.0f, B_DOWN1, 99.0f},
      {"> sum in double precision", 103.5f, B_UP, static_cast<float>(103.5 + 0.1)},
  };
  for (const StepCase& c : kCases) EXPECT_EQ(TuneStep(c.from, c.button), c.expect) << c.what;
}

// The band is 20.5 MHz wide, or 205 steps of 0.1, but each step rounds to float. After 205 steps
// the value prints as the band edge yet lies just inside it, so a 206th step is needed to clamp
// exactly.
TEST(Tuning, WalksAcrossTheBandIn205AndThen206Steps) {
  char text[16];
  float f = 87.5f;
  for (int i = 0; i < 205; ++i) f = TuneStep(f, B_UP);
  snprintf(text, sizeof text, "%.2f", static_cast<double>(f));
  EXPECT_STREQ(text, "108.00");
  EXPECT_LT(f, 108.0f);
  EXPECT_EQ(TuneStep(f, B_UP), 108.0f);

  f = 108.0f;
  for (int i = 0; i < 205; ++i) f = TuneStep(f, B_DOWN);
  snprintf(text, sizeof text, "%.2f", static_cast<double>(f));
  EXPECT_STREQ(text, "87.50");
  EXPECT_GT(f, 87.5f);
  EXPECT_EQ(TuneStep(f, B_DOWN), 87.5f);
}

struct ReplyCase {
  const char* line;
  int value;
};

// Shows the parse from index 7 and the wrap to 8 bits: 300 - 256 = 44, and -1 becomes 255.
// "RATO4=999" gives 99 because its first 9 stands at index 6 and is skipped. The long run of nines
// leaves 19 digits, and 10^19 - 1 is 255 modulo 256.
TEST(Replies, ValueFromIndexSevenReducedToEightBits) {
  const ReplyCase kCases[] = {
      {"RATO4=:0", 0},
      {"RATO4=:15", 15},
      {"RATO4=:16", 16},
      {"RATO4=:128", 128},
      {"RATO4=:255", 255},
      {"RATO4=:300", 44},
      {"RATO4=  \t 77", 77},
      {"RATO4=:+12", 12},
      {"RATO3=:-1", 255},
      {"RATO4=:128\r", 128},
      {"RATO4=:64 dBuV", 64},
      {"RATO4=:abc", 0},
      {"RATO4=:", 0},
      {"RATO4=", 0},
      {"RATO4", 0},
      {"RATO4=999", 99},
      {"RATO4=99999999999999999999", 255},
      {"RATO4=:-", 0},
  };
  for (const ReplyCase& c : kCases) {
    EXPECT_EQ(ReplyValue(c.line, static_cast<int32_t>(std::strlen(c.line))), c.value) << c.line;
  }
}

TEST(Replies, ValueReadByReceivedLengthNotByTerminator) {
  // Bytes 5 and 6 are never examined, whatever they are; a short line is one of fewer
  // than seven received bytes, and digits behind the line's end never count.
  struct {
    // Built with explicit lengths because the lines contain NULs. The literals are split so that
    // the digits after \0 or \xff are not swallowed by the escape.
    std::string line;
    int value;
  } kCases[] = {
      {std::string("RATO4=\0"
                   "240",
                   10),
       240},
      {std::string("RATO4\0\0"
                   "128",
                   10),
       128},
      {std::string("RATO4\xff\xff"
                   "99",
                   9),
       99},
      {std::string("RATO4  64", 9), 64},
      {std::string("RATO4=\0", 7), 0},
      {std::string("RATO4=", 6), 0},
      {std::string("RATO4=:\0"
                   "77",
                   10),
       0},
  };
  for (const auto& c : kCases) {
    // For "RATO4=" with 6 bytes, index 7 of this buffer is the stale '1', so a parser that ignored
    // the length would return 123 instead of 0.
    std::string buffer = c.line + '\0' + "123";  // stale digits behind the terminator
    EXPECT_EQ(ReplyValue(buffer.data(), static_cast<int32_t>(c.line.size())), c.value)
        << testing::PrintToString(c.line);
  }
}

// Each entry is nibble * 66 / 10 in whole numbers: 7 gives 462 / 10 = 46, and 15 gives 99, the top
// of the scale.
TEST(Replies, LevelShownFromHighNibble) {
  const int level[16] = {0, 6, 13, 19, 26, 33, 39, 46, 52, 59, 66, 72, 79, 85, 92, 99};
  for (int nibble = 0; nibble < 16; ++nibble) {
    EXPECT_EQ(SignalLevel(static_cast<uint8_t>(nibble << 4)), level[nibble]);
    // The low four bits are set here to show that they do not affect the level.
    EXPECT_EQ(SignalLevel(static_cast<uint8_t>((nibble << 4) | 0x0F)), level[nibble]);
  }
  // Both steps chained: 300 is reduced to 44, or 0x2C, whose high nibble 2 gives 132 / 10 = 13.
  EXPECT_EQ(SignalLevel(ReplyValue("RATO4=:300", 10)), 13);
}
