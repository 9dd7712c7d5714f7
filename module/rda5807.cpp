#include "module/rda5807.h"

namespace radiomod {

namespace {

// The PLL word read as the module's 32.768 kHz crystal makes it, a quarter of the
// reference a step (8192 Hz); the oscillator is the IF above or below the station.
constexpr uint8_t kWordStepShift = 13;
static_assert(kXtalRefHz / 4 == 1 << kWordStepShift, "a word's step is a power of two");

int32_t offset_hz(const uint8_t* write) { return (write[2] & kW3Hlsi) ? -kIfHz : kIfHz; }

}  // namespace

uint16_t rda_channel(const uint8_t* write) {
  const int32_t above = (static_cast<int32_t>(pll_word(write)) << kWordStepShift) + offset_hz(write) -
                        (kRdaBandLowHz - kRdaSpacingHz / 2);
  if (above < 0) return 0;
  const uint16_t channel = static_cast<uint16_t>(static_cast<uint32_t>(above) / kRdaSpacingHz);
  return channel > kRdaTopChannel ? kRdaTopChannel : channel;
}

uint16_t rda_channel_word(const uint8_t* write, uint16_t channel) {
  if (channel > kRdaTopChannel) channel = kRdaTopChannel;
  const int32_t hz = kRdaBandLowHz + static_cast<int32_t>(channel) * kRdaSpacingHz;
  return static_cast<uint16_t>((hz - offset_hz(write)) >> kWordStepShift);
}

bool rda_off_grid(const uint8_t* write) {
  return rda_channel_word(write, rda_channel(write)) != pll_word(write);
}

void rda_registers(const uint8_t* write, uint8_t* regs) {
  const uint8_t channels = write[2] & (kW3MuteLeft | kW3MuteRight);
  uint8_t r2 = kRdaDhiz >> 8;
  if (!(write[0] & kW1Mute) && channels != (kW3MuteLeft | kW3MuteRight)) r2 |= kRdaDmute >> 8;
  if (write[2] & (kW3Mono | kW3MuteLeft | kW3MuteRight)) r2 |= kRdaMono >> 8;
  regs[0] = r2;
  regs[1] = (write[3] & kW4Standby) ? 0 : kRdaEnable;
  const uint16_t r3 = static_cast<uint16_t>(rda_channel(write) << kRdaChanShift);
  regs[2] = static_cast<uint8_t>(r3 >> 8);
  regs[3] = static_cast<uint8_t>(r3);
  uint8_t r4 = 0;
  if (!(write[4] & kW5Deemphasis75)) r4 |= kRdaDe50 >> 8;
  if (write[3] & kW4SoftMute) r4 |= kRdaSoftMute >> 8;
  regs[4] = r4;
  regs[5] = 0;
}

uint8_t rda_level(uint8_t rssi) {
  if (rssi < kRdaRssiAtLevel0) return 0;
  const uint8_t level = static_cast<uint8_t>((rssi - kRdaRssiAtLevel0) / kRdaRssiPerLevel);
  return level > 15 ? 15 : level;
}

uint8_t rda_rssi_for_level(uint8_t level) {
  return static_cast<uint8_t>(kRdaRssiAtLevel0 + kRdaRssiPerLevel * (level > 15 ? 15 : level) + 1);
}

void rda_read_bytes(const uint8_t* write, const uint8_t* status, bool tuned, uint8_t* read) {
  const uint16_t status_a = static_cast<uint16_t>(status[0] << 8 | status[1]);
  // Until its tune is complete the chip is on the channel it was told, as a TEA5767
  // reads back the word it was given.
  const bool done = tuned && (status_a & kRdaStc);
  const uint16_t word = rda_channel_word(write, done ? status_a & kRdaReadChan : rda_channel(write));
  read[0] = static_cast<uint8_t>(word >> 8);
  read[1] = static_cast<uint8_t>(word);
  read[2] = read[3] = read[4] = 0;
  if (status_a & kRdaSeekFail) read[0] |= kR1BandLimit;
  if (!tuned || (write[3] & kW4Standby)) return;
  if (status_a & kRdaStc) read[0] |= kR1Ready;
  read[2] = (status_a & kRdaStereo) ? kR3Stereo | kRdaIfCount : kRdaIfCount;
  read[3] =
      static_cast<uint8_t>(rda_level(static_cast<uint8_t>(status[2] >> (kRdaRssiShift - 8))) << kR4LevelShift);
}

bool rda_chip_id(const uint8_t* reg00) { return reg00[0] == kRdaChipIdHigh; }

// Byte 5 0 also refuses every other all-equal read (0xff from a bus that acknowledges
// but drives nothing); five zeros are a TEA5767 in its power-on stand-by, word cleared.
bool tea5767_read_plausible(const uint8_t* read) { return (read[3] & 0x0f) == 0 && read[4] == 0; }

}  // namespace radiomod
