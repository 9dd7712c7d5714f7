/*
 * Plays the tuner's side of the I2C bus, driven by simavr's TWI messages. A start with the chip's
 * address opens a transfer, read and write messages move bytes through one shared buffer, and a
 * stop or a further start closes it in finish, which reports it and hands written bytes to the
 * chip model. While stuck_clocks is above zero, TWI messages are ignored and rising edges of SCL
 * count it down.
 */
#include "board/tea5767.h"

#include <avr_twi.h>
#include <sim_avr.h>
#include <sim_io.h>

#include <cstdio>

#include "sim/text.h"

namespace {

const char* kIrqNames[TEA5767_IRQ_COUNT] = {"8>tea5767.twi.in", "32<tea5767.twi.out", "1<tea5767.scl",
                                            "1>tea5767.sda_low"};

// Multiplying before dividing keeps the part below a second: 8,000,000 cycles at 16 MHz give
// 500,000 us.
std::uint64_t now_us(const tea5767_t* p) { return p->avr->cycle * 1000000 / p->avr->frequency; }

// Runs at starts and stops meant for other chips too, so everything depends on selected; clearing
// it keeps a transfer from being reported twice.
void finish(tea5767_t* p) {
  if (p->selected && p->on_transfer != nullptr) p->on_transfer(p->param, p->reading, p->bytes, p->count);
  if (p->selected && !p->reading && p->count > 0) {
    // The chip takes a write from byte 1 on: the bytes not sent keep their values.
    std::uint8_t next[radiomod::kTunerBytes];
    // After a write of two bytes, next holds those two followed by the chip's present third to
    // fifth bytes.
    for (std::size_t i = 0; i < radiomod::kTunerBytes; ++i)
      next[i] = i < p->count ? p->bytes[i] : p->chip.write[i];
    p->chip.take(next, now_us(p));
  }
  p->selected = false;
  p->count = 0;
}

void answer(tea5767_t* p, std::uint8_t msg, std::uint8_t addr, std::uint8_t data) {
  avr_raise_irq(p->irq + TWI_IRQ_INPUT, avr_twi_irq_msg(msg, addr, data));
}

void on_twi(avr_irq_t*, std::uint32_t value, void* param) {
  tea5767_t* p = static_cast<tea5767_t*>(param);
  if (p->stuck_clocks > 0) return;  // mid-byte: deaf to the bus until clocked out
  avr_twi_msg_irq_t v;
  v.u.v = value;
  const std::uint8_t msg = v.u.twi.msg;
  if (msg & TWI_COND_STOP) finish(p);
  if (msg & TWI_COND_START) {
    finish(p);  // a repeated start ends the transfer before it
    if ((v.u.twi.addr >> 1) == radiomod::kTunerAddress) {
      p->selected = true;
      p->reading = (v.u.twi.addr & 1) != 0;
      // All the read bytes are fetched at the address, so one transfer shows a single moment of
      // the band.
      if (p->reading) p->chip.read(now_us(p), p->bytes);
      answer(p, TWI_COND_ACK, v.u.twi.addr, 1);
    }
  }
  if (!p->selected) return;
  if (msg & TWI_COND_WRITE) {
    answer(p, TWI_COND_ACK, v.u.twi.addr, 1);
    // Further bytes are still acknowledged but dropped, which keeps count within the buffer.
    if (p->count < radiomod::kTunerBytes) p->bytes[p->count++] = v.u.twi.data;
  }
  if (msg & TWI_COND_READ) {
    // Past byte 5 the chip starts over at byte 1.
    const std::uint8_t data = p->bytes[p->count % radiomod::kTunerBytes];
    if (p->count < radiomod::kTunerBytes) ++p->count;
    answer(p, TWI_COND_READ, v.u.twi.addr, data);
  }
}

void on_scl(avr_irq_t*, std::uint32_t value, void* param) {
  tea5767_t* p = static_cast<tea5767_t*>(param);
  const bool rising = value && !p->scl;
  p->scl = value != 0;
  if (rising && p->stuck_clocks > 0 && --p->stuck_clocks == 0) avr_raise_irq(p->irq + TEA5767_IRQ_SDA_LOW, 0);
}

}  // namespace

void tea5767_init(avr_t* avr, tea5767_t* p) {
  *p = tea5767_t{};
  p->avr = avr;
  // Starting high, the first report of an idle line is not taken for a rising edge.
  p->scl = true;
  p->irq = avr_alloc_irq(&avr->irq_pool, 0, TEA5767_IRQ_COUNT, kIrqNames);
  avr_irq_register_notify(p->irq + TWI_IRQ_OUTPUT, on_twi, p);
  avr_irq_register_notify(p->irq + TEA5767_IRQ_SCL, on_scl, p);
}

void tea5767_attach(avr_t* avr, tea5767_t* p, std::uint32_t twi_irq_base) {
  avr_connect_irq(p->irq + TWI_IRQ_INPUT, avr_io_getirq(avr, twi_irq_base, TWI_IRQ_INPUT));
  avr_connect_irq(avr_io_getirq(avr, twi_irq_base, TWI_IRQ_OUTPUT), p->irq + TWI_IRQ_OUTPUT);
}

void tea5767_stick(tea5767_t* p, int clocks) {
  p->stuck_clocks = clocks;
  // A count of 0 lets go of SDA at once.
  avr_raise_irq(p->irq + TEA5767_IRQ_SDA_LOW, clocks > 0 ? 1 : 0);
}

std::size_t tea5767_describe(bool reading, const std::uint8_t* bytes, std::size_t count, char* out,
                             std::size_t cap) {
  using namespace radiomod;
  std::size_t n = 0;
  auto add = [&](const char* format, auto... args) {
    if (n >= cap) return;
    const int k = std::snprintf(out + n, cap - n, format, args...);
    if (k > 0) n += static_cast<std::size_t>(k);
    // snprintf returns the length it wanted, so a cut text could push n past the buffer; n then
    // stays on the terminator, and the returned length matches the text.
    if (n >= cap) n = cap - 1;
  };
  add("%s", reading ? "read" : "write");
  if (!reading && count == kTunerBytes) {
    char text[radiosim::kWriteTextCapacity];
    radiosim::describe_write(bytes, text);  // as radio-sim's wire log shows it
    add(" %s", text);
    return n;
  }
  for (std::size_t i = 0; i < count; ++i) add(" %02x", bytes[i]);
  // A shorter transfer ends at its hex bytes, since the fields below need bytes that never crossed
  // the bus.
  if (count < kTunerBytes) return n;
  add(" : ready=%d level=%d stereo=%d if=%d", (bytes[0] & kR1Ready) ? 1 : 0, bytes[3] >> kR4LevelShift,
      (bytes[2] & kR3Stereo) ? 1 : 0, bytes[2] & kR3IfCount);
  return n;
}
