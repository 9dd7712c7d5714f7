// radio-board's pseudo-terminal, the port the panel opens: its bytes onto the wire
// towards the AVR at the opener's speed, the AVR's bytes off it at that speed, every
// open of it (a reset with a bootloader), and simulated time kept to the wall clock
// while the board waits for it.
#pragma once

#include <string>

#include "board/board.h"

// Creates the pseudo-terminal (raw, at the line's speed), its link when one is asked
// for, and with watch_opens the watch on its opens. 0, or 1 after the message.
int pty_open(Board& b, const std::string& link, bool watch_opens);
// Takes what the pty brings, gives it what the wire has brought by now.
void pty_serve(Board& b);
// The wall clock in AVR cycles since the start.
avr_cycle_count_t wall_cycle(const Board& b);
// Waits until the wall clock reaches the AVR's cycle `until`, serving the pty meanwhile.
void keep_to_wall(Board& b, avr_cycle_count_t until);
// simavr's sleep: while the firmware sleeps, simulated time keeps to the wall clock.
void board_sleep(avr_t* avr, avr_cycle_count_t how_long);
