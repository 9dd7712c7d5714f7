// radio-board's TEA5767: an I2C slave at 0x60 on the simulated AVR's TWI. Writes fill
// its five write bytes (from byte 1 on, as the chip takes them); reads give the five
// read bytes of radio-sim's virtual band for those write bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/tea5767.h"

struct avr_t;

struct Tea5767Model {
  std::uint8_t write[radiomod::kTunerBytes] = {};
  // The transfer in progress: selected by its address, reading or writing, how many
  // bytes so far, and the bytes themselves.
  bool selected = false;
  bool reading = false;
  std::size_t count = 0;
  std::uint8_t bytes[radiomod::kTunerBytes] = {};
  // Called at the end of each transfer addressed to the tuner.
  void (*on_transfer)(const Tea5767Model& model, bool reading, const std::uint8_t* bytes,
                      std::size_t count) = nullptr;
};

// Puts the model on the AVR's TWI bus.
void attach_tea5767(avr_t* avr, Tea5767Model* model);

// One line of decoded text for a transfer: the frequency, mute and stand-by of a write;
// ready, level, stereo and IF counter of a read. Returns the text's length.
std::size_t describe_transfer(bool reading, const std::uint8_t* bytes, std::size_t count,
                              char* out, std::size_t cap);
