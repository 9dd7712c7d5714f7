// The RDA5807M driven through the TEA5767's register image: which of its registers the
// panel's five write bytes set, how its status reads back as the TEA5767's five read
// bytes, and how the two chips are told apart on the bus. Freestanding like tea5767.h:
// the firmware drives the chip with it, radio-board's model of the chip reads the same
// constants.
#pragma once

#include <stdint.h>

#include "module/tea5767.h"

namespace radiomod {

// 7-bit addresses: sequential access (a write starts at register 0x02, a read at 0x0A)
// and indexed access (the register's number first).
constexpr uint8_t kRdaSequentialAddress = 0x10;
constexpr uint8_t kRdaIndexedAddress = 0x11;

constexpr uint8_t kRdaChipIdRegister = 0x00;  // reads 0x58xx on the RDA5807 family
constexpr uint8_t kRdaChipIdHigh = 0x58;
constexpr uint8_t kRdaFirstWritten = 0x02;  // the registers the firmware writes: 0x02..0x04
constexpr uint8_t kRdaWrittenCount = 3;
constexpr uint8_t kRdaFirstRead = 0x0a;  // the registers it reads: 0x0A and 0x0B
constexpr uint8_t kRdaReadCount = 2;

// Register 0x02.
constexpr uint16_t kRdaDhiz = 0x8000;    // bit 15: audio out (0: high impedance)
constexpr uint16_t kRdaDmute = 0x4000;   // bit 14: not muted
constexpr uint16_t kRdaMono = 0x2000;    // bit 13: mono forced
constexpr uint16_t kRdaEnable = 0x0001;  // bit 0: powered up (0: stand-by)
// Register 0x03: CHAN in bits 15..6; BAND 00 (87-108 MHz) and SPACE 00 (100 kHz) in 3..0.
constexpr uint8_t kRdaChanShift = 6;
constexpr uint16_t kRdaTune = 0x0010;  // bit 4: tune to CHAN
// Register 0x04.
constexpr uint16_t kRdaDe50 = 0x0800;      // bit 11: 50 us de-emphasis (0: 75 us)
constexpr uint16_t kRdaSoftMute = 0x0200;  // bit 9: soft mute
// Register 0x0A.
constexpr uint16_t kRdaStc = 0x4000;       // bit 14: seek or tune complete
constexpr uint16_t kRdaSeekFail = 0x2000;  // bit 13: a seek ended without a station
constexpr uint16_t kRdaStereo = 0x0400;    // bit 10
constexpr uint16_t kRdaReadChan = 0x03ff;  // bits 9..0: the channel tuned
// Register 0x0B.
constexpr uint8_t kRdaRssiShift = 9;      // bits 15..9: RSSI 0..127, about 1 dB a step
constexpr uint16_t kRdaFmTrue = 0x0100;   // bit 8: a station
constexpr uint16_t kRdaFmReady = 0x0080;  // bit 7

// The band the firmware tunes in: 87.0 MHz + CHAN x 100 kHz, up to 108.0 MHz.
constexpr int32_t kRdaBandLowHz = 87000000;
constexpr int32_t kRdaSpacingHz = 100000;
constexpr uint16_t kRdaTopChannel = 210;

// Crystal start-up after the chip is first powered up, before its first tune.
constexpr uint16_t kRdaPowerUpMs = 500;

// The RSSI <-> level mapping: 3 RSSI steps (about 3 dB) a level, level 0 up to RSSI 11,
// level 15 from RSSI 54 on.
constexpr uint8_t kRdaRssiAtLevel0 = 9;
constexpr uint8_t kRdaRssiPerLevel = 3;

// What read byte 3's IF counter shows while the chip is awake: the RDA5807M has no IF
// counter, so it reads as a TEA5767 tuned on the station's centre does.
constexpr uint8_t kRdaIfCount = 0x37;

// The channel nearest to the frequency the write bytes' PLL word stands for, within the
// band: read with the module's 32.768 kHz crystal on the injection side HLSI names (the
// chip's own clock sets its frequency; XTAL and PLLREF have no meaning on it).
uint16_t rda_channel(const uint8_t* write);
// The PLL word the panel sends for a channel, on the write bytes' injection side.
uint16_t rda_channel_word(const uint8_t* write, uint16_t channel);
// True when the word is not the one the panel sends for that channel: the chip is on
// the nearest channel instead.
bool rda_off_grid(const uint8_t* write);

// Registers 0x02, 0x03 (TUNE clear) and 0x04 for the write bytes, six bytes high byte
// first as the bus carries them: mute (and both channels muted) clear DMUTE, mono forced
// (MS, or either channel muted) sets MONO, stand-by clears ENABLE; CHAN the nearest
// channel; de-emphasis and soft mute as the bytes have them.
void rda_registers(const uint8_t* write, uint8_t* regs);

// Level 0..15 from RSSI 0..127, and the RSSI in the middle of a level's steps.
uint8_t rda_level(uint8_t rssi);
uint8_t rda_rssi_for_level(uint8_t level);

// The TEA5767's five read bytes from registers 0x0A and 0x0B (four bytes, high byte
// first, as a sequential read gives them): ready from STC, band limit from SF, the
// channel as the PLL word the panel sends for it (READCHAN once the tune is complete,
// the channel the write bytes ask for until then), stereo, the level. tuned says the
// chip has been told to tune since it woke; until then, and in stand-by, it reads as a
// TEA5767 without lock (not ready, no stereo, level and IF counter 0).
void rda_read_bytes(const uint8_t* write, const uint8_t* status, bool tuned, uint8_t* read);

// Register 0x00 (two bytes, high first) as read at the indexed address: the RDA5807
// family's id.
bool rda_chip_id(const uint8_t* reg00);
// A read at 0x60 that a TEA5767 can give: read byte 4's low nibble (chip id) 0, byte 5
// 0. Five zeros pass: a TEA5767 just powered may read so before its first write.
bool tea5767_read_plausible(const uint8_t* read);

}  // namespace radiomod
