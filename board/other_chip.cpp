/*
 * Answers TWI messages for one address and keeps the first bytes of each transfer for a log line.
 * Once the part is attached, the AVR's TWI messages reach on_twi: a START with the part's address
 * selects it, data moves while it is selected, and a STOP or another START ends the transfer
 * through finish.
 */
#include "board/other_chip.h"

#include <avr_twi.h>
#include <sim_avr.h>
#include <sim_io.h>

#include <cstdio>
#include <cstring>

namespace {

const char* kIrqNames[2] = {"8>other.twi.in", "32<other.twi.out"};

void finish(other_chip_t* p) {
  if (!p->selected) return;
  p->selected = false;
  char text[96];
  int n = std::snprintf(text, sizeof text, "other@%02x %s", p->address, p->reading ? "read" : "write");
  // count goes on past the 5 bytes kept, so it needs both limits; snprintf returns the length it
  // wanted, hence the check of n against the buffer before each append.
  for (std::size_t i = 0; i < p->count && i < kOtherChipBytes && n > 0 && n < static_cast<int>(sizeof text);
       ++i)
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " %02x", p->bytes[i]);
  if (p->on_text != nullptr) p->on_text(p->param, text);
}

void answer(other_chip_t* p, std::uint8_t msg, std::uint8_t addr, std::uint8_t data) {
  avr_raise_irq(p->irq + TWI_IRQ_INPUT, avr_twi_irq_msg(msg, addr, data));
}

void on_twi(avr_irq_t*, std::uint32_t value, void* param) {
  other_chip_t* p = static_cast<other_chip_t*>(param);
  avr_twi_msg_irq_t v;
  v.u.v = value;
  const std::uint8_t msg = v.u.twi.msg;
  if (msg & TWI_COND_STOP) finish(p);
  if (msg & TWI_COND_START) {
    // A repeated START closes the transfer before it, so a write followed by a read without a STOP
    // gives two log lines.
    finish(p);
    // The address byte holds the 7-bit address above the read bit: 0xc1 is 0x60 with reading set.
    if ((v.u.twi.addr >> 1) == p->address) {
      p->selected = true;
      p->reading = (v.u.twi.addr & 1) != 0;
      p->count = 0;
      answer(p, TWI_COND_ACK, v.u.twi.addr, 1);
    }
  }
  if (!p->selected) return;
  if (msg & TWI_COND_WRITE) {
    answer(p, TWI_COND_ACK, v.u.twi.addr, 1);
    if (p->count < kOtherChipBytes) p->bytes[p->count] = v.u.twi.data;
    ++p->count;
  }
  if (msg & TWI_COND_READ) {
    const std::uint8_t data = p->reads[p->count % kOtherChipBytes];
    if (p->count < kOtherChipBytes) p->bytes[p->count] = data;
    ++p->count;
    answer(p, TWI_COND_READ, v.u.twi.addr, data);
  }
}

}  // namespace

void other_chip_init(avr_t* avr, other_chip_t* p, std::uint8_t address, const std::uint8_t* reads) {
  *p = other_chip_t{};
  p->address = address;
  std::memcpy(p->reads, reads, kOtherChipBytes);
  p->irq = avr_alloc_irq(&avr->irq_pool, 0, 2, kIrqNames);
  // The notification keeps p, so the part must stay at the same place in memory from here on.
  avr_irq_register_notify(p->irq + TWI_IRQ_OUTPUT, on_twi, p);
}

void other_chip_attach(avr_t* avr, other_chip_t* p, std::uint32_t twi_irq_base) {
  avr_connect_irq(p->irq + TWI_IRQ_INPUT, avr_io_getirq(avr, twi_irq_base, TWI_IRQ_INPUT));
  avr_connect_irq(avr_io_getirq(avr, twi_irq_base, TWI_IRQ_OUTPUT), p->irq + TWI_IRQ_OUTPUT);
}
