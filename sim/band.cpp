/*
 * Works out from a receiver's write bytes what it would read back in a fixed band of stations. A
 * write that cannot lock reads level 0; otherwise the tuned frequency is held against the stations
 * and the strongest remainder counts, which also helps decide stereo. Chip adds time: it keeps the
 * last write and the moment of the last retune, so the ready flag waits for settling. band_tuner
 * puts this behind callbacks that get the BandTuner as context and use its now_us, which the owner
 * must set first.
 */
#include "sim/band.h"

namespace radiosim {

using namespace radiomod;

const Station kBand[kStationCount] = {
    {88000000, 12}, {94700000, 10}, {96200000, 8}, {99800000, 13}, {101900000, 6}, {103500000, 15},
};

namespace {

constexpr std::int32_t kFullWithinHz = 20000;
constexpr std::int32_t kNearHzPerStep = 30000;
constexpr std::int32_t kNearEndHz = 100000;
constexpr std::int32_t kFarHzPerStep = 10000;

// Rounds up, so a step is lost as soon as its range is entered: 20 kHz off loses 0, 50 kHz 1, 100
// kHz 3, and 150 kHz 3 + 5 = 8. detune must not be negative.
std::int32_t steps_lost(std::int32_t detune) {
  if (detune <= kFullWithinHz) return 0;
  if (detune <= kNearEndHz) return (detune - kFullWithinHz + kNearHzPerStep - 1) / kNearHzPerStep;
  return steps_lost(kNearEndHz) + (detune - kNearEndHz + kFarHzPerStep - 1) / kFarHzPerStep;
}

}  // namespace

bool locks(const std::uint8_t* write) {
  if (standby(write)) return false;
  if (!(write[3] & kW4Xtal) || (write[4] & kW5PllRef)) return false;
  const std::int32_t lo = pll_to_hz(pll_word(write), true, kXtalRefHz) + kIfHz;
  return lo >= kLoMinHz && lo <= kLoMaxHz;
}

std::uint8_t level_nibble(const std::uint8_t* write) { return locks(write) ? level_at(tuned_hz(write)) : 0; }

std::uint8_t level_at(std::int32_t f) {
  // Starting at the noise level keeps a far station's negative result from showing: 94.8 MHz gives
  // 10 - 3 = 7, from the 94.7 MHz station.
  std::int32_t best = kNoiseLevel;
  for (const Station& s : kBand) {
    const std::int32_t level =
        static_cast<std::int32_t>(s.strength) - steps_lost(f > s.hz ? f - s.hz : s.hz - f);
    if (level > best) best = level;
  }
  return static_cast<std::uint8_t>(best > 15 ? 15 : best);
}

bool mono(const std::uint8_t* write) { return (write[2] & (kW3Mono | kW3MuteLeft | kW3MuteRight)) != 0; }

bool stereo(const std::uint8_t* write) {
  return locks(write) && !mono(write) && level_nibble(write) >= kStereoLevel;
}

void read_bytes(const std::uint8_t* write, bool settled, std::uint8_t* read) {
  const bool locked = locks(write);
  const std::uint16_t word = pll_word(write);
  read[0] = static_cast<std::uint8_t>((locked && settled ? kR1Ready : 0) | ((word >> 8) & kR1PllHigh));
  read[1] = static_cast<std::uint8_t>(word & 0xff);
  read[2] = locked ? static_cast<std::uint8_t>((stereo(write) ? kR3Stereo : 0) | kIfCount) : 0;
  read[3] = static_cast<std::uint8_t>(level_nibble(write) << kR4LevelShift);
  read[4] = 0;
}

// The comparison must come before the copy. Going into stand-by or changing mono does not by
// itself restart settling; waking does.
void Chip::take(const std::uint8_t* bytes, std::uint64_t now_us) {
  const bool retuned = pll_word(bytes) != pll_word(write) || ((bytes[2] ^ write[2]) & kW3Hlsi) ||
                       ((bytes[3] ^ write[3]) & kW4Xtal) || ((bytes[4] ^ write[4]) & kW5PllRef) ||
                       (standby(write) && !standby(bytes));
  if (retuned) tuned_at_us = now_us;
  for (std::size_t i = 0; i < kTunerBytes; ++i) write[i] = bytes[i];
}

void Chip::read(std::uint64_t now_us, std::uint8_t* out) const {
  read_bytes(write, now_us - tuned_at_us >= radiomod::kSettleUs, out);
}

namespace {

std::uint64_t band_us(void* context) { return static_cast<const BandTuner*>(context)->now_us; }

// Wraps every 65536 ms: at 70 s it gives 4464.
std::uint16_t band_ms(void* context) { return static_cast<std::uint16_t>(band_us(context) / 1000); }

radiomod::TunerKind band_kind(void*) { return radiomod::TunerKind::kTea5767; }

bool band_write(void* context, const std::uint8_t* bytes) {
  BandTuner* band = static_cast<BandTuner*>(context);
  band->chip.take(bytes, band->now_us);
  if (band->on_write != nullptr) band->on_write(band->on_write_context, bytes);
  return true;
}

bool band_read(void* context, std::uint8_t* bytes) {
  static_cast<BandTuner*>(context)->chip.read(band_us(context), bytes);
  return true;
}

}  // namespace

// The result points at band, which must outlive it.
radiomod::Tuner band_tuner(BandTuner* band) {
  return radiomod::Tuner{band, band_write, band_read, band_ms, band_kind};
}

}  // namespace radiosim
