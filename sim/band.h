// radio-sim's virtual band: what a TEA5767 would read back, given its write bytes,
// in a small band of stations. radio-sim puts it behind module/'s tuner interface;
// radio-board's TEA5767 model answers its I2C reads from it.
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

// Level nibble 0..15 for the tuned frequency of the write bytes: full strength within
// 15 kHz of a station, one step less for every further 12 kHz, never below the noise
// level; 0 in stand-by. Mute has no effect.
std::uint8_t level_nibble(const std::uint8_t* write);
bool stereo(const std::uint8_t* write);

// The five read bytes: ready (not in stand-by) and the PLL word in bytes 1 and 2;
// stereo and the IF counter (0 in stand-by) in byte 3; the level in bits 7..4 of
// byte 4 with chip id 0; byte 5 reserved, 0.
void read_bytes(const std::uint8_t* write, std::uint8_t* read);

// The band as a tuner: it keeps the last five bytes written and never fails.
struct BandTuner {
  std::uint8_t write[radiomod::kTunerBytes] = {};
};
radiomod::Tuner band_tuner(BandTuner* band);

}  // namespace radiosim
