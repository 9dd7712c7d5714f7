#include <cstdio>

#include "ctl/radio.h"
#include "module/tea5767.h"
#include "tuner/tuner.h"

namespace ctl {

namespace {

// Room for the module's own handling: the chip is written a little after the line feed of
// its line arrives (the I2C transfer, 0.6 ms), and read a little after its request's.
constexpr int64_t kMarginUs = 1000;
// How long before the line is free the next step is written.
constexpr int64_t kLeadUs = 3000;
// Steps whose replies may still be on their way before the next is sent: the board's
// firmware drops a reply its 64-byte queue has no room for.
constexpr size_t kWindow = 2;

struct Collector {
  Radio& radio;
  std::vector<Reading>& readings;
  size_t replies = 0;  // two a step: the level (4), then stereo (3)

  enum Result { kGot, kQuiet, kWrong };

  // Takes the next reply: kQuiet when none came by the deadline, kWrong (error set) on the
  // error line or a reply out of order.
  Result Take(int64_t deadline) {
    Reply r;
    do {
      r = radio.Next(deadline);
    } while (r.kind == Reply::kOther);
    if (r.kind == Reply::kNone) return kQuiet;
    if (r.kind == Reply::kError) {
      radio.error = TunerError(radio.name);
      return kWrong;
    }
    const bool level = replies % 2 == 0;
    if (r.n != (level ? 4 : 3) || replies / 2 >= readings.size()) {
      radio.error = UnansweredError(radio.name);
      return kWrong;
    }
    Reading& step = readings[replies / 2];
    if (level)
      step.level = r.value >> radiomod::kR4LevelShift;
    else
      step.stereo = (r.value & radiomod::kR3Stereo) != 0;
    ++replies;
    return kGot;
  }

  // Takes what comes until the time; false on a wrong line.
  bool Until(int64_t until) {
    for (Result r = kGot; r == kGot && NowUs() < until && !stopSignal;) {
      r = Take(until);
      if (r == kWrong) return false;
    }
    return true;
  }

  // Waits for the replies up to a count; false on a wrong line or a silence of kReplyWaitUs.
  bool AtLeast(size_t count) {
    while (replies < count && !stopSignal) {
      const Result r = Take(NowUs() + kReplyWaitUs);
      if (r == kWrong) return false;
      if (r == kQuiet && !stopSignal) {
        radio.error = NoAnswerError(radio.name);
        return false;
      }
    }
    return true;
  }
};

}  // namespace

namespace {
// Empty lines for as long as the chip takes to settle after a tune.
std::string Settle() {
  return std::string(static_cast<size_t>((radiomod::kSettleUs + kMarginUs + kByteUs - 1) / kByteUs), '\n');
}
}  // namespace

std::string BackHome(uint16_t word) {
  return RegisterLine(1, (word >> 8) | MUTE_BIT) + RegisterLine(2, word & 0xff) + Settle() +
         RegisterLine(1, word >> 8);
}

std::string PutBack(const ChipAsFound& found) {
  if (!found.known) return BackHome(found.word);
  return RegisterLine(1, found.byte1 | MUTE_BIT) + RegisterLine(2, found.byte2) + RegisterLine(4, found.byte4) +
         Settle() + RegisterLine(1, found.byte1);
}

int RunScan(Radio& radio, const ScanPlan& plan, std::vector<Reading>* readings) {
  // Where the chip was: its write bytes, for the mute and stand-by its read bytes do not
  // show; a module without the question still gets its frequency back, awake and unmuted.
  ChipAsFound as_found;
  constexpr int kFoundBytes[] = {1, 2, 4};
  uint8_t writes[3] = {};
  as_found.known = radio.AskWrites(kFoundBytes, 3, writes);
  as_found.byte1 = writes[0];
  as_found.byte2 = writes[1];
  as_found.byte4 = writes[2];
  uint8_t start[2] = {};
  bool tuner_error = false;
  if (!radio.Read(1, 2, start, &tuner_error)) return kNoAnswer;
  as_found.word = radiomod::read_pll_word(start);
  const uint16_t home = as_found.known ? radiomod::pll_word(writes) : as_found.word;

  readings->assign(plan.steps.size(), Reading());
  for (size_t i = 0; i < plan.steps.size(); ++i) (*readings)[i].khz = plan.steps[i];
  Collector c{radio, *readings};
  // Between a step's tune and its level request the line carries empty lines, which the
  // module ignores: the bytes themselves keep the request from reaching the chip before
  // it has settled, however the host's or an adapter's timing jitters.
  const int64_t request_us = static_cast<int64_t>(ReadRequest(4).size()) * kByteUs;
  const std::string pad(static_cast<size_t>((radiomod::kSettleUs + kMarginUs - request_us + kByteUs - 1) /
                                            kByteUs),
                        '\n');
  // From the first step on, a signal that ends the program puts the chip back itself;
  // the empty line first ends a line the program may have been cut off in.
  SetChipRestore(radio.port, "\n" + PutBack(as_found));
  bool failed = false;
  int64_t send_at = NowUs();
  int high = -1;
  // One write a step, sent a little before the line has carried the last, so the line
  // never idles and no step waits for the replies of the one before.
  for (size_t i = 0; i < plan.steps.size() && !stopSignal; ++i) {
    if (i > kWindow && !c.AtLeast(2 * (i - kWindow))) {
      failed = true;
      break;
    }
    if (!c.Until(send_at)) {
      failed = true;
      break;
    }
    if (stopSignal) break;
    const uint16_t word = WordFor(plan.steps[i]);
    std::string batch;
    // Muted while it steps; line 1 only when the high bits change (the module then holds
    // it for its line 2), and the first time, with the wake-up.
    if ((word >> 8) != high) batch += RegisterLine(1, (word >> 8) | MUTE_BIT);
    batch += RegisterLine(2, word & 0xff);
    if (i == 0) batch += RegisterLine(4, radiomod::kW4Xtal);
    batch += pad + ReadRequest(4) + ReadRequest(3);
    high = word >> 8;
    if (plan.progress) std::fprintf(stderr, "\rscanning %s MHz", MhzText(plan.steps[i]).c_str());
    send_at = radio.Send(batch) - kLeadUs;
  }
  if (plan.progress) std::fputs("\r                        \r", stderr);
  if (!failed && !stopSignal && !c.AtLeast(2 * plan.steps.size())) failed = true;

  uint16_t end = home;
  bool on_station = false;
  if (plan.stay && !failed && !stopSignal) {
    const std::vector<Reading> found = Stations(*readings, plan.min_level);
    const Reading* best = nullptr;
    for (const Reading& r : found)
      if (best == nullptr || r.level > best->level) best = &r;
    if (best != nullptr) end = WordFor(best->khz);
    on_station = best != nullptr;
  }
  // Back as it was (or on the strongest station, awake and unmuted as a retune leaves it):
  // retuned still muted first, unmuted once the chip has settled there, so no step's station
  // and no retune is ever heard.
  const std::string error = radio.error;
  radio.Send(on_station ? BackHome(end) : PutBack(as_found));
  SetChipRestore(radio.port, "");
  if (failed || stopSignal) {
    radio.error = error;
    return failed ? kNoAnswer : kDone;
  }
  uint8_t back[2] = {};
  // Replies the window left on their way come before these.
  if (!radio.Read(1, 2, back, &tuner_error)) return kNoAnswer;
  if (radiomod::read_pll_word(back) != end) {
    radio.error = "the module on " + radio.name + " did not go back to " + MhzText(KhzFor(end)) + " MHz";
    return kNoAnswer;
  }
  return kDone;
}

}  // namespace ctl
