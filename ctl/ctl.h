// tolvenar-ctl: the radio module from a shell. The arithmetic and the reading of the
// arguments (logic.cpp), the session on the port (radio.h), the scan (scan.cpp), the
// commands (main.cpp) and what each platform adds (platform_*.cpp), on the panel's link/,
// tuner/ and module/ code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/port.h"
#include "module/tea5767.h"

namespace ctl {

// Exit statuses.
constexpr int kDone = 0;
constexpr int kUsage = 1;     // bad arguments
constexpr int kNoModule = 2;  // no module found, or the port could not be opened
constexpr int kNoAnswer = 3;  // the module answered ERROR tuner, or not in time
constexpr int kNoOutput = 4;  // standard output could not be written

constexpr int32_t kBandLowKhz = radiomod::kBandLowHz / 1000;
constexpr int32_t kBandHighKhz = radiomod::kBandHighHz / 1000;
constexpr int32_t kTuneGridKhz = 100;  // the panel's tuning step
constexpr int32_t kGridKhz = 10;       // what two decimals of MHz can name

// A frequency in MHz (digits, at most one decimal point) rounded to a multiple of
// grid_khz, halves up; false when the text is no such number.
bool ParseMhz(const std::string& text, int32_t grid_khz, int32_t* khz);
// A whole number within [low, high]; false otherwise.
bool ParseNumber(const std::string& text, long low, long high, long* value);
// "99.80": two decimals, as status and scan print frequencies.
std::string MhzText(int32_t khz);

// The PLL word the panel sends for a frequency (its own conversion, tuner/).
uint16_t WordFor(int32_t khz);
// The frequency a PLL word stands for: the lowest multiple of 10 kHz whose word it is, so
// every frequency the panel or this tool tunes reads back as itself (the word's steps are
// 8.192 kHz, finer than the 10 kHz of two decimals).
int32_t KhzFor(uint16_t word);

// What status reads: read bytes 1 to 4 of the chip, each as its reply brought it.
struct Status {
  uint8_t read[4] = {};
  // The chip the module names ("tea5767", "rda5807m", "rda5807m off-grid"), or "ok" from
  // a firmware that does not know the question.
  std::string tuner = "ok";
};
// The status report, one "key value" line each.
std::string StatusText(const Status& s);

struct Reading {
  int32_t khz = 0;
  int level = 0;  // 0..15
  bool stereo = false;
};
// "MHZ LEVEL stereo|mono".
std::string ReadingText(const Reading& r);
// The stations among the steps of a scan: of each run of neighbouring steps at min_level
// or above, the strongest (the first of equals).
std::vector<Reading> Stations(const std::vector<Reading>& steps, int min_level);

// The frequencies a scan steps through, from low to high, both ends included when the
// step reaches them.
std::vector<int32_t> ScanSteps(int32_t from_khz, int32_t to_khz, int32_t step_khz);

}  // namespace ctl
