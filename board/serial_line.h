// One direction of a serial line, 8N1, as the wire carries it: the frames a sender has
// put on it at its own bit time, and a receiver that samples them at its own bit time
// as a UART does (the start bit's falling edge, then each bit in its middle). At equal
// speeds the bytes pass unchanged; a 9600-baud sender read at 57600 gives NULs and
// framing errors, a 115200-baud sender read at 9600 gives other bytes. Times are in
// any one unit (radio-board uses AVR cycles), as doubles: 16 MHz / 9600 is no integer.
#pragma once

#include <cstdint>
#include <deque>

class SerialLine {
 public:
  struct Received {
    std::uint8_t byte;
    bool framing_error;  // the stop bit was sampled low
    double at;           // when the stop bit was sampled: the byte is in the receiver
  };

  // Puts a byte on the line at `now`, or right after the frame before it.
  void send(double now, std::uint8_t byte, double bit);
  // The next byte a receiver with bit time `bit` has wholly sampled by `now`; false
  // when none (yet).
  bool receive(double now, double bit, Received* out);
  // When the receiver will have sampled the next frame's stop bit; false when nothing
  // is on the way.
  bool next_due(double bit, double* at) const;
  // The receiver starts over (reset, enabled again): it looks for a start bit after now.
  void restart_receiver(double now);
  // When the last frame sent ends (the line is idle from then on).
  double idle_at() const { return frames_.empty() ? 0 : end(frames_.back()); }

 private:
  struct Frame {
    double start, bit;
    std::uint8_t byte;
  };
  static double end(const Frame& f) { return f.start + 10 * f.bit; }
  bool level(double t) const;
  bool next_fall(double after, double* at) const;

  std::deque<Frame> frames_;
  double search_from_ = -1;  // the receiver looks for a start bit strictly after this
};
