// radio-board's I2C bus: the wires SCL and SDA (open drain, pulled up, low while the AVR
// or a chip pulls them), the fix-ups simavr's TWI needs to act as the chip's, and the
// chip on the bus (board/chips.h) with the TWI lines of the log.
#pragma once

#include "board/board.h"

struct BusOptions {
  ChipKind chip = ChipKind::kTea5767;  // the chip on the bus
  bool stuck_bus = false;              // the TEA5767 starts mid-byte, holding SDA
  bool sda_shorted = false;            // SDA tied low for good
  long chip_after_ms = -1;             // the chip goes on the bus this late (AVR time); -1 at once
};

// Hooks the TWI's and port C's registers, makes the chip parts and attaches the one
// on the bus.
void bus_setup(Board& b, const BusOptions& o);
// Puts a chip held back by chip_after_ms on the bus once its time has come; called as
// the AVR runs.
void bus_serve(Board& b);
