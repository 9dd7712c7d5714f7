// radio-board's I2C bus: the wires SCL and SDA (open drain, pulled up, low while the AVR
// or a chip pulls them), the fix-ups simavr's TWI needs to act as the chip's, and the
// tuner part on the bus with the TWI lines of the log.
#pragma once

#include "board/board.h"

struct BusOptions {
  bool with_tuner = true;   // the tuner on the bus
  bool stuck_bus = false;   // the tuner starts mid-byte, holding SDA
  bool sda_shorted = false;  // SDA tied low for good
};

// Hooks the TWI's and port C's registers, makes the tuner part and attaches it.
void bus_setup(Board& b, const BusOptions& o);
