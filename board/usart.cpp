#include "board/usart.h"

#include <avr_uart.h>
#include <sim_cycle_timers.h>

#include "avr_map.h"  // the MCU's addresses and bits, made from board/avr_map.in

// The accessors of simavr's UART receive FIFO, whose type avr_uart.h declares.
DEFINE_FIFO(uint16_t, uart_fifo);

namespace {

// The receiver holds two bytes in its buffer and a third in its shift register; a
// further one is lost (a data overrun).
constexpr size_t kReceiverBytes = 3;

// The AVR's bit time in cycles, from UBRR0 and U2X0 as the firmware or the bootloader
// set them.
double avr_bit(const Board& b) {
  const unsigned ubrr = static_cast<unsigned>(b.avr->data[kUbrr0h] & 0x0f) << 8 | b.avr->data[kUbrr0l];
  return ((b.avr->data[kUcsr0a] & kU2x0) ? 8.0 : 16.0) * (ubrr + 1);
}

size_t uart_holds(const Board& b) { return uart_fifo_get_read_size(&b.usart.uart->input); }

// A byte into simavr's UART, RXC set at once: simavr would raise it a byte's time later
// (11 bits of it), slower than the wire brings bytes.
void to_uart(Board& b, uint8_t byte) {
  avr_raise_irq(b.usart.in, byte);
  avr_raise_interrupt(b.avr, &b.usart.uart->rxc);
}

// A byte the AVR's receiver has sampled: into simavr's UART when that is empty (so it
// raises RXC at once, as the chip does), else behind it, up to the receiver's room.
void receive_byte(Board& b, const SerialLine::Received& r) {
  Board::Usart& u = b.usart;
  if (!(b.avr->data[kUcsr0b] & kRxen0)) return;
  if (uart_holds(b) + u.held.size() >= kReceiverBytes) return;
  // Logged at its end as the firmware frames it: CR, LF, or CR LF as one.
  const bool pair = u.rx_after_cr && r.byte == '\n';
  u.rx_after_cr = r.byte == '\r';
  if (r.byte == '\r' || (r.byte == '\n' && !pair)) {
    log_bytes_at(b, sim_us(b), "RX", u.rx_line);
    u.rx_line.clear();
  } else if (!pair) {
    u.rx_line += static_cast<char>(r.byte);
  }
  if (uart_holds(b) == 0) {
    u.head_framing_error = r.framing_error;
    to_uart(b, r.byte);
  } else {
    u.held.push_back(r);
  }
}

avr_cycle_count_t deliver(avr_t* avr, avr_cycle_count_t, void* param) {
  Board& b = *static_cast<Board*>(param);
  b.usart.delivering = false;
  SerialLine::Received r;
  while (b.usart.to_avr.receive(static_cast<double>(avr->cycle), avr_bit(b), &r)) receive_byte(b, r);
  usart_schedule_delivery(b);
  return 0;
}

void on_uart_out(avr_irq_t*, uint32_t value, void* param) {
  Board& b = *static_cast<Board*>(param);
  Board::Usart& u = b.usart;
  const char c = static_cast<char>(value & 0xff);
  if (u.tx_line.empty()) u.tx_line_us = sim_us(b);
  u.tx_line += c;
  u.to_host.send(static_cast<double>(b.avr->cycle), static_cast<uint8_t>(c), avr_bit(b));
  if (c == '\n') {
    // Logged at its line feed, stamped with the time of its first byte.
    log_bytes_at(b, u.tx_line_us, "TX", u.tx_line);
    u.tx_line.clear();
  }
}

// The chip's UART sets FE0 for the byte at the head of its buffer whose stop bit was
// low; simavr has no framing errors.
uint8_t on_ucsr0a_read(avr_t* avr, avr_io_addr_t addr, void* param) {
  Board& b = *static_cast<Board*>(param);
  const uint8_t v = read_through(avr, addr, b.usart.ucsr0a_reader);
  return static_cast<uint8_t>(uart_holds(b) > 0 && b.usart.head_framing_error ? v | kFe0 : v & ~kFe0);
}

// The moment the firmware takes a line's end out of UDR0 (CR, LF, CR LF as one): where
// its own reply latency starts.
uint8_t on_udr_read(avr_t* avr, avr_io_addr_t addr, void* param) {
  Board& b = *static_cast<Board*>(param);
  Board::Usart& u = b.usart;
  const bool had = uart_holds(b) > 0;
  const uint8_t v = read_through(avr, addr, u.udr_reader);
  if (had) {
    if (v == '\r' || (v == '\n' && !u.taken_after_cr)) log_at(b, sim_us(b), "TAKEN", nullptr);
    u.taken_after_cr = v == '\r';
  }
  // The next byte of the receiver's buffer moves up, as on the chip.
  if (had && uart_holds(b) == 0 && !u.held.empty()) {
    u.head_framing_error = u.held.front().framing_error;
    to_uart(b, u.held.front().byte);
    u.held.pop_front();
  }
  return v;
}

}  // namespace

void usart_schedule_delivery(Board& b) {
  double due;
  if (b.usart.delivering || !b.usart.to_avr.next_due(avr_bit(b), &due)) return;
  b.usart.delivering = true;
  const double now = static_cast<double>(b.avr->cycle);
  avr_cycle_timer_register(b.avr, due > now ? static_cast<avr_cycle_count_t>(due - now) + 1 : 1, deliver, &b);
}

void usart_setup(Board& b) {
  // No polling sleep (the firmware sleeps itself) and no stdout echo.
  uint32_t flags = 0;
  avr_ioctl(b.avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
  flags &= ~static_cast<uint32_t>(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
  avr_ioctl(b.avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  b.usart.in = avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
  avr_irq_register_notify(avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), on_uart_out, &b);
  hook_read(b.avr, kUcsr0a, on_ucsr0a_read, &b.usart.ucsr0a_reader, &b);
  hook_read(b.avr, kUdr0, on_udr_read, &b.usart.udr_reader, &b);
}

void usart_reset(Board& b, avr_cycle_count_t from) {
  Board::Usart& u = b.usart;
  uart_fifo_reset(&u.uart->input);
  u.held.clear();
  // What the reset cut short, without its end: received, and sent.
  if (!u.rx_line.empty()) log_bytes_at(b, sim_us(b), "CUT", u.rx_line);
  if (!u.tx_line.empty()) log_bytes_at(b, u.tx_line_us, "TX", u.tx_line);
  u.rx_line.clear();
  u.rx_after_cr = u.taken_after_cr = false;
  u.tx_line.clear();
  u.delivering = false;  // simavr's reset cancelled every cycle timer, ours too
  u.to_avr.restart_receiver(static_cast<double>(from));
}
