/*
 * Converts between what the user types or reads and what the module uses: MHz text, kHz, PLL words
 * and status bytes. Frequencies are held as whole kHz, and the report functions build on MhzText
 * and KhzFor. The functions keep no state between calls, and the parsers write their result only
 * on success.
 */
#include "ctl/ctl.h"

#include "ctl/radio.h"

#include <cstdio>
#include <cstdlib>

#include "module/tea5767.h"
#include "tuner/tuner.h"

namespace ctl {

bool ParseMhz(const std::string& text, int32_t grid_khz, int32_t* khz) {
  // Exact decimal arithmetic in Hz: a text such as 99.85 rounds as written, not as a
  // binary fraction near it.
  int64_t hz = 0;
  // Worth in Hz of the decimal place last read; it reaches 1 after six decimals, and further
  // digits are accepted without effect.
  int64_t scale = 1000000;
  bool digits = false, point = false;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (!point) {
        hz = hz * 10 + (c - '0') * 1000000;
        // Checked at each digit, so a long text cannot overflow hz, and the result in kHz fits 32
        // bits.
        if (hz > 10000000000LL) return false;  // far past any band
      } else if (scale > 1) {
        scale /= 10;
        hz += (c - '0') * scale;
      }
    } else {
      return false;
    }
  }
  if (!digits) return false;
  // Adding half a grid before the whole division rounds halves up: 99.85 on a 100 kHz grid is
  // 99,850,000 + 50,000 Hz, giving 99,900 kHz.
  const int64_t grid = static_cast<int64_t>(grid_khz) * 1000;
  *khz = static_cast<int32_t>((hz + grid / 2) / grid * grid / 1000);
  return true;
}

bool ParseNumber(const std::string& text, long low, long high, long* value) {
  // Nine digits fit even a 32-bit long, so strtol cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

std::string MhzText(int32_t khz) {
  // A word below the band's (a chip that reads back zeros) gives a frequency below zero.
  const int32_t size = khz < 0 ? -khz : khz;
  char text[16];
  // The sign is printed apart because -50 / 1000 is 0 and would lose it: -50 kHz gives "-0.05".
  // Digits below 10 kHz are cut, not rounded.
  std::snprintf(text, sizeof text, "%s%d.%02d", khz < 0 ? "-" : "", static_cast<int>(size / 1000),
                static_cast<int>(size % 1000 / 10));
  return text;
}

uint16_t WordFor(int32_t khz) {
  // The value the panel would hold for this frequency, converted as it converts.
  return static_cast<uint16_t>(PllWord(static_cast<float>(khz / 1000.0)));
}

int32_t KhzFor(uint16_t word) {
  const int32_t hz = radiomod::pll_to_hz(word, true, radiomod::kXtalRefHz);
  const int32_t grid = kGridKhz * 1000;
  // Rounds up to the grid: 99,796,000 Hz gives 99,800 kHz. Division already cuts negative values
  // towards zero, which is up, so they need no addition.
  const int32_t up = hz >= 0 ? (hz + grid - 1) / grid : hz / grid;
  return up * kGridKhz;
}

std::string StatusText(const Status& s) {
  const uint8_t* r = s.read;
  const uint16_t word = radiomod::read_pll_word(r);
  char text[192];
  std::snprintf(text, sizeof text,
                "frequency %s\nready %s\nband-limit %s\nlevel %d\nstereo %s\nif %d\ntuner %s\n",
                MhzText(KhzFor(word)).c_str(), (r[0] & radiomod::kR1Ready) ? "yes" : "no",
                (r[0] & radiomod::kR1BandLimit) ? "yes" : "no", r[3] >> radiomod::kR4LevelShift,
                (r[2] & radiomod::kR3Stereo) ? "yes" : "no", r[2] & radiomod::kR3IfCount, s.tuner.c_str());
  return text;
}

std::string ReadingText(const Reading& r) {
  char text[48];
  std::snprintf(text, sizeof text, "%s %d %s\n", MhzText(r.khz).c_str(), r.level, r.stereo ? "stereo" : "mono");
  return text;
}

// With min_level 7, levels 3 8 9 9 4 7 give the first 9 and the last 7. While in_run holds,
// found.back() is the current run's strongest step.
std::vector<Reading> Stations(const std::vector<Reading>& steps, int min_level) {
  std::vector<Reading> found;
  bool in_run = false;
  for (const Reading& r : steps) {
    if (r.level < min_level) {
      in_run = false;
    } else if (!in_run) {
      found.push_back(r);
      in_run = true;
    } else if (r.level > found.back().level) {
      found.back() = r;
    }
  }
  return found;
}

std::vector<int32_t> ScanSteps(int32_t from_khz, int32_t to_khz, int32_t step_khz) {
  std::vector<int32_t> steps;
  // step_khz must be above zero or the loop would not end. From 87500 to 87950 by 200 gives 87500,
  // 87700 and 87900; a start above the end gives an empty list.
  for (int32_t f = from_khz; f <= to_khz; f += step_khz) steps.push_back(f);
  return steps;
}

std::string PortLine(const std::string& name, const PortLook& look) {
  if (!look.present) return name + " absent";
  std::string line = name + " present";
  line += look.allowed ? " allowed" : " denied";
  // The group is named only when access is denied and a group is known.
  if (!look.allowed && !look.group.empty()) line += " group=" + look.group;
  switch (look.holder) {
    case PortLook::kFree: line += " free"; break;
    case PortLook::kHeld: line += " held" + (look.held_by.empty() ? "" : " " + look.held_by); break;
    case PortLook::kCannotTell: line += " cannot-tell"; break;
  }
  return line;
}

}  // namespace ctl
