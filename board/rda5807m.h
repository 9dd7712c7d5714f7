// radio-board's RDA5807M, a part in simavr's own style beside tea5767_t: its state and
// its IRQs in one struct, attached to the AVR's TWI IRQs.
//
// Its faces on the bus, each one optional: 0x10, sequential (a write starts at register
// 0x02, a read at 0x0A; 16-bit registers, high byte first, the register counter moving on
// after each low byte and wrapping from 0x3A to 0x00); 0x11, indexed (a write's first
// byte is the register number, its further bytes data; a read goes on from the counter,
// the register named last moved on past each register since, after a repeated start or
// a STOP alike); 0x60, the TEA5767-compatible mode (the five-byte TEA5767 format, as
// tea5767_t has it, with a receiver of its own).
//
// Registers 0x00-0x0F as the data sheet has them, with their reset values; 0x10-0x3A,
// the chip's own, read 0 and take no writes. The receiver, in simulated time: the crystal
// starts kRda5807mCrystalUs after the first ENABLE; a tune (TUNE written 1 while enabled,
// or enabling with TUNE 1) takes kRda5807mTuneUs once the crystal runs, then sets STC,
// clears TUNE and puts CHAN in READCHAN; stand-by (ENABLE 0) keeps every register, reads
// STC, ST and 0x0B as 0, and a wake comes back on the channel after a tune's time;
// SOFT_RESET puts registers 0x02-0x0B back to their reset values. The level comes from
// radio-sim's band (sim/band.h) for the channel's frequency: RSSI in the middle of the
// firmware's step for that level (module/rda5807.h), so it reads the band's 0-15 back,
// as it does from a TEA5767, and the panel shows the same; ST on the band's
// stereo stations unless MONO, FM_TRUE at a level of kRda5807mTrueLevel and up
// kRda5807mTrueUs after the tune's start, FM_READY while enabled with the crystal running.
//
// Not modelled: SEEK (SF, the seek's end), RDS (0x0C-0x0F read 0, RDSR and RDSS 0), the
// volume, bass, de-emphasis, soft mute, I2S and the clock modes (stored, with no effect),
// DHIZ and DMUTE (audio only: stored and logged), DIRECT_MODE and 0x08's direct frequency,
// and the time a soft reset takes. The 0x60 face does not share its receiver with the
// native registers.
#pragma once

#include <sim_irq.h>

#include <cstddef>
#include <cstdint>

#include "board/tea5767.h"

struct avr_t;

constexpr std::uint8_t kRda5807mSequentialAddress = 0x10;
constexpr std::uint8_t kRda5807mIndexedAddress = 0x11;
constexpr std::uint16_t kRda5807mChipId = 0x5804;     // register 0x00 of the RDA5807M
constexpr std::size_t kRda5807mRegisters = 0x3b;      // the counter's 0x00..0x3A
constexpr std::uint64_t kRda5807mCrystalUs = 500000;  // the crystal's start after the first ENABLE
constexpr std::uint64_t kRda5807mTuneUs = 10000;      // a tune, from TUNE to STC
constexpr std::uint64_t kRda5807mTrueUs = 30000;      // FM_TRUE valid, from the tune's start
constexpr std::uint8_t kRda5807mTrueLevel = 5;        // the band's level FM_TRUE needs

// The faces the chip answers on; any mix of them.
enum {
  RDA5807M_SEQUENTIAL = 1,  // 0x10
  RDA5807M_INDEXED = 2,     // 0x11
  RDA5807M_TEA5767 = 4,     // 0x60, the TEA5767-compatible mode
  RDA5807M_NATIVE = RDA5807M_SEQUENTIAL | RDA5807M_INDEXED,
};

// Registers and their bits, as the data sheet names them.
enum {
  RDA_REG_CHIPID = 0x00,
  RDA_REG_CTRL =
      0x02,  // DHIZ DMUTE MONO BASS RCLK... SEEKUP SEEK SKMODE CLK_MODE RDS_EN NEW_METHOD SOFT_RESET ENABLE
  RDA_REG_CHAN = 0x03,    // CHAN[15:6] DIRECT_MODE TUNE BAND[3:2] SPACE[1:0]
  RDA_REG_04 = 0x04,      // STCIEN RBDS RDS_FIFO_EN DE RDS_FIFO_CLR SOFTMUTE_EN AFCD I2S_ENABLE GPIO3..1
  RDA_REG_05 = 0x05,      // INT_MODE SEEK_MODE SEEKTH LNA_PORT_SEL LNA_ICSEL VOLUME
  RDA_REG_06 = 0x06,      // I2S
  RDA_REG_07 = 0x07,      // TH_SOFRBLEND 65M_50M_MODE SEEK_TH_OLD SOFTBLEND_EN FREQ_MODE
  RDA_REG_08 = 0x08,      // the direct frequency
  RDA_REG_STATUS = 0x0a,  // RDSR STC SF RDSS BLK_E ST READCHAN[9:0]
  RDA_REG_RSSI = 0x0b,    // RSSI[15:9] FM_TRUE FM_READY ABCD_E BLERA BLERB
  RDA_REG_LAST = 0x0f,    // RDSD
};
constexpr std::uint16_t kRdaDhiz = 1u << 15, kRdaDmute = 1u << 14, kRdaMono = 1u << 13, kRdaBass = 1u << 12,
                        kRdaSeekUp = 1u << 9, kRdaSeek = 1u << 8, kRdaSoftReset = 1u << 1, kRdaEnable = 1u << 0;
constexpr int kRdaChanShift = 6;
constexpr std::uint16_t kRdaDirectMode = 1u << 5, kRdaTune = 1u << 4;
constexpr int kRdaBandShift = 2;
constexpr std::uint16_t kRdaBandMask = 3u << 2, kRdaSpaceMask = 3u;
constexpr std::uint16_t kRda50MMode = 1u << 9;  // register 0x07: band 11 is 65-76 MHz (else 50-76)
constexpr std::uint16_t kRdaStc = 1u << 14, kRdaSf = 1u << 13, kRdaSt = 1u << 10, kRdaReadChanMask = 0x3ff;
constexpr int kRdaRssiShift = 9;
constexpr std::uint16_t kRdaFmTrue = 1u << 8, kRdaFmReady = 1u << 7;

// The reset value of register r (0 past 0x0F), as the data sheet gives them.
std::uint16_t rda5807m_reset_value(std::uint8_t r);

struct rda5807m_t {
  avr_irq_t* irq;    // the TWI pair (TWI_IRQ_INPUT, TWI_IRQ_OUTPUT)
  avr_t* avr;        // for the simulated time
  const char* name;  // in its log lines: "rda5807m"
  unsigned faces;
  std::uint16_t chip_id;                   // register 0x00
  std::uint16_t regs[kRda5807mRegisters];  // 0x0A and 0x0B as last read; the receiver below
  // The receiver: enabled, the crystal (started, and when it runs), the tune in progress
  // (when it started and ends), and the channel it is on.
  bool crystal_started;
  std::uint64_t crystal_at_us;
  bool tuning;
  std::uint64_t tune_start_us;
  std::uint16_t target_chan;  // the tune's channel and its frequency
  std::int32_t target_hz;
  bool on_channel;          // a tune has finished: READCHAN is where it listens
  std::uint64_t tuned_us;   // when it finished
  std::int32_t channel_hz;  // the frequency of READCHAN, from BAND and SPACE at its tune
  bool enabled;
  // The transfer in progress: which face, reading or writing, the register counter and
  // the high byte waiting for its low byte.
  std::uint8_t address;  // 7-bit, 0 between transfers
  bool reading;
  std::uint8_t counter;
  std::uint8_t index;  // 0x11's register number, kept across transfers
  bool index_given;    // this 0x11 write has named its register
  bool high_pending;
  std::uint8_t high;
  bool wrote;  // this write has moved a register
  // A read: its bytes so far, the register being read, and the first registers' values
  // for its log line.
  std::uint8_t read_first;
  std::size_t read_bytes;
  std::uint16_t read_current;
  std::uint16_t read_values[kRda5807mRegisters];
  // The 0x60 face: a TEA5767 of its own on the same TWI.
  tea5767_t tea;
  // Called with one line of text for each register written, each read, each transfer
  // that moved no register (an address-only probe), and each transfer at 0x60.
  void (*on_text)(void* param, const char* text);
  void* param;
};

void rda5807m_init(avr_t* avr, rda5807m_t* part, unsigned faces);
// Connects the part's faces to a TWI: twi_irq_base is AVR_IOCTL_TWI_GETIRQ(n).
void rda5807m_attach(avr_t* avr, rda5807m_t* part, std::uint32_t twi_irq_base);
// A register as the chip would give it now (0x0A and 0x0B from the receiver).
std::uint16_t rda5807m_register(rda5807m_t* part, std::uint8_t r);
// The frequency in Hz of a channel for the BAND and SPACE of register 0x03 (and 0x07's
// 65M_50M_MODE for band 11).
std::int32_t rda5807m_channel_hz(std::uint16_t chan_reg, std::uint16_t reg07, std::uint16_t chan);
// Register 0x0B's RSSI, 0..127, for the band's level 0..15.
std::uint8_t rda5807m_rssi(std::uint8_t level);
