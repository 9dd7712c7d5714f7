// The TEA5767's register map: its five write bytes and five read bytes, bit by bit,
// and the PLL word <-> frequency conversion for both injection sides and both
// reference clocks. Freestanding (no heap, no OS, no libstdc++, C++14) so the host
// tools and the AVR firmware compile the same map.
#pragma once

#include <stdint.h>

namespace radiomod {

constexpr uint8_t kTunerAddress = 0x60;  // 7-bit I2C address
constexpr uint8_t kTunerBytes = 5;       // a transfer moves bytes 1..5 in order

// Write bytes; index 0 is byte 1.
constexpr uint8_t kW1Mute = 0x80;          // byte 1 bit 7: both channels muted
constexpr uint8_t kW1Search = 0x40;        // byte 1 bit 6: search mode
constexpr uint8_t kW1PllHigh = 0x3f;       // byte 1 bits 5..0: PLL bits 13..8
constexpr uint8_t kW3SearchUp = 0x80;      // byte 3 bit 7
constexpr uint8_t kW3SearchLevel = 0x60;   // byte 3 bits 6..5: search stop level
constexpr uint8_t kW3Hlsi = 0x10;          // byte 3 bit 4: high-side injection
constexpr uint8_t kW3Mono = 0x08;          // byte 3 bit 3: mono forced
constexpr uint8_t kW3MuteRight = 0x04;     // byte 3 bit 2
constexpr uint8_t kW3MuteLeft = 0x02;      // byte 3 bit 1
constexpr uint8_t kW3Port1 = 0x01;         // byte 3 bit 0: software port 1
constexpr uint8_t kW4Port2 = 0x80;         // byte 4 bit 7: software port 2
constexpr uint8_t kW4Standby = 0x40;       // byte 4 bit 6
constexpr uint8_t kW4BandJapan = 0x20;     // byte 4 bit 5: 76-91 MHz band
constexpr uint8_t kW4Xtal = 0x10;          // byte 4 bit 4: 32.768 kHz crystal
constexpr uint8_t kW4SoftMute = 0x08;      // byte 4 bit 3
constexpr uint8_t kW4HighCut = 0x04;       // byte 4 bit 2
constexpr uint8_t kW4StereoNoise = 0x02;   // byte 4 bit 1: stereo noise cancelling
constexpr uint8_t kW4SearchFlag = 0x01;    // byte 4 bit 0: port 1 shows the ready flag
constexpr uint8_t kW5PllRef = 0x80;        // byte 5 bit 7: 6.5 MHz PLL reference
constexpr uint8_t kW5Deemphasis75 = 0x40;  // byte 5 bit 6: 75 us de-emphasis

// Read bytes; index 0 is byte 1.
constexpr uint8_t kR1Ready = 0x80;      // byte 1 bit 7: station found or PLL settled
constexpr uint8_t kR1BandLimit = 0x40;  // byte 1 bit 6: a search hit the band's end
constexpr uint8_t kR1PllHigh = 0x3f;    // byte 1 bits 5..0: PLL bits 13..8
constexpr uint8_t kR3Stereo = 0x80;     // byte 3 bit 7
constexpr uint8_t kR3IfCount = 0x7f;    // byte 3 bits 6..0: IF counter
constexpr uint8_t kR4LevelShift = 4;    // byte 4 bits 7..4: level 0..15
constexpr uint8_t kR4ChipId = 0x0e;     // byte 4 bits 3..1: chip id, 0

constexpr int32_t kIfHz = 225000;       // intermediate frequency
constexpr int32_t kXtalRefHz = 32768;   // reference with the 32.768 kHz crystal
constexpr int32_t kClockRefHz = 50000;  // reference with the 13 MHz or 6.5 MHz clock
constexpr uint16_t kPllMask = 0x3fff;   // the word has 14 bits

// Byte 4 in stand-by as the panel sends it: STBY with the crystal kept.
constexpr uint8_t kStandbyByte4 = kW4Standby | kW4Xtal;

uint16_t pll_word(const uint8_t* write);  // from write bytes 1 and 2
// From read bytes 1 and 2: the word the chip is on, in the same bits as the write's.
inline uint16_t read_pll_word(const uint8_t* read) {
  return static_cast<uint16_t>(((read[0] & kR1PllHigh) << 8) | read[1]);
}
void set_pll_word(uint8_t* write, uint16_t word);  // bytes 1 and 2, mute and search kept
int32_t reference_hz(const uint8_t* write);        // from XTAL (byte 4)
bool high_side(const uint8_t* write);
bool muted(const uint8_t* write);
bool standby(const uint8_t* write);
bool mono_forced(const uint8_t* write);

// Tuned frequency: the PLL word times a quarter of the reference, less the IF for
// high-side injection, plus for low side. Exact in integers (both references are
// multiples of 4 Hz).
int32_t pll_to_hz(uint16_t word, bool high, int32_t ref_hz);
// The inverse, truncated toward zero as the panel truncates its word.
uint16_t hz_to_pll(int32_t hz, bool high, int32_t ref_hz);
int32_t tuned_hz(const uint8_t* write);

// The US/Europe band, the panel's tuning range.
constexpr int32_t kBandLowHz = 87500000;
constexpr int32_t kBandHighHz = 108000000;

// The level and RF of the read bytes are valid this long after a tune (data sheet, Fig. 3).
constexpr uint32_t kSettleUs = 10000;

// What the firmware writes at boot, the chip's own power-on state on a valid word:
// muted and in stand-by, on the band's low end with the panel's crystal and injection.
void power_on_image(uint8_t* write);

}  // namespace radiomod
