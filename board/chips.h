// The chip radio-board has on its I2C bus, as --chip names it: one of the tuner parts
// (tea5767_t, rda5807m_t in its modes), a stranger (other_chip_t, or an RDA-like chip
// with another id) or none, for testing how the firmware finds its chip.
#pragma once

#include <cstdint>

#include "board/other_chip.h"
#include "board/rda5807m.h"
#include "board/tea5767.h"

struct avr_t;

enum class ChipKind {
  kTea5767,             // a TEA5767 at 0x60
  kRda5807m,            // an RDA5807M at 0x10 and 0x11
  kRda5807mCompat,      // ... and in its TEA5767-compatible mode at 0x60 too
  kRda5807mCompatOnly,  // an RDA5807M answering at 0x60 only, in the TEA5767 format
  kOther11,             // a register chip at 0x11 whose register 0x00 is kOtherChipId
  kOther60,             // a chip at 0x60 whose reads fail a TEA5767's checks
  kOther60Ff,           // ... reading all 0xff, as a bus that acknowledges but drives nothing
  kOther60Equal,        // ... reading five equal bytes, byte 4's low nibble 0
  kNone,                // no chip on the bus
};

constexpr std::uint16_t kOtherChipId = 0x1242;  // not the RDA5807 family's 0x58xx
// Five bytes not all equal, but byte 4's low nibble and byte 5 not 0, as no TEA5767 reads.
constexpr std::uint8_t kOther60Reads[kOtherChipBytes] = {0x12, 0x34, 0x56, 0x78, 0x9a};
constexpr std::uint8_t kOther60FfReads[kOtherChipBytes] = {0xff, 0xff, 0xff, 0xff, 0xff};
// All equal and not 0: only byte 5 tells it from a TEA5767.
constexpr std::uint8_t kOther60EqualReads[kOtherChipBytes] = {0x80, 0x80, 0x80, 0x80, 0x80};

// The names --chip takes, for the usage.
extern const char* const kChipNames;
// The kind for a name; false for none of them.
bool chip_kind(const char* name, ChipKind* out);
const char* chip_name(ChipKind kind);

struct Chips {
  ChipKind kind = ChipKind::kTea5767;
  tea5767_t tea;  // exists whatever the kind (the wires talk to it); on the bus for kTea5767
  rda5807m_t rda;
  other_chip_t other;
};

// Makes every part, and attaches the kind's to the TWI (AVR_IOCTL_TWI_GETIRQ(n)) unless
// attach is false. The RDA5807M's and the stranger's transfers reach on_text as one line
// each.
void chips_setup(avr_t* avr, Chips* chips, ChipKind kind, std::uint32_t twi_irq_base,
                 void (*on_text)(void* param, const char* text), void* param, bool attach = true);
// Puts the kind's part on the bus: a chip that appears later (a loose wire pressed home).
void chips_attach(avr_t* avr, Chips* chips, std::uint32_t twi_irq_base);
