// radio-board's TEA5767, a part in simavr's own style: its state and its IRQs in one
// struct, attached to the AVR's TWI IRQs, so any number of them could share a bus.
// Writes fill its five write bytes (from byte 1 on, as the chip takes them); reads give
// the five read bytes of radio-sim's virtual band for those bytes and the time since the
// last tune. It can also be left mid-byte, holding SDA low until SCL clocks it out.
#pragma once

#include <sim_irq.h>

#include <cstddef>
#include <cstdint>

#include "sim/band.h"

struct avr_t;

// The part's IRQs, after simavr's TWI pair (TWI_IRQ_INPUT: towards the AVR's TWI;
// TWI_IRQ_OUTPUT: from it).
enum {
  TEA5767_IRQ_SCL = 2,  // in: the SCL line's level, from the board's bus wires
  TEA5767_IRQ_SDA_LOW,  // out: 1 while the chip pulls SDA low
  TEA5767_IRQ_COUNT
};

struct tea5767_t {
  avr_irq_t* irq;  // TEA5767_IRQ_COUNT of them
  avr_t* avr;      // for the simulated time
  radiosim::Chip chip;
  // The transfer in progress: selected by its address, reading or writing, how many
  // bytes so far, and the bytes themselves.
  bool selected;
  bool reading;
  std::size_t count;
  std::uint8_t bytes[radiomod::kTunerBytes];
  // SCL clocks until a byte left mid-way is out and SDA let go; 0 when not stuck.
  int stuck_clocks;
  bool scl;
  // Called at the end of each transfer addressed to the chip.
  void (*on_transfer)(void* param, bool reading, const std::uint8_t* bytes, std::size_t count);
  void* param;
};

void tea5767_init(avr_t* avr, tea5767_t* part);
// Connects the part to a TWI: twi_irq_base is AVR_IOCTL_TWI_GETIRQ(n).
void tea5767_attach(avr_t* avr, tea5767_t* part, std::uint32_t twi_irq_base);
// Leaves the chip mid-byte, SDA low for the given number of SCL clocks.
void tea5767_stick(tea5767_t* part, int clocks);

// One line of decoded text for a transfer: the frequency, mute and stand-by of a write;
// ready, level, stereo and IF counter of a read. Returns the text's length.
std::size_t tea5767_describe(bool reading, const std::uint8_t* bytes, std::size_t count, char* out,
                             std::size_t cap);
