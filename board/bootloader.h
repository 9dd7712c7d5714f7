// radio-board's bootloader, an Arduino as it comes: the bootloader's hex file in the
// boot section at the end of the flash, BOOTRST set (every reset starts it), and the
// moment the CPU leaves it for the application. What the chip's fuses and lock bits
// say about the boot section belongs here.
#pragma once

#include <string>

#include "board/board.h"

// Loads the bootloader into its boot section and starts every reset there. False after
// the message on stderr.
bool bootloader_install(Board& b, const std::string& path);
// After each run of instructions: logs APP when the CPU has left the boot section.
void bootloader_watch_exit(Board& b);
