#include "board/serial_line.h"

void SerialLine::send(double now, std::uint8_t byte, double bit) {
  const double start = frames_.empty() || end(frames_.back()) < now ? now : end(frames_.back());
  frames_.push_back(Frame{start, bit, byte});
}

// The line idles high; a frame is the start bit (low), eight data bits from bit 0, and
// the stop bit (high).
bool SerialLine::level(double t) const {
  for (const Frame& f : frames_) {
    if (t < f.start) return true;
    if (t >= end(f)) continue;
    const int k = static_cast<int>((t - f.start) / f.bit);
    if (k == 0) return false;
    if (k >= 9) return true;
    return (f.byte >> (k - 1)) & 1;
  }
  return true;
}

// Falls come at a frame's start (the line was high: idle or a stop bit) and between
// data bits where a 1 is followed by a 0 (a start bit followed by a 0 is no edge).
bool SerialLine::next_fall(double after, double* at) const {
  for (const Frame& f : frames_) {
    if (end(f) <= after) continue;
    if (f.start > after) {
      *at = f.start;
      return true;
    }
    for (int k = 2; k <= 8; ++k) {
      const double edge = f.start + k * f.bit;
      if (edge > after && ((f.byte >> (k - 2)) & 1) && !((f.byte >> (k - 1)) & 1)) {
        *at = edge;
        return true;
      }
    }
  }
  return false;
}

bool SerialLine::receive(double now, double bit, Received* out) {
  double fall;
  while (next_fall(search_from_, &fall)) {
    if (fall + 9.5 * bit > now) return false;
    // A start bit that is high again at its middle was a glitch: look on from there.
    if (level(fall + 0.5 * bit)) {
      search_from_ = fall + 0.5 * bit;
      continue;
    }
    std::uint8_t byte = 0;
    for (int k = 0; k < 8; ++k)
      if (level(fall + (1.5 + k) * bit)) byte = static_cast<std::uint8_t>(byte | (1 << k));
    const double stop = fall + 9.5 * bit;
    search_from_ = stop;
    while (!frames_.empty() && end(frames_.front()) <= stop) frames_.pop_front();
    *out = Received{byte, !level(stop), stop};
    return true;
  }
  return false;
}

bool SerialLine::next_due(double bit, double* at) const {
  double fall;
  if (!next_fall(search_from_, &fall)) return false;
  *at = fall + 9.5 * bit;
  return true;
}

void SerialLine::restart_receiver(double now) {
  search_from_ = now;
  while (!frames_.empty() && end(frames_.front()) <= now) frames_.pop_front();
}
