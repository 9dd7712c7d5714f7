#include "board/twi_bus.h"

#include <avr_twi.h>

#include "avr_map.h"  // the MCU's addresses and bits, made from board/avr_map.in
#include "board/tea5767.h"

namespace {

// A tuner left mid-byte by a reset holds SDA for the rest of its byte.
constexpr int kStuckClocks = 7;

// The wires' levels from the port registers and the devices; with the TWI enabled the
// pins are the TWI's, which simavr models by messages alone, so its lines read high.
void update_lines(Board& b) {
  Board::Bus& bus = b.bus;
  const uint8_t ddr = b.avr->data[kDdrc], port = b.avr->data[kPortc];
  const bool twi = (b.avr->data[kTwcr] & kTwen) != 0;
  const bool scl = twi || !(ddr & kSclPin & ~port);
  const bool sda = (twi || !(ddr & kSdaPin & ~port)) && !bus.sda_shorted && !bus.tuner_holds_sda;
  if (scl == bus.scl_line && sda == bus.sda_line) return;
  bus.scl_line = scl;
  bus.sda_line = sda;
  log_at(b, sim_us(b), "LINES", "scl=%d sda=%d", scl ? 1 : 0, sda ? 1 : 0);
  avr_raise_irq(bus.chips.tea.irq + TEA5767_IRQ_SCL, scl ? 1 : 0);
}

void on_port_write(avr_t*, avr_io_addr_t, uint8_t, void* param) { update_lines(*static_cast<Board*>(param)); }

void on_sda_low(avr_irq_t*, uint32_t value, void* param) {
  Board& b = *static_cast<Board*>(param);
  b.bus.tuner_holds_sda = value != 0;
  update_lines(b);
}

uint8_t on_pinc_read(avr_t* avr, avr_io_addr_t addr, void* param) {
  Board& b = *static_cast<Board*>(param);
  const uint8_t v = read_through(avr, addr, b.bus.pinc_reader);
  return static_cast<uint8_t>((v & ~(kSdaPin | kSclPin)) | (b.bus.sda_line ? kSdaPin : 0) |
                              (b.bus.scl_line ? kSclPin : 0));
}

// simavr's TWI does not clear TWINT when the firmware writes 1 to it, as the chip does:
// clear it after the TWI's own write handler has started the step.
void on_twcr_write(avr_t* avr, avr_io_addr_t addr, uint8_t v, void* param) {
  if (v & kTwint) avr->data[addr] = static_cast<uint8_t>(avr->data[addr] & ~kTwint);
  update_lines(*static_cast<Board*>(param));
}

// simavr reports the ACK of SLA+W as 0x28 (data sent) instead of 0x18: the chip's code
// is restored here, for the one read right after an address for writing.
uint8_t on_twsr_read(avr_t* avr, avr_io_addr_t addr, void* param) {
  Board& b = *static_cast<Board*>(param);
  uint8_t v = read_through(avr, addr, b.bus.twsr_reader);
  if (b.bus.after_sla_w && (v & 0xf8) == 0x28) v = static_cast<uint8_t>((v & 0x07) | 0x18);
  return v;
}

// SDA held low (a shorted line, a tuner left mid-byte) never lets a step finish: the
// TWI waits for a free bus, TWINT stays 0.
uint8_t on_twcr_read(avr_t* avr, avr_io_addr_t addr, void* param) {
  Board& b = *static_cast<Board*>(param);
  const uint8_t v = read_through(avr, addr, b.bus.twcr_reader);
  return b.bus.sda_shorted || b.bus.tuner_holds_sda ? static_cast<uint8_t>(v & ~kTwint) : v;
}

void on_twi_out(avr_irq_t*, uint32_t value, void* param) {
  Board& b = *static_cast<Board*>(param);
  avr_twi_msg_irq_t v;
  v.u.v = value;
  if (v.u.twi.msg & (TWI_COND_START | TWI_COND_ADDR)) b.bus.after_sla_w = !(v.u.twi.addr & 1);
  if (v.u.twi.msg & (TWI_COND_WRITE | TWI_COND_READ | TWI_COND_STOP)) b.bus.after_sla_w = false;
}

// Each transfer addressed to the TEA5767, decoded, one TWI line of the log.
void on_transfer(void* param, bool reading, const uint8_t* bytes, size_t count) {
  Board& b = *static_cast<Board*>(param);
  char text[160];
  tea5767_describe(reading, bytes, count, text, sizeof text);
  log_at(b, sim_us(b), "TWI", "%s", text);
}

// The other chips' lines: each register written and each transfer, decoded.
void on_text(void* param, const char* text) {
  Board& b = *static_cast<Board*>(param);
  log_at(b, sim_us(b), "TWI", "%s", text);
}

}  // namespace

void bus_setup(Board& b, const BusOptions& o) {
  avr_register_io_write(b.avr, kTwcr, on_twcr_write, &b);
  avr_register_io_write(b.avr, kDdrc, on_port_write, &b);
  avr_register_io_write(b.avr, kPortc, on_port_write, &b);
  hook_read(b.avr, kTwsr, on_twsr_read, &b.bus.twsr_reader, &b);
  hook_read(b.avr, kTwcr, on_twcr_read, &b.bus.twcr_reader, &b);
  hook_read(b.avr, kPinc, on_pinc_read, &b.bus.pinc_reader, &b);
  avr_irq_register_notify(avr_io_getirq(b.avr, AVR_IOCTL_TWI_GETIRQ(0), TWI_IRQ_OUTPUT), on_twi_out, &b);
  // The parts exist whatever the chip (the wires talk to the TEA5767); only the chip's
  // are on the bus.
  Chips& chips = b.bus.chips;
  b.bus.chip_due = o.chip_after_ms >= 0;
  b.bus.chip_at_us = b.bus.chip_due ? static_cast<uint64_t>(o.chip_after_ms) * 1000 : 0;
  chips_setup(b.avr, &chips, o.chip, AVR_IOCTL_TWI_GETIRQ(0), on_text, &b, !b.bus.chip_due);
  chips.tea.on_transfer = on_transfer;
  chips.tea.param = &b;
  avr_irq_register_notify(chips.tea.irq + TEA5767_IRQ_SDA_LOW, on_sda_low, &b);
  if (o.chip == ChipKind::kTea5767 && o.stuck_bus) tea5767_stick(&chips.tea, kStuckClocks);
  b.bus.sda_shorted = o.sda_shorted;
  update_lines(b);
}

void bus_serve(Board& b) {
  if (!b.bus.chip_due || sim_us(b) < b.bus.chip_at_us) return;
  b.bus.chip_due = false;
  chips_attach(b.avr, &b.bus.chips, AVR_IOCTL_TWI_GETIRQ(0));
  log_at(b, sim_us(b), "CHIP", "%s on the bus", chip_name(b.bus.chips.kind));
}
