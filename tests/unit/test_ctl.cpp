// tolvenar-ctl's arithmetic: the frequencies it reads from arguments, the PLL words it
// sends and reads back, and the stations it picks from a scan's steps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ctl/ctl.h"
#include "link/shown_text.h"

using namespace ctl;

// Checks the text, frequency, PLL word and scan conversions by value alone, with no port or tuner
// behind them. Frequencies travel as whole kHz: text is parsed into them, they become words and
// come back, and scan readings carry them to the station picker. The last two tests cover the
// escaping of foreign names, first with ample room, then with buffers of 0 to 9 bytes.
TEST(CtlFrequencies, TextIsReadAsWrittenAndRoundedToTheGrid) {
  struct Case {
    const char* text;
    // Step in kHz the result is rounded to, halves going up. Rounding to whole kHz first would be
    // wrong: 88.054999 would become 88055 and then 88060, not 88050.
    int32_t grid;
    bool ok;
    int32_t khz;
  } kCases[] = {
      {"99.8", 100, true, 99800},
      {"99.85", 100, true, 99900},
      {"99.849", 100, true, 99800},
      {"87.46", 100, true, 87500},
      {"108", 100, true, 108000},
      {"108.", 100, true, 108000},
      {".5", 100, true, 500},
      {"96.2", 10, true, 96200},
      {"88.055", 10, true, 88060},
      {"88.054999", 10, true, 88050},
      {"abc", 100, false, 0},
      {"", 100, false, 0},
      {".", 100, false, 0},
      {"9 9", 100, false, 0},
      {"-99", 100, false, 0},
      {"1e2", 100, false, 0},
      {"99.8.1", 100, false, 0},
      {"99,8", 100, false, 0},
      {"99999999999999999999", 100, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    int32_t khz = 0;
    EXPECT_EQ(ParseMhz(c.text, c.grid, &khz), c.ok);
    // A refused text is judged by the return value alone; what khz then holds is not pinned down.
    if (c.ok) {
      EXPECT_EQ(khz, c.khz);
    }
  }
  EXPECT_EQ(MhzText(87500), "87.50");
  EXPECT_EQ(MhzText(108000), "108.00");
  EXPECT_EQ(MhzText(96050), "96.05");
  EXPECT_EQ(MhzText(KhzFor(0)), "-0.22");  // a word of zeros: 225 kHz below nothing
}

TEST(CtlFrequencies, EveryTwoDecimalFrequencyReadsBackFromItsWord) {
  // The panel's worked values (high side, 32.768 kHz, truncated).
  EXPECT_EQ(WordFor(87500), 41 << 8 | 212);
  EXPECT_EQ(WordFor(103500), 49 << 8 | 117);
  EXPECT_EQ(WordFor(108000), 51 << 8 | 155);
  EXPECT_EQ(WordFor(96200), 45 << 8 | 250);
  uint16_t last = 0;
  for (int32_t khz = kBandLowKhz; khz <= kBandHighKhz; khz += kGridKhz) {
    const uint16_t w = WordFor(khz);
    EXPECT_GT(w, last) << khz;  // 10 kHz is more than the word's 8.192 kHz step
    // Truncation leaves the word up to one step below the frequency asked for, so the way back
    // must go up to the grid: 87500 gives word 10708, about 87494.9 kHz, which rounding to nearest
    // would turn into 87490.
    EXPECT_EQ(KhzFor(w), khz);
    last = w;
  }
}

TEST(CtlScan, EachRunOfStepsAtTheLevelGivesItsStrongest) {
  auto steps = [](std::vector<int> levels) {
    std::vector<Reading> r;
    for (size_t i = 0; i < levels.size(); ++i)
      r.push_back({static_cast<int32_t>(88000 + 100 * i), levels[i], false});
    return r;
  };
  struct Case {
    std::vector<int> levels;
    // A level equal to this still belongs to a run.
    int min_level;
    std::vector<int32_t> found;
  } kCases[] = {
      {{1, 9, 12, 9, 1}, 5, {88200}},
      {{1, 9, 12, 9, 1, 6, 1}, 5, {88200, 88500}},
      {{5, 1, 5}, 5, {88000, 88200}},  // the ends count
      {{4, 4, 4}, 5, {}},
      {{7, 9, 9, 7}, 5, {88100}},  // the first of equals
      {{8, 5, 8}, 5, {88000}},     // one run, however it dips
      {{8, 4, 8}, 5, {88000, 88200}},
      {{1, 1}, 0, {88000}},
  };
  for (const Case& c : kCases) {
    std::vector<int32_t> found;
    for (const Reading& r : Stations(steps(c.levels), c.min_level)) found.push_back(r.khz);
    EXPECT_EQ(found, c.found) << testing::PrintToString(c.levels);
  }
  // Both ends are steps: 20500 / 100 is 205 intervals, hence 206.
  EXPECT_EQ(ScanSteps(87500, 108000, 100).size(), 206u);
  // An upper end off the step is not added: 88150 would pass 88120, so 88100 is last.
  EXPECT_EQ(ScanSteps(88000, 88120, 50), (std::vector<int32_t>{88000, 88050, 88100}));
  EXPECT_EQ(ReadingText({99800, 13, true}), "99.80 13 stereo\n");
}

// Names other programs choose, as the ports line and the panel's messages show them.
TEST(ShownText, OnlyPrintableAsciiStaysAndEveryOtherByteIsOneEscape) {
  struct Case {
    // Carries its own length, so a NUL inside a name is tested too.
    std::string raw;
    std::string shown;
  };
  const Case kCases[] = {
      {"picocom", "picocom"},
      {"", ""},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},        // clear screen
      {"\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},  // window title
      {"x\r/dev/ttyUSB0", "x\\x0d/dev/ttyUSB0"},
      {"a at=/dev/null", "a\\x20at=/dev/null"},  // a fake field
      {"x free", "x\\x20free"},
      {"two\nlines", "two\\x0alines"},
      {"back\\x1b", "back\\x5cx1b"},  // an escape's look-alike stays apart
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x7f\x80\xc3\xa9\xff\t", "\\x7f\\x80\\xc3\\xa9\\xff\\x09"},
  };
  for (const Case& c : kCases) {
    char out[128];
    const size_t n = ShownText(c.raw.data(), c.raw.size(), out, sizeof out);
    EXPECT_EQ(std::string(out), c.shown) << c.shown;
    EXPECT_EQ(n, c.shown.size());
    for (const char* p = out; *p != '\0'; ++p) EXPECT_TRUE(*p > ' ' && *p < 0x7f) << c.shown;
  }
}

TEST(ShownText, ATooSmallBufferKeepsWholeEscapesAndTellsTheLength) {
  // Split in two literals because the hex escape would otherwise swallow the c and d as further
  // digits.
  const std::string raw =
      "ab\x1b"
      "cd";
  for (size_t size = 0; size <= 9; ++size) {
    char out[16];
    std::memset(out, '#', sizeof out);
    // The full length, 2 + 4 + 2, comes back whatever fits, so a result of size or more means the
    // text was cut.
    EXPECT_EQ(ShownText(raw.data(), raw.size(), out, size), 8u);
    // With no room not even the terminator may be written, so out is no string to read here.
    if (size == 0) {
      EXPECT_EQ(out[0], '#');
      continue;
    }
    const std::string got(out);
    EXPECT_LT(got.size(), size);
    EXPECT_EQ(got, std::string("ab\\x1bcd").substr(0, got.size()));
    // The escape fills characters 2 to 5, so a cut may leave 2 or 6 characters but nothing
    // between.
    EXPECT_TRUE(got.size() != 3 && got.size() != 4 && got.size() != 5) << "cut inside an escape: " << got;
  }
}
