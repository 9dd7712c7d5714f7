// termios names a line speed by a code of its own (B9600), not by its number. For every
// POSIX program that sets or reads a line's speed: the panel's backend, radio-board's
// pseudo-terminal, the bench's bare program.
#pragma once
#include <termios.h>

#include <cstdint>

struct TermiosSpeed {
  speed_t code;
  uint32_t baud;
};

constexpr TermiosSpeed TERMIOS_SPEEDS[] = {{B1200, 1200},   {B2400, 2400},     {B4800, 4800},
                                           {B9600, 9600},   {B19200, 19200},   {B38400, 38400},
                                           {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};

// The code for a speed in baud; B0 for one that has none.
constexpr speed_t SpeedCode(uint32_t baud) {
  for (const TermiosSpeed& s : TERMIOS_SPEEDS)
    if (s.baud == baud) return s.code;
  return B0;
}
