// radio-sim's virtual band: what a TEA5767 on the module (32.768 kHz crystal) would
// read back, given its write bytes, in a small band of stations. radio-sim puts it
// behind module/'s tuner interface; radio-board's TEA5767 model answers its I2C reads
// from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/protocol.h"

namespace radiosim {

struct Station {
  std::int32_t hz;
  std::uint8_t strength;  // level nibble right on the station
};
constexpr std::size_t kStationCount = 6;
extern const Station kBand[kStationCount];

constexpr std::uint8_t kNoiseLevel = 1;    // level nibble far from every station
constexpr std::uint8_t kStereoLevel = 10;  // weakest level nibble still decoded stereo
constexpr std::uint8_t kIfCount = 0x37;    // IF counter reading of a tuned receiver

// The local oscillator's range: the VCO runs at twice the oscillator, 150 to 217 MHz.
constexpr std::int32_t kLoMinHz = 75000000;
constexpr std::int32_t kLoMaxHz = 108500000;
// RF (read byte 1 bit 7) and the level are valid radiomod::kSettleUs after a tune.

// Whether the PLL can lock on the write bytes: awake, the reference the module's
// crystal gives (XTAL = 1, PLLREF = 0; PLLREF = 1 with XTAL = 1 is not allowed), and
// the oscillator within its range.
bool locks(const std::uint8_t* write);
// Level nibble 0..15 for the tuned frequency of the write bytes: full strength within
// 20 kHz of a station, one step less per further 30 kHz up to 100 kHz off, then one per
// 10 kHz (the next channel is far down); never below the noise level; 0 without lock.
// Mute has no effect.
std::uint8_t level_nibble(const std::uint8_t* write);
// The same level for a receiver listening on hz, whatever its chip.
std::uint8_t level_at(std::int32_t hz);
// MS forces mono, and so does muting either channel (ML, MR).
bool mono(const std::uint8_t* write);
bool stereo(const std::uint8_t* write);

// The five read bytes: RF (locked and settled) and the PLL word in bytes 1 and 2;
// stereo and the IF counter (0 without lock) in byte 3; the level in bits 7..4 of
// byte 4 with chip id 0; byte 5 reserved, 0.
void read_bytes(const std::uint8_t* write, bool settled, std::uint8_t* read);

// The chip over time: its write bytes and when it was last tuned (a new PLL word,
// injection side or reference, or a wake from stand-by), so RF reads 0 for a while.
struct Chip {
  // At power-on the chip is muted and in stand-by, the rest cleared: a read before any
  // write gives five zero bytes, the worst case for a firmware identifying the chip.
  std::uint8_t write[radiomod::kTunerBytes] = {radiomod::kW1Mute, 0, 0, radiomod::kW4Standby, 0};
  std::uint64_t tuned_at_us = 0;

  void take(const std::uint8_t* bytes, std::uint64_t now_us);
  void read(std::uint64_t now_us, std::uint8_t* out) const;
};

// The band as a tuner: a chip that never fails. Its clock is the time its owner hands
// in before each line; on_write, when set, is told of every write the chip takes.
struct BandTuner {
  Chip chip;
  std::uint64_t now_us = 0;
  void (*on_write)(void* context, const std::uint8_t* bytes) = nullptr;
  void* on_write_context = nullptr;
};
radiomod::Tuner band_tuner(BandTuner* band);

}  // namespace radiosim
