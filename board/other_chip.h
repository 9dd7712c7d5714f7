// radio-board's stranger on the bus, a part in simavr's style: a chip that is neither
// tuner but answers at a tuner's address. It acknowledges its address and every byte
// written, and reads give its fixed bytes over and over: a test of the firmware's
// finding of its chip.
#pragma once

#include <sim_irq.h>

#include <cstddef>
#include <cstdint>

struct avr_t;

constexpr std::size_t kOtherChipBytes = 5;

struct other_chip_t {
  avr_irq_t* irq;        // the TWI pair (TWI_IRQ_INPUT, TWI_IRQ_OUTPUT)
  std::uint8_t address;  // 7-bit
  std::uint8_t reads[kOtherChipBytes];
  // The transfer in progress.
  bool selected;
  bool reading;
  std::size_t count;
  std::uint8_t bytes[kOtherChipBytes];  // the first bytes moved, for the log
  // Called with one line of text at the end of each transfer addressed to it.
  void (*on_text)(void* param, const char* text);
  void* param;
};

void other_chip_init(avr_t* avr, other_chip_t* part, std::uint8_t address, const std::uint8_t* reads);
void other_chip_attach(avr_t* avr, other_chip_t* part, std::uint32_t twi_irq_base);
