// radio-board's resets and watchdog as the ATmega328P has them: MCUSR's flags, the CPU
// held for the reset time-out (the fuses of an Uno or a Nano), a reset at every open of
// the port with a bootloader, and the watchdog's count across prescaler changes, which
// simavr gets wrong.
#pragma once

#include "board/board.h"

// Takes part in every reset, and over MCUSR's and WDTCSR's writes and the watchdog.
void reset_setup(Board& b);
// Power-on: PORF, the crystal's start and the reset time-out.
void reset_power_on(Board& b);
// Before each step of the run loop: the resets due, and the CPU held in reset while the
// wall clock catches up. True while it is held (no instruction may run).
bool reset_hold(Board& b);
