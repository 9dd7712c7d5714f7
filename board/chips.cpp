/*
 * Turns chip names into kinds and back, and builds the parts behind a kind. chips_setup
 * initialises the three parts for any kind and stores the kind; chips_attach then reads it to
 * choose which part joins the TWI, so setup has to come first. The bus can thus stay empty until a
 * later attach.
 */
#include "board/chips.h"

#include <cstring>

#include "module/tea5767.h"

namespace {

struct Named {
  const char* name;
  ChipKind kind;
};

const Named kNamed[] = {
    {"tea5767", ChipKind::kTea5767},
    {"rda5807m", ChipKind::kRda5807m},
    {"rda5807m-compat", ChipKind::kRda5807mCompat},
    {"rda5807m-compat-only", ChipKind::kRda5807mCompatOnly},
    {"other-0x11", ChipKind::kOther11},
    {"other-0x60", ChipKind::kOther60},
    {"other-0x60-ff", ChipKind::kOther60Ff},
    {"other-0x60-equal", ChipKind::kOther60Equal},
    {"none", ChipKind::kNone},
};

}  // namespace

const char* const kChipNames =
    "tea5767, rda5807m, rda5807m-compat, rda5807m-compat-only, other-0x11, other-0x60, other-0x60-ff, other-0x60-equal, none";

bool chip_kind(const char* name, ChipKind* out) {
  for (const Named& n : kNamed)
    if (std::strcmp(n.name, name) == 0) {
      *out = n.kind;
      return true;
    }
  return false;
}

const char* chip_name(ChipKind kind) {
  for (const Named& n : kNamed)
    if (n.kind == kind) return n.name;
  return "?";
}

namespace {

// The modes an RDA5807M part takes for a kind, as a bit mask. 0 means the kind is not built on
// that part, which chips_attach tests to leave it off the bus.
unsigned rda_faces(ChipKind kind) {
  switch (kind) {
    case ChipKind::kRda5807m: return RDA5807M_NATIVE;
    case ChipKind::kRda5807mCompat: return RDA5807M_NATIVE | RDA5807M_TEA5767;
    case ChipKind::kRda5807mCompatOnly: return RDA5807M_TEA5767;
    case ChipKind::kOther11: return RDA5807M_INDEXED;
    default: return 0;
  }
}

// Kinds other than the two named get kOther60Reads too; that only fills a part that chips_attach
// leaves off the bus unless other_at_0x60 holds.
const std::uint8_t* other_reads(ChipKind kind) {
  if (kind == ChipKind::kOther60Ff) return kOther60FfReads;
  if (kind == ChipKind::kOther60Equal) return kOther60EqualReads;
  return kOther60Reads;
}

bool other_at_0x60(ChipKind kind) {
  return kind == ChipKind::kOther60 || kind == ChipKind::kOther60Ff || kind == ChipKind::kOther60Equal;
}

}  // namespace

void chips_setup(avr_t* avr, Chips* c, ChipKind kind, std::uint32_t twi_irq_base,
                 void (*on_text)(void* param, const char* text), void* param, bool attach) {
  c->kind = kind;
  tea5767_init(avr, &c->tea);
  rda5807m_init(avr, &c->rda, rda_faces(kind));
  c->rda.on_text = on_text;
  c->rda.param = param;
  if (kind == ChipKind::kOther11) {
    c->rda.name = "other";
    c->rda.chip_id = kOtherChipId;
    c->rda.regs[RDA_REG_CHIPID] = kOtherChipId;
  }
  other_chip_init(avr, &c->other, radiomod::kTunerAddress, other_reads(kind));
  // other_chip_init clears the whole part, so on_text and param are set after it.
  c->other.on_text = on_text;
  c->other.param = param;
  if (attach) chips_attach(avr, c, twi_irq_base);
}

void chips_attach(avr_t* avr, Chips* c, std::uint32_t twi_irq_base) {
  if (c->kind == ChipKind::kTea5767) tea5767_attach(avr, &c->tea, twi_irq_base);
  if (rda_faces(c->kind) != 0) rda5807m_attach(avr, &c->rda, twi_irq_base);
  if (other_at_0x60(c->kind)) other_chip_attach(avr, &c->other, twi_irq_base);
}
