// The module's firmware: an ATmega328P at 16 MHz (Arduino Uno or Nano) driving a
// TEA5767 on I2C, speaking the panel's line protocol at 9600 8N1 on USART0. Plain
// avr-libc; the protocol itself is module/'s, with the TWI bus as its tuner.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <util/twi.h>

#include "module/protocol.h"

#define BAUD 9600
#include <util/setbaud.h>

namespace {

// Ring buffers between the UART interrupts and the main loop; sizes are powers of two
// so the indexes wrap with a mask. A burst of requests waits in rx while replies drain.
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

void uart_put(uint8_t byte) {
  const uint8_t next = static_cast<uint8_t>((tx_head + 1) & (kTxSize - 1));
  sleep_until([next] { return next != tx_tail; });
  tx_buf[tx_head] = byte;
  tx_head = next;
  UCSR0B |= _BV(UDRIE0);
}

// TWI master at 100 kHz, polled. Every wait is bounded: a missing tuner or a stuck
// bus makes the transfer fail instead of hanging the board.
constexpr uint16_t kTwiWaitLoops = 20000;  // well over 1 ms per step at 16 MHz
constexpr uint8_t kTunerWrite = static_cast<uint8_t>(radiomod::kTunerAddress << 1);
constexpr uint8_t kTunerRead = static_cast<uint8_t>(kTunerWrite | 1);

void twi_init() {
  PORTC |= _BV(PC4) | _BV(PC5);  // weak pull-ups on SDA and SCL; modules bring stronger ones
  TWSR = 0;                      // prescaler 1
  TWBR = static_cast<uint8_t>((F_CPU / 100000UL - 16) / 2);
  TWCR = _BV(TWEN);
}

// Starts one bus step and waits for it; false when it timed out or the status is not
// the one expected.
bool twi_step(uint8_t control, uint8_t expected) {
  TWCR = static_cast<uint8_t>(control | _BV(TWINT) | _BV(TWEN));
  for (uint16_t n = 0; n < kTwiWaitLoops; ++n)
    if (TWCR & _BV(TWINT)) return TW_STATUS == expected;
  return false;
}

void twi_stop(bool ok) {
  TWCR = _BV(TWINT) | _BV(TWSTO) | _BV(TWEN);
  for (uint16_t n = 0; n < kTwiWaitLoops && (TWCR & _BV(TWSTO)); ++n) {
  }
  if (!ok) {
    // Resetting the unit frees it from whatever state the failed transfer left.
    TWCR = 0;
    twi_init();
  }
}

bool tuner_write(void*, const uint8_t* bytes) {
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

bool tuner_read(void*, uint8_t* bytes) {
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

radiomod::Dispatcher dispatcher = {{nullptr, tuner_write, tuner_read}, {}};
radiomod::LineAssembler<32> lines;

}  // namespace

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
  twi_init();
  SMCR = 0;  // idle sleep: the UART and the TWI keep their clocks
  sei();
  dispatcher.boot();  // muted until the panel writes; a missing tuner answers later commands

  for (;;) {
    uint8_t byte = 0;
    sleep_until([&byte] { return uart_get(&byte); });
    if (!lines.push(byte) || lines.truncated) continue;  // overlong lines are dropped
    char reply[radiomod::kReplyCapacity];
    const size_t n = dispatcher.handle_line(lines.text, lines.length, reply);
    for (size_t i = 0; i < n; ++i) uart_put(static_cast<uint8_t>(reply[i]));
  }
}
