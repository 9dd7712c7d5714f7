// radio-board's Intel hex loader, for a firmware or a bootloader given as a .hex file
// (simavr's own rejects start-address records).
#pragma once

#include <sim_avr.h>

#include <cstdint>
#include <string>

// Loads an Intel hex file into flash; *low is the lowest address written. False after
// the message on stderr.
bool load_hex(const std::string& path, avr_t* avr, uint32_t* low);
