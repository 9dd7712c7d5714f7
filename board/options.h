// radio-board's command line.
#pragma once

#include <string>

#include "board/chips.h"

struct Options {
  std::string bootloader, link, log_path;
  std::string firmware;    // the one named, or the one beside the program
  bool with_tuner = true;  // false: --no-tuner, the same as --chip none
  ChipKind chip = ChipKind::kTea5767;
  bool chip_named = false;  // --chip was given
  bool stuck_bus = false;
  bool sda_shorted = false;
  long chip_after_ms = -1;  // --chip-after: the chip goes on the bus this late; -1 at once
};

// Reads the command line into *out. -1 to go on, else the status to exit with (after
// the help, or the usage on stderr).
int parse_options(int argc, char** argv, Options* out);
