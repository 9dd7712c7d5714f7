/*
 * Converts between a tuner write image and a frequency: the PLL word spans bytes 1 and 2, and
 * decoding it takes the injection side and reference from bytes 3 and 4 of the same image.
 */
#include "module/tea5767.h"

namespace radiomod {

uint16_t pll_word(const uint8_t* write) {
  return static_cast<uint16_t>(((write[0] & kW1PllHigh) << 8) | write[1]);
}

void set_pll_word(uint8_t* write, uint16_t word) {
  // Mute and search survive; word bits above 13 are dropped.
  write[0] = static_cast<uint8_t>((write[0] & ~kW1PllHigh) | ((word >> 8) & kW1PllHigh));
  write[1] = static_cast<uint8_t>(word & 0xff);
}

int32_t reference_hz(const uint8_t* write) {
  // Without the crystal, PLLREF only picks which clock (13 MHz or 6.5 MHz) is divided
  // down to the same 50 kHz.
  return (write[3] & kW4Xtal) ? kXtalRefHz : kClockRefHz;
}

bool high_side(const uint8_t* write) { return (write[2] & kW3Hlsi) != 0; }
bool muted(const uint8_t* write) { return (write[0] & kW1Mute) != 0; }
bool standby(const uint8_t* write) { return (write[3] & kW4Standby) != 0; }
bool mono_forced(const uint8_t* write) { return (write[2] & kW3Mono) != 0; }

int32_t pll_to_hz(uint16_t word, bool high, int32_t ref_hz) {
  // Even a full 16-bit word times 12500 fits in int32_t.
  const int32_t lo = static_cast<int32_t>(word) * (ref_hz / 4);
  return high ? lo - kIfHz : lo + kIfHz;
}

uint16_t hz_to_pll(int32_t hz, bool high, int32_t ref_hz) {
  const int32_t lo = high ? hz + kIfHz : hz - kIfHz;
  return static_cast<uint16_t>((lo / (ref_hz / 4)) & kPllMask);
}

int32_t tuned_hz(const uint8_t* write) {
  return pll_to_hz(pll_word(write), high_side(write), reference_hz(write));
}

void power_on_image(uint8_t* write) {
  write[0] = kW1Mute;
  write[2] = kW3Hlsi;
  write[3] = kStandbyByte4;
  write[4] = 0;
  // Runs after byte 1 is set, whose mute bit it keeps; side and reference must match bytes 3 and
  // 4. 87725000 / 8192 truncates to 10708 (0x29D4), giving bytes 0xA9, 0xD4.
  set_pll_word(write, hz_to_pll(kBandLowHz, true, kXtalRefHz));
}

}  // namespace radiomod
