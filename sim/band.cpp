#include "sim/band.h"

namespace radiosim {

const Station kBand[kStationCount] = {
    {88000000, 12}, {94700000, 10}, {96200000, 8},
    {99800000, 13}, {101900000, 6}, {103500000, 15},
};

std::uint8_t level_nibble(const std::uint8_t* write) {
  if (radiomod::standby(write)) return 0;
  const std::int32_t f = radiomod::tuned_hz(write);
  std::int32_t best = kNoiseLevel;
  for (const Station& s : kBand) {
    std::int32_t dist = f > s.hz ? f - s.hz : s.hz - f;
    std::int32_t loss = dist <= 15000 ? 0 : (dist - 15000 + 11999) / 12000;
    std::int32_t level = static_cast<std::int32_t>(s.strength) - loss;
    if (level > best) best = level;
  }
  return static_cast<std::uint8_t>(best > 15 ? 15 : best);
}

bool stereo(const std::uint8_t* write) {
  return !radiomod::standby(write) && !radiomod::mono_forced(write) &&
         level_nibble(write) >= kStereoLevel;
}

void read_bytes(const std::uint8_t* write, std::uint8_t* read) {
  using namespace radiomod;
  const bool on = !standby(write);
  const std::uint16_t word = pll_word(write);
  read[0] = static_cast<std::uint8_t>((on ? kR1Ready : 0) | ((word >> 8) & kR1PllHigh));
  read[1] = static_cast<std::uint8_t>(word & 0xff);
  read[2] = on ? static_cast<std::uint8_t>((stereo(write) ? kR3Stereo : 0) | kIfCount) : 0;
  read[3] = static_cast<std::uint8_t>(level_nibble(write) << kR4LevelShift);
  read[4] = 0;
}

namespace {

bool band_write(void* context, const std::uint8_t* bytes) {
  BandTuner* band = static_cast<BandTuner*>(context);
  for (std::size_t i = 0; i < radiomod::kTunerBytes; ++i) band->write[i] = bytes[i];
  return true;
}

bool band_read(void* context, std::uint8_t* bytes) {
  read_bytes(static_cast<BandTuner*>(context)->write, bytes);
  return true;
}

}  // namespace

radiomod::Tuner band_tuner(BandTuner* band) { return radiomod::Tuner{band, band_write, band_read}; }

}  // namespace radiosim
