/*
 * Puts a simulated tuner on the simulated AVR's TWI bus and turns its transfers into text. Once
 * attached, on_bus gets the AVR's bus messages: a start with the tuner's address selects the
 * model, data bytes fill the transfer, and a stop or repeated start ends it through finish.
 * Answers go back on the AVR's TWI input. describe_transfer keeps no state and takes what
 * on_transfer is given.
 */
#include "firmware/board/tea5767_model.h"

#include <avr_twi.h>
#include <sim_avr.h>
#include <sim_io.h>

#include <cstdio>

#include "sim/band.h"

namespace {

struct Attached {
  avr_irq_t* input;  // towards the AVR's TWI
  Tea5767Model* model;
};

void finish(Tea5767Model* m) {
  if (m->selected && m->on_transfer != nullptr) m->on_transfer(*m, m->reading, m->bytes, m->count);
  m->selected = false;
  m->count = 0;
}

void on_bus(avr_irq_t*, uint32_t value, void* param) {
  Attached* a = static_cast<Attached*>(param);
  Tea5767Model* m = a->model;
  avr_twi_msg_irq_t v;
  v.u.v = value;
  const uint8_t msg = v.u.twi.msg;
  if (msg & TWI_COND_STOP) finish(m);
  if (msg & TWI_COND_START) {
    finish(m);  // a repeated start ends the transfer before it
    if ((v.u.twi.addr >> 1) == radiomod::kTunerAddress) {
      m->selected = true;
      m->reading = (v.u.twi.addr & 1) != 0;
      // The read bytes are worked out once, at the address, so one transfer reads a single state
      // of the band.
      if (m->reading) radiosim::read_bytes(m->write, m->bytes);
      avr_raise_irq(a->input, avr_twi_irq_msg(TWI_COND_ACK, v.u.twi.addr, 1));
    }
  }
  if (!m->selected) return;
  if (msg & TWI_COND_WRITE) {
    avr_raise_irq(a->input, avr_twi_irq_msg(TWI_COND_ACK, v.u.twi.addr, 1));
    // Bytes past the fifth are acknowledged but not kept; a shorter write leaves the later write
    // bytes as they were.
    if (m->count < radiomod::kTunerBytes) {
      m->write[m->count] = v.u.twi.data;
      m->bytes[m->count] = v.u.twi.data;
      ++m->count;
    }
  }
  if (msg & TWI_COND_READ) {
    // Past byte 5 the chip starts over at byte 1.
    const uint8_t data = m->bytes[m->count % radiomod::kTunerBytes];
    if (m->count < radiomod::kTunerBytes) ++m->count;
    avr_raise_irq(a->input, avr_twi_irq_msg(TWI_COND_READ, v.u.twi.addr, data));
  }
}

}  // namespace

void attach_tea5767(avr_t* avr, Tea5767Model* model) {
  // Static because on_bus is handed its address long after this returns; a second call would
  // replace the model.
  static Attached attached;
  attached.model = model;
  attached.input = avr_io_getirq(avr, AVR_IOCTL_TWI_GETIRQ(0), TWI_IRQ_INPUT);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_TWI_GETIRQ(0), TWI_IRQ_OUTPUT), on_bus,
                          &attached);
}

std::size_t describe_transfer(bool reading, const std::uint8_t* bytes, std::size_t count,
                              char* out, std::size_t cap) {
  using namespace radiomod;
  std::size_t n = 0;
  // snprintf returns the length it wanted, so n is cut back to what fits: with cap 8, "write" and
  // " 2a" want 8 and n becomes 7.
  auto add = [&](const char* format, auto... args) {
    if (n >= cap) return;
    const int k = std::snprintf(out + n, cap - n, format, args...);
    if (k > 0) n += static_cast<std::size_t>(k);
    if (n >= cap) n = cap - 1;
  };
  add("%s", reading ? "read" : "write");
  for (std::size_t i = 0; i < count; ++i) add(" %02x", bytes[i]);
  if (count < kTunerBytes) return n;
  if (reading) {
    add(" : ready=%d level=%d stereo=%d if=%d", (bytes[0] & kR1Ready) ? 1 : 0,
        bytes[3] >> kR4LevelShift, (bytes[2] & kR3Stereo) ? 1 : 0, bytes[2] & kR3IfCount);
  } else {
    const std::int32_t hz = tuned_hz(bytes);
    // Rounded to the nearest kHz: 99999600 Hz prints as 100.000.
    const int khz = hz < 0 ? 0 : static_cast<int>((hz + 500) / 1000);  // PLL 0 tunes below 0
    add(" : %d.%03d MHz mute=%d standby=%d mono=%d", khz / 1000, khz % 1000, muted(bytes) ? 1 : 0,
        standby(bytes) ? 1 : 0, mono_forced(bytes) ? 1 : 0);
  }
  return n;
}
