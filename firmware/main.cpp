// The module's firmware: an ATmega328P (Arduino Uno or Nano; target.cmake names the MCU
// and its clock) driving a TEA5767 on I2C, speaking the panel's line protocol on USART0 at
// the line's speed (module/words.h). Plain avr-libc; the protocol itself is module/'s,
// with the TWI bus as its tuner.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <util/atomic.h>
#include <util/delay.h>
#include <util/twi.h>

#include "module/protocol.h"

#define BAUD RADIOMOD_BAUD
#include <util/setbaud.h>

namespace {

// Ring buffers between the UART interrupts and the main loop; sizes are powers of two
// so the indexes wrap with a mask. The main loop never waits for room in tx, so rx
// never fills: a reply that does not fit is dropped, never a received line.
constexpr uint8_t kRxSize = 64;
constexpr uint8_t kTxSize = 64;

volatile uint8_t rx_buf[kRxSize];
volatile uint8_t rx_head, rx_tail;
volatile uint8_t tx_buf[kTxSize];
volatile uint8_t tx_head, tx_tail;

// Waits for an interrupt with the CPU stopped; the check and the sleep happen with
// interrupts held off until SLEEP itself, so a byte arriving in between still wakes it.
template <typename Ready>
void sleep_until(Ready ready) {
  for (;;) {
    cli();
    if (ready()) {
      sei();
      return;
    }
    sleep_enable();
    sei();
    sleep_cpu();
    sleep_disable();
  }
}

void uart_init() {
  UBRR0H = UBRRH_VALUE;
  UBRR0L = UBRRL_VALUE;
  // A bootloader may leave U2X0 set: write the whole register.
#if USE_2X
  UCSR0A = _BV(U2X0);
#else
  UCSR0A = 0;
#endif
  UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);  // 8N1
  UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
}

bool uart_get(uint8_t* byte) {
  if (rx_head == rx_tail) return false;
  *byte = rx_buf[rx_tail];
  rx_tail = static_cast<uint8_t>((rx_tail + 1) & (kRxSize - 1));
  return true;
}

// Queues a whole reply, or nothing when the ring has no room for all of it: the line
// cannot carry replies faster than it brings requests, and a cut reply would be junk.
void uart_send(const char* bytes, uint8_t n) {
  const uint8_t used = static_cast<uint8_t>((tx_head - tx_tail) & (kTxSize - 1));
  if (n > kTxSize - 1 - used) return;
  for (uint8_t i = 0; i < n; ++i) {
    tx_buf[tx_head] = static_cast<uint8_t>(bytes[i]);
    tx_head = static_cast<uint8_t>((tx_head + 1) & (kTxSize - 1));
  }
  UCSR0B |= _BV(UDRIE0);
}

// A free-running millisecond count from timer 0, for the TWI's time-outs and the
// dispatcher's held retune; read with interrupts off, it is two bytes.
volatile uint16_t ms_count;

void clock_init() {
  TCCR0A = _BV(WGM01);                                         // CTC
  TCCR0B = _BV(CS01) | _BV(CS00);                              // F_CPU / 64
  OCR0A = static_cast<uint8_t>(F_CPU / 64 / 1000 - 1);         // one compare a millisecond
  TIMSK0 = _BV(OCIE0A);
}

uint16_t now_ms() {
  uint16_t ms;
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) { ms = ms_count; }
  return ms;
}

uint16_t clock_ms(void*) { return now_ms(); }

// TWI master at 100 kHz, polled. Every wait is bounded: a missing tuner or a stuck
// bus makes the transfer fail instead of hanging the board. A byte takes 0.09 ms; a
// step gives up once more than this has passed on the millisecond count (2 to 3 ms).
constexpr uint16_t kTwiStepTimeoutMs = 2;
constexpr uint8_t kTunerWrite = static_cast<uint8_t>(radiomod::kTunerAddress << 1);
constexpr uint8_t kTunerRead = static_cast<uint8_t>(kTunerWrite | 1);
constexpr uint8_t kSda = _BV(PC4);
constexpr uint8_t kScl = _BV(PC5);

// The AVR's internal pull-ups stay off: the bus needs its pull-ups to the tuner's
// supply on the module, and the internal ones in parallel would ask the chip's SDA to
// sink more than its 500 uA.
void twi_init() {
  TWSR = 0;  // prescaler 1
  TWBR = static_cast<uint8_t>((F_CPU / 100000UL - 16) / 2);
  TWCR = _BV(TWEN);
}

// Waits up to the step time-out while the control register shows busy (TWINT clear,
// or TWSTO still set); false when time ran out.
bool twi_wait(uint8_t bit, bool until_set) {
  const uint16_t start = now_ms();
  while (((TWCR & bit) != 0) != until_set)
    if (static_cast<uint16_t>(now_ms() - start) > kTwiStepTimeoutMs) return false;
  return true;
}

// Starts one bus step and waits for it; false when it timed out or the status is not
// the one expected.
bool twi_step(uint8_t control, uint8_t expected) {
  TWCR = static_cast<uint8_t>(control | _BV(TWINT) | _BV(TWEN));
  return twi_wait(_BV(TWINT), true) && TW_STATUS == expected;
}

void twi_stop(bool ok) {
  TWCR = _BV(TWINT) | _BV(TWSTO) | _BV(TWEN);
  twi_wait(_BV(TWSTO), false);
  if (!ok) {
    // Resetting the unit frees it from whatever state the failed transfer left.
    TWCR = 0;
    twi_init();
  }
}

// Half a bus clock at 100 kHz. A line is pulled low by making its pin an output (the
// port bit is 0) and let go by making it an input again.
void bus_half_clock() { _delay_us(5); }
void pull_low(uint8_t line) { DDRC |= line; }
void let_go(uint8_t line) { DDRC &= static_cast<uint8_t>(~line); }

// A tuner left mid-byte (the AVR reset during a transfer) holds SDA low until it has
// clocked out its byte: nine clocks on SCL and a STOP free the bus (the I2C-bus
// manual's bus recovery, UM10204). The TWI gives the pins back to the port for it.
void bus_recover() {
  TWCR = 0;
  PORTC &= static_cast<uint8_t>(~(kSda | kScl));
  let_go(kSda | kScl);
  for (uint8_t i = 0; i < 9; ++i) {
    bus_half_clock();
    pull_low(kScl);
    bus_half_clock();
    let_go(kScl);
  }
  bus_half_clock();
  pull_low(kScl);
  pull_low(kSda);
  bus_half_clock();
  let_go(kScl);
  bus_half_clock();
  let_go(kSda);  // SDA rising while SCL is high: STOP
  bus_half_clock();
  twi_init();
}

bool try_write(const uint8_t* bytes) {
  bool ok = twi_step(_BV(TWSTA), TW_START);
  if (ok) {
    TWDR = kTunerWrite;
    ok = twi_step(0, TW_MT_SLA_ACK);
  }
  for (uint8_t i = 0; ok && i < radiomod::kTunerBytes; ++i) {
    TWDR = bytes[i];
    ok = twi_step(0, TW_MT_DATA_ACK);
  }
  twi_stop(ok);
  return ok;
}

bool try_read(uint8_t* bytes) {
  bool ok = twi_step(_BV(TWSTA), TW_START);
  if (ok) {
    TWDR = kTunerRead;
    ok = twi_step(0, TW_MR_SLA_ACK);
  }
  for (uint8_t i = 0; ok && i < radiomod::kTunerBytes; ++i) {
    const bool last = i + 1 == radiomod::kTunerBytes;  // the last byte is not acknowledged
    ok = twi_step(last ? 0 : _BV(TWEA), last ? TW_MR_DATA_NACK : TW_MR_DATA_ACK);
    bytes[i] = TWDR;
  }
  twi_stop(ok);
  return ok;
}

// A transfer that fails with SDA held low clears the bus and is tried once more.
bool sda_held_low() {
  TWCR = 0;
  let_go(kSda | kScl);
  bus_half_clock();
  const bool low = !(PINC & kSda);
  twi_init();
  return low;
}

bool tuner_write(void*, const uint8_t* bytes) {
  if (try_write(bytes)) return true;
  if (sda_held_low()) bus_recover();
  return try_write(bytes);
}

bool tuner_read(void*, uint8_t* bytes) {
  if (try_read(bytes)) return true;
  if (sda_held_low()) bus_recover();
  return try_read(bytes);
}

radiomod::Dispatcher dispatcher = {{nullptr, tuner_write, tuner_read, clock_ms}};
radiomod::LineAssembler<32> lines;

}  // namespace

ISR(TIMER0_COMPA_vect) { ms_count = static_cast<uint16_t>(ms_count + 1); }

ISR(USART_RX_vect) {
  const uint8_t byte = UDR0;
  const uint8_t next = static_cast<uint8_t>((rx_head + 1) & (kRxSize - 1));
  if (next == rx_tail) return;  // full: the byte is lost
  rx_buf[rx_head] = byte;
  rx_head = next;
}

ISR(USART_UDRE_vect) {
  if (tx_head == tx_tail) {
    UCSR0B &= static_cast<uint8_t>(~_BV(UDRIE0));
    return;
  }
  UDR0 = tx_buf[tx_tail];
  tx_tail = static_cast<uint8_t>((tx_tail + 1) & (kTxSize - 1));
}

int main() {
  uart_init();
  clock_init();
  twi_init();
  SMCR = 0;  // idle sleep: the UART, the TWI and timer 0 keep their clocks
  sei();
  dispatcher.boot();  // muted and in stand-by; a missing tuner answers later commands

  for (;;) {
    uint8_t byte = 0;
    bool got = false;
    sleep_until([&] { return (got = uart_get(&byte)) || dispatcher.due_in_ms() == 0; });
    dispatcher.poll();
    if (!got || !lines.push(byte) || lines.truncated) continue;  // overlong lines are dropped
    char reply[radiomod::kReplyCapacity];
    const size_t n = dispatcher.handle_line(lines.text, lines.length, reply);
    uart_send(reply, static_cast<uint8_t>(n));
  }
}
