/*
 * Answers TWI messages as an RDA5807M, working out the receiver's state from the AVR's cycle count
 * whenever it is asked, with no timer of its own. on_twi follows one transfer at a time: written
 * bytes pair up for write_register, which may start a tune, and bytes read come from
 * rda5807m_register. A tune's end takes effect only when settle runs, so both paths call it before
 * they touch the registers. finish closes a transfer, logs it and keeps the indexed face's
 * register number for the next one. rda5807m_init comes before rda5807m_attach; the 0x60 face goes
 * to a separate tea5767_t.
 */
#include "board/rda5807m.h"

#include <avr_twi.h>
#include <sim_avr.h>
#include <sim_io.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "module/rda5807.h"
#include "sim/band.h"

namespace {

const char* kIrqNames[2] = {"8>rda5807m.twi.in", "32<rda5807m.twi.out"};

// Multiplies before dividing so that short spans survive: at 16 MHz, 1600 cycles give 100 us.
std::uint64_t now_us(const rda5807m_t* p) { return p->avr->cycle * 1000000 / p->avr->frequency; }

std::uint16_t chan_of(std::uint16_t reg03) { return static_cast<std::uint16_t>(reg03 >> kRdaChanShift); }

// When the tune in progress ends: a tune's time once the crystal runs.
std::uint64_t tune_end_us(const rda5807m_t* p) {
  // The later of the two starts counts. TUNE at 0 us with the crystal due at 500000 ends at
  // 510000; TUNE at 2000000, long after it, ends at 2010000.
  const std::uint64_t from = p->tune_start_us > p->crystal_at_us ? p->tune_start_us : p->crystal_at_us;
  return from + kRda5807mTuneUs;
}

// A tune that has run its time is done: STC, TUNE cleared, the channel in READCHAN.
void settle(rda5807m_t* p, std::uint64_t now) {
  if (!p->tuning || now < tune_end_us(p)) return;
  p->tuning = false;
  p->on_channel = true;
  // The moment the tune was due, not the moment of this call, so FM_TRUE's delay does not depend
  // on how often the firmware polls.
  p->tuned_us = tune_end_us(p);
  p->channel_hz = p->target_hz;
  p->regs[RDA_REG_CHAN] = static_cast<std::uint16_t>(p->regs[RDA_REG_CHAN] & ~kRdaTune);
  p->regs[RDA_REG_STATUS] = static_cast<std::uint16_t>((p->regs[RDA_REG_STATUS] & ~kRdaReadChanMask) |
                                                       (p->target_chan & kRdaReadChanMask));
}

// Replaces a tune still in progress and starts its time again. on_channel and channel_hz keep the
// old channel until settle.
void start_tune(rda5807m_t* p, std::uint16_t chan, std::int32_t hz, std::uint64_t now) {
  p->tuning = true;
  p->tune_start_us = now;
  p->target_chan = chan;
  p->target_hz = hz;
}

// Soft reset and stand-by leave crystal_started alone, so the start-up wait is paid once.
bool crystal_runs(const rda5807m_t* p, std::uint64_t now) {
  return p->crystal_started && now >= p->crystal_at_us;
}

// Listening: enabled, the crystal running and a tune done with none running.
bool listening(const rda5807m_t* p, std::uint64_t now) {
  return p->enabled && crystal_runs(p, now) && p->on_channel && !p->tuning;
}

void reset_registers(rda5807m_t* p, std::uint8_t from, std::uint8_t to) {
  for (unsigned r = from; r <= to; ++r) p->regs[r] = rda5807m_reset_value(static_cast<std::uint8_t>(r));
}

// Appends to the line; one call adds at most 159 characters and the rest is cut. The attribute has
// the compiler check the arguments against the format.
__attribute__((format(printf, 2, 3))) void say(std::string* out, const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  *out += text;
}

void emit(rda5807m_t* p, const std::string& text) {
  if (p->on_text != nullptr) p->on_text(p->param, text.c_str());
}

std::string prefix(const rda5807m_t* p, const char* what) {
  char text[48];
  std::snprintf(text, sizeof text, "%s@%02x %s", p->name, p->address, what);
  return text;
}

void add_mhz(std::string* out, std::int32_t hz) {
  char text[32];
  std::snprintf(text, sizeof text, " (%.3f MHz)", hz / 1e6);
  *out += text;
}

// One register written: taken as the chip takes it, and logged.
void write_register(rda5807m_t* p, std::uint8_t r, std::uint16_t v) {
  const std::uint64_t now = now_us(p);
  // Must precede the changes below: otherwise a stand-by would drop a tune that had already ended,
  // and a new TUNE would replace it before READCHAN had taken its channel.
  settle(p, now);
  std::string text = prefix(p, "write");
  char head[16];
  std::snprintf(head, sizeof head, " %02x=%04x", r, v);
  text += head;
  if (r < RDA_REG_CTRL || r > RDA_REG_08) {
    text += " (read-only, ignored)";
    emit(p, text);
    return;
  }
  if (r == RDA_REG_CTRL) {
    say(&text, " : dhiz=%d dmute=%d mono=%d bass=%d seek=%d soft_reset=%d enable=%d", (v & kRdaDhiz) ? 1 : 0,
        (v & kRdaDmute) ? 1 : 0, (v & kRdaMono) ? 1 : 0, (v & kRdaBass) ? 1 : 0, (v & kRdaSeek) ? 1 : 0,
        (v & kRdaSoftReset) ? 1 : 0, (v & kRdaEnable) ? 1 : 0);
    const bool was_enabled = p->enabled;
    // Returns before ENABLE is looked at, so 0x0003 leaves the chip disabled and a later 0x0001
    // counts as a fresh enable. With on_channel cleared and TUNE 0 in 0x03's reset value, that
    // enable alone starts no tune.
    if (v & kRdaSoftReset) {
      // The registers go back to their reset values; the chip is held while the bit is 1.
      reset_registers(p, RDA_REG_CTRL, RDA_REG_RSSI);
      p->regs[RDA_REG_CTRL] = v;
      p->enabled = false;
      p->tuning = false;
      p->on_channel = false;
      emit(p, text);
      return;
    }
    p->regs[RDA_REG_CTRL] = v;
    p->enabled = (v & kRdaEnable) != 0;
    // Only the change from 0 to 1 acts; rewriting 0x02 with ENABLE still set, to change MONO say,
    // does not disturb the channel.
    if (p->enabled && !was_enabled) {
      if (!p->crystal_started) {
        p->crystal_started = true;
        p->crystal_at_us = now + kRda5807mCrystalUs;
      }
      const std::uint16_t chan = p->regs[RDA_REG_CHAN];
      // TUNE is still set here if it was written while disabled or if stand-by cut the tune short,
      // since settle is what clears it on completion. It takes precedence over going back to the
      // old channel.
      if (chan & kRdaTune)
        start_tune(p, chan_of(chan), rda5807m_channel_hz(chan, p->regs[RDA_REG_07], chan_of(chan)), now);
      else if (p->on_channel)  // a wake: back on its channel after a tune's time
        start_tune(p, static_cast<std::uint16_t>(p->regs[RDA_REG_STATUS] & kRdaReadChanMask), p->channel_hz,
                   now);
    } else if (!p->enabled && was_enabled) {
      p->tuning = false;  // stand-by abandons a tune; the registers stay
    }
  } else if (r == RDA_REG_CHAN) {
    const std::int32_t hz = rda5807m_channel_hz(v, p->regs[RDA_REG_07], chan_of(v));
    say(&text, " : chan=%u band=%u space=%u tune=%d direct=%d", chan_of(v), (v & kRdaBandMask) >> kRdaBandShift,
        v & kRdaSpaceMask, (v & kRdaTune) ? 1 : 0, (v & kRdaDirectMode) ? 1 : 0);
    add_mhz(&text, hz);
    p->regs[RDA_REG_CHAN] = v;
    // The frequency is fixed at this point: later writes to BAND, SPACE or 0x07 do not move the
    // receiver until the next tune. While disabled the value is only stored, for the enable to
    // pick up.
    if ((v & kRdaTune) && p->enabled) start_tune(p, chan_of(v), hz, now);
  } else if (r == RDA_REG_04) {
    say(&text, " : de=%d softmute=%d", (v >> 11) & 1, (v >> 9) & 1);
    p->regs[r] = v;
  } else if (r == RDA_REG_05) {
    say(&text, " : seekth=%u volume=%u", (v >> 8) & 0xf, v & 0xf);
    p->regs[r] = v;
  } else {
    p->regs[r] = v;
  }
  emit(p, text);
}

std::uint8_t next_register(std::uint8_t r) {
  return static_cast<std::uint8_t>(r + 1u < kRda5807mRegisters ? r + 1u : 0u);
}

// The end of a transfer: a read's log line, a transfer that moved no register, a high
// byte left without its low byte.
void finish(rda5807m_t* p) {
  // Address 0 means no transfer is open here, so a STOP or START that belongs to another chip logs
  // nothing.
  if (p->address == 0) return;
  if (p->reading) {
    std::string text = prefix(p, "read");
    std::uint8_t r = p->read_first;
    bool has_status = false, has_rssi = false;
    std::uint16_t status = 0, rssi = 0;
    // read_values holds one value for each of the 59 registers, so a longer read is logged up to
    // 118 bytes. An odd count ends in half a register: 3 bytes from 0x0A give all of 0A and only
    // the high byte of 0B, which is not decoded.
    const std::size_t logged = p->read_bytes < 2 * kRda5807mRegisters ? p->read_bytes : 2 * kRda5807mRegisters;
    for (std::size_t i = 0; i < logged; i += 2, r = next_register(r)) {
      const std::uint16_t v = p->read_values[i / 2];
      char part[16];
      if (i + 1 < logged)
        std::snprintf(part, sizeof part, " %02x=%04x", r, v);
      else
        std::snprintf(part, sizeof part, " %02x=%02x..", r, v >> 8);
      text += part;
      if (i + 1 >= logged) continue;
      if (r == RDA_REG_STATUS) has_status = true, status = v;
      if (r == RDA_REG_RSSI) has_rssi = true, rssi = v;
    }
    if (has_status || has_rssi) text += " :";
    if (has_status) {
      say(&text, " stc=%d sf=%d st=%d readchan=%u", (status & kRdaStc) ? 1 : 0, (status & kRdaSf) ? 1 : 0,
          (status & kRdaSt) ? 1 : 0, status & kRdaReadChanMask);
      add_mhz(&text, rda5807m_channel_hz(p->regs[RDA_REG_CHAN], p->regs[RDA_REG_07],
                                         static_cast<std::uint16_t>(status & kRdaReadChanMask)));
    }
    if (has_rssi)
      say(&text, " rssi=%u fm_true=%d fm_ready=%d", rssi >> kRdaRssiShift, (rssi & kRdaFmTrue) ? 1 : 0,
          (rssi & kRdaFmReady) ? 1 : 0);
    emit(p, text);
  } else {
    // The lone high byte never reached write_register, and the counter still points at its
    // register.
    if (p->high_pending) {
      char part[40];
      std::snprintf(part, sizeof part, " %02x=%02x.. (half a register, ignored)", p->counter, p->high);
      emit(p, prefix(p, "write") + part);
    } else if (!p->wrote) {
      std::string text = prefix(p, "write");
      if (p->index_given) {
        char part[16];
        std::snprintf(part, sizeof part, " reg=%02x", p->index);
        text += part;
      }
      emit(p, text);
    }
  }
  // Lets a read follow the write that named its register: naming 0x0A and then reading four bytes
  // leaves 0x0C. A read that stops after a high byte stays on that register, as the counter moves
  // after the low one.
  if (p->address == kRda5807mIndexedAddress) p->index = p->counter;
  p->address = 0;
  p->high_pending = false;
}

void answer(rda5807m_t* p, std::uint8_t msg, std::uint8_t addr, std::uint8_t data) {
  avr_raise_irq(p->irq + TWI_IRQ_INPUT, avr_twi_irq_msg(msg, addr, data));
}

bool answers_at(const rda5807m_t* p, std::uint8_t address) {
  return (address == kRda5807mSequentialAddress && (p->faces & RDA5807M_SEQUENTIAL)) ||
         (address == kRda5807mIndexedAddress && (p->faces & RDA5807M_INDEXED));
}

// One message can carry several conditions, so they are tested in turn, with the end of the old
// transfer handled before a new one opens.
void on_twi(avr_irq_t*, std::uint32_t value, void* param) {
  rda5807m_t* p = static_cast<rda5807m_t*>(param);
  avr_twi_msg_irq_t v;
  v.u.v = value;
  const std::uint8_t msg = v.u.twi.msg;
  if (msg & TWI_COND_STOP) finish(p);
  if (msg & TWI_COND_START) {
    finish(p);  // a repeated start ends the transfer before it
    const std::uint8_t address = static_cast<std::uint8_t>(v.u.twi.addr >> 1);
    if (answers_at(p, address)) {
      p->address = address;
      p->reading = (v.u.twi.addr & 1) != 0;
      p->wrote = false;
      p->index_given = false;
      p->high_pending = false;
      p->read_bytes = 0;
      if (address == kRda5807mSequentialAddress)
        p->counter = p->reading ? RDA_REG_STATUS : RDA_REG_CTRL;
      else
        p->counter = p->index;
      p->read_first = p->counter;
      answer(p, TWI_COND_ACK, v.u.twi.addr, 1);
    }
  }
  // A START for an address not answered above leaves this at 0, so the bytes that follow it are
  // ignored.
  if (p->address == 0) return;
  if (msg & TWI_COND_WRITE) {
    answer(p, TWI_COND_ACK, v.u.twi.addr, 1);
    const std::uint8_t data = v.u.twi.data;
    // On 0x11 the bytes 03 19 10 set the counter to 3, hold 0x19, then write 0x1910 to register
    // 0x03 and move on to 0x04. A number past 0x3A selects 0x00.
    if (p->address == kRda5807mIndexedAddress && !p->index_given) {
      p->index_given = true;
      p->index = p->counter = static_cast<std::uint8_t>(data < kRda5807mRegisters ? data : 0);
    } else if (!p->high_pending) {
      p->high = data;
      p->high_pending = true;
    } else {
      p->high_pending = false;
      p->wrote = true;
      write_register(p, p->counter, static_cast<std::uint16_t>(p->high << 8 | data));
      p->counter = next_register(p->counter);
    }
  }
  if (msg & TWI_COND_READ) {
    const bool high = p->read_bytes % 2 == 0;
    const std::size_t at = p->read_bytes / 2;
    // The whole register is taken at its high byte, so the low byte belongs to the same moment
    // even if a tune ends between the two.
    if (high) p->read_current = rda5807m_register(p, p->counter);
    if (high && at < kRda5807mRegisters) p->read_values[at] = p->read_current;
    const std::uint8_t data = static_cast<std::uint8_t>(high ? p->read_current >> 8 : p->read_current & 0xff);
    ++p->read_bytes;
    if (!high) p->counter = next_register(p->counter);
    answer(p, TWI_COND_READ, v.u.twi.addr, data);
  }
}

void on_tea_transfer(void* param, bool reading, const std::uint8_t* bytes, std::size_t count) {
  rda5807m_t* p = static_cast<rda5807m_t*>(param);
  char text[160];
  tea5767_describe(reading, bytes, count, text, sizeof text);
  if (p->on_text != nullptr) p->on_text(p->param, (std::string("rda5807m@60 ") + text).c_str());
}

}  // namespace

std::uint16_t rda5807m_reset_value(std::uint8_t r) {
  switch (r) {
    case RDA_REG_CHIPID: return kRda5807mChipId;
    case RDA_REG_CHAN: return 0x4fc0;    // CHAN 0x13F
    case RDA_REG_04: return 0x0400;      // RDS_FIFO_CLR
    case RDA_REG_05: return 0x888b;      // INT_MODE, SEEKTH 8, LNA_PORT_SEL 10, VOLUME 11
    case RDA_REG_07: return 0x42c6;      // TH_SOFRBLEND 16, 65M_50M_MODE, SEEK_TH_OLD 49, SOFTBLEND_EN
    case RDA_REG_STATUS: return 0x013f;  // READCHAN 0x13F
    default: return 0;
  }
}

// chan_reg supplies only BAND and SPACE; the channel is separate because it may come from READCHAN
// instead. With 0x1910, channel 100, the result is 87000000 + 100 * 100000 = 97.0 MHz.
std::int32_t rda5807m_channel_hz(std::uint16_t chan_reg, std::uint16_t reg07, std::uint16_t chan) {
  static const std::int32_t kSpaceHz[4] = {100000, 200000, 50000, 25000};
  std::int32_t bottom = 87000000;
  switch ((chan_reg & kRdaBandMask) >> kRdaBandShift) {
    case 1:
    case 2: bottom = 76000000; break;
    case 3: bottom = (reg07 & kRda50MMode) ? 65000000 : 50000000; break;
    default: break;
  }
  return bottom + static_cast<std::int32_t>(chan) * kSpaceHz[chan_reg & kRdaSpaceMask];
}

std::uint8_t rda5807m_rssi(std::uint8_t level) { return radiomod::rda_rssi_for_level(level); }

// STC, ST and all of 0x0B are worked out on each call and not stored, so they drop by themselves
// during a tune or in stand-by. Not const, because settle may complete a tune.
std::uint16_t rda5807m_register(rda5807m_t* p, std::uint8_t r) {
  const std::uint64_t now = now_us(p);
  settle(p, now);
  if (r == RDA_REG_CHIPID) return p->chip_id;
  const bool on = listening(p, now);
  const std::uint8_t level = on ? radiosim::level_at(p->channel_hz) : 0;
  if (r == RDA_REG_STATUS) {
    std::uint16_t v = static_cast<std::uint16_t>(p->regs[r] & kRdaReadChanMask);
    if (on) v = static_cast<std::uint16_t>(v | kRdaStc);
    if (on && !(p->regs[RDA_REG_CTRL] & kRdaMono) && level >= radiosim::kStereoLevel)
      v = static_cast<std::uint16_t>(v | kRdaSt);
    return v;
  }
  if (r == RDA_REG_RSSI) {
    std::uint16_t v = 0;
    if (p->enabled && crystal_runs(p, now)) v = kRdaFmReady;
    if (on) v = static_cast<std::uint16_t>(v | rda5807m_rssi(level) << kRdaRssiShift);
    // tuned_us is already one tune's time after the start, so only the remaining 20000 us are
    // added: a tune begun at 1000000 ends at 1010000 and can show FM_TRUE from 1030000.
    if (on && level >= kRda5807mTrueLevel && now >= p->tuned_us + (kRda5807mTrueUs - kRda5807mTuneUs))
      v = static_cast<std::uint16_t>(v | kRdaFmTrue);
    return v;
  }
  return r < kRda5807mRegisters ? p->regs[r] : 0;
}

// Clears the whole struct, so on_text and param are to be set afterwards. The IRQ callbacks keep
// the pointer p, so the struct must stay where it is while the AVR runs.
void rda5807m_init(avr_t* avr, rda5807m_t* p, unsigned faces) {
  *p = rda5807m_t{};
  p->avr = avr;
  p->name = "rda5807m";
  p->faces = faces;
  p->chip_id = kRda5807mChipId;
  reset_registers(p, 0, kRda5807mRegisters - 1);
  p->index = RDA_REG_CHIPID;
  p->irq = avr_alloc_irq(&avr->irq_pool, 0, 2, kIrqNames);
  avr_irq_register_notify(p->irq + TWI_IRQ_OUTPUT, on_twi, p);
  tea5767_init(avr, &p->tea);
  p->tea.on_transfer = on_tea_transfer;
  p->tea.param = p;
}

// One IRQ pair serves both native addresses, and answers_at tells them apart. With neither face
// chosen the pair stays unconnected and on_twi gets no bus traffic.
void rda5807m_attach(avr_t* avr, rda5807m_t* p, std::uint32_t twi_irq_base) {
  if (p->faces & RDA5807M_NATIVE) {
    avr_connect_irq(p->irq + TWI_IRQ_INPUT, avr_io_getirq(avr, twi_irq_base, TWI_IRQ_INPUT));
    avr_connect_irq(avr_io_getirq(avr, twi_irq_base, TWI_IRQ_OUTPUT), p->irq + TWI_IRQ_OUTPUT);
  }
  if (p->faces & RDA5807M_TEA5767) tea5767_attach(avr, &p->tea, twi_irq_base);
}
