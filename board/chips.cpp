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
    {"none", ChipKind::kNone},
};

}  // namespace

const char* const kChipNames = "tea5767, rda5807m, rda5807m-compat, rda5807m-compat-only, other-0x11, other-0x60, none";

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

void chips_setup(avr_t* avr, Chips* c, ChipKind kind, std::uint32_t twi_irq_base,
                 void (*on_text)(void* param, const char* text), void* param) {
  c->kind = kind;
  tea5767_init(avr, &c->tea);
  unsigned faces = 0;
  switch (kind) {
    case ChipKind::kRda5807m: faces = RDA5807M_NATIVE; break;
    case ChipKind::kRda5807mCompat: faces = RDA5807M_NATIVE | RDA5807M_TEA5767; break;
    case ChipKind::kRda5807mCompatOnly: faces = RDA5807M_TEA5767; break;
    case ChipKind::kOther11: faces = RDA5807M_INDEXED; break;
    default: break;
  }
  rda5807m_init(avr, &c->rda, faces);
  c->rda.on_text = on_text;
  c->rda.param = param;
  if (kind == ChipKind::kOther11) {
    c->rda.name = "other";
    c->rda.chip_id = kOtherChipId;
    c->rda.regs[RDA_REG_CHIPID] = kOtherChipId;
  }
  other_chip_init(avr, &c->other, radiomod::kTunerAddress, kOther60Reads);
  c->other.on_text = on_text;
  c->other.param = param;
  if (kind == ChipKind::kTea5767) tea5767_attach(avr, &c->tea, twi_irq_base);
  if (faces != 0) rda5807m_attach(avr, &c->rda, twi_irq_base);
  if (kind == ChipKind::kOther60) other_chip_attach(avr, &c->other, twi_irq_base);
}
