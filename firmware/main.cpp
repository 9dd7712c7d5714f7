// The module's firmware: an ATmega328P (Arduino Uno or Nano; target.cmake names the MCU
// and its clock) driving a TEA5767 or an RDA5807M on I2C, speaking the panel's line protocol on USART0 at
// the line's speed (module/words.h). Plain avr-libc; the protocol itself is module/'s,
// with the TWI bus as its tuner.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <util/atomic.h>
#include <util/delay.h>
#include <util/twi.h>

#include "module/protocol.h"
#include "module/rda5807.h"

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
  TCCR0A = _BV(WGM01);                                  // CTC
  TCCR0B = _BV(CS01) | _BV(CS00);                       // F_CPU / 64
  OCR0A = static_cast<uint8_t>(F_CPU / 64 / 1000 - 1);  // one compare a millisecond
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

// A start, or a repeated start within a transfer, and the chip's address.
bool twi_address(uint8_t address_rw, uint8_t start_status) {
  if (!twi_step(_BV(TWSTA), start_status)) return false;
  TWDR = address_rw;
  return twi_step(0, (address_rw & 1) ? TW_MR_SLA_ACK : TW_MT_SLA_ACK);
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

// One transfer with the chip at a 7-bit address: out_n bytes written, then (after a
// repeated start when both) in_n bytes read, the last not acknowledged. With neither,
// the address alone: whether a chip acknowledges it.
bool twi_transfer(uint8_t address, const uint8_t* out, uint8_t out_n, uint8_t* in, uint8_t in_n) {
  const uint8_t sla = static_cast<uint8_t>(address << 1);
  bool ok = true;
  uint8_t start = TW_START;
  if (out_n > 0 || in_n == 0) {
    ok = twi_address(sla, start);
    for (uint8_t i = 0; ok && i < out_n; ++i) {
      TWDR = out[i];
      ok = twi_step(0, TW_MT_DATA_ACK);
    }
    start = TW_REP_START;
  }
  if (ok && in_n > 0) ok = twi_address(static_cast<uint8_t>(sla | 1), start);
  for (uint8_t i = 0; ok && i < in_n; ++i) {
    const bool last = i + 1 == in_n;
    ok = twi_step(last ? 0 : _BV(TWEA), last ? TW_MR_DATA_NACK : TW_MR_DATA_ACK);
    in[i] = TWDR;
  }
  twi_stop(ok);
  return ok;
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

// A transfer that fails with SDA held low clears the bus and is tried once more.
bool sda_held_low() {
  TWCR = 0;
  let_go(kSda | kScl);
  bus_half_clock();
  const bool low = !(PINC & kSda);
  twi_init();
  return low;
}

bool transfer(uint8_t address, const uint8_t* out, uint8_t out_n, uint8_t* in, uint8_t in_n) {
  if (twi_transfer(address, out, out_n, in, in_n)) return true;
  if (sda_held_low()) bus_recover();
  return twi_transfer(address, out, out_n, in, in_n);
}

// The chip on the bus, found before anything is written to it. The transfers carry the
// TEA5767's bytes whichever it is: an RDA5807M is driven from them (module/rda5807.h).
radiomod::TunerKind chip_kind = radiomod::TunerKind::kNone;
uint8_t image[radiomod::kTunerBytes];  // the write bytes last asked for

// The RDA5807M's side: register 0x04 as last written, the channel of the last tune since
// it woke (kNotTuned: none), and since when its crystal starts up.
constexpr uint16_t kNotTuned = 0xffff;
constexpr uint8_t kRegsBytes = 2 * radiomod::kRdaWrittenCount;
uint8_t rda_reg04[2];
uint16_t rda_tuned = kNotTuned;
uint16_t rda_powered_at;
bool rda_starting;  // within kRdaPowerUpMs of its first power-up: no tune yet

// Writes what changed of the image: register 0x02 always (mute, mono, stand-by), 0x03
// with TUNE only for a channel other than the one it is on, 0x04 when it changed. While
// the crystal starts up the chip stays powered and silent, and its tune waits for the
// main loop.
bool rda_write() {
  uint8_t regs[kRegsBytes];
  radiomod::rda_registers(image, regs);
  const bool awake = regs[1] & radiomod::kRdaEnable;
  if (!awake) rda_tuned = kNotTuned;  // it tunes again when it wakes
  if (rda_starting) {
    regs[0] = 0;
    regs[1] = radiomod::kRdaEnable;
  }
  const uint16_t channel = static_cast<uint16_t>((regs[2] << 8 | regs[3]) >> radiomod::kRdaChanShift);
  const bool tune = awake && !rda_starting && channel != rda_tuned;
  const bool all = tune || regs[4] != rda_reg04[0] || regs[5] != rda_reg04[1];
  if (tune) regs[3] = static_cast<uint8_t>(regs[3] | radiomod::kRdaTune);
  if (!transfer(radiomod::kRdaSequentialAddress, regs, all ? kRegsBytes : 2, nullptr, 0)) return false;
  rda_reg04[0] = regs[4];
  rda_reg04[1] = regs[5];
  if (tune) rda_tuned = channel;
  return true;
}

bool rda_read(uint8_t* bytes) {
  uint8_t status[2 * radiomod::kRdaReadCount];
  if (!transfer(radiomod::kRdaSequentialAddress, nullptr, 0, status, sizeof status)) return false;
  radiomod::rda_read_bytes(image, status, rda_tuned != kNotTuned, bytes);
  return true;
}

bool tea_write() { return transfer(radiomod::kTunerAddress, image, radiomod::kTunerBytes, nullptr, 0); }

bool tea_read(uint8_t* bytes) {
  return transfer(radiomod::kTunerAddress, nullptr, 0, bytes, radiomod::kTunerBytes);
}

// Looks for a chip: the RDA5807 family at its indexed address first (an RDA5807M that
// also answers at 0x60 is then driven natively), then a TEA5767 at 0x60; each an
// address alone, then a read that identifies it. Nothing is written to a chip before.
radiomod::TunerKind find_chip() {
  uint8_t bytes[radiomod::kTunerBytes];
  const uint8_t reg = radiomod::kRdaChipIdRegister;
  if (twi_transfer(radiomod::kRdaIndexedAddress, nullptr, 0, nullptr, 0) &&
      twi_transfer(radiomod::kRdaIndexedAddress, &reg, 1, bytes, 2) && radiomod::rda_chip_id(bytes))
    return radiomod::TunerKind::kRda5807m;
  if (twi_transfer(radiomod::kTunerAddress, nullptr, 0, nullptr, 0) &&
      twi_transfer(radiomod::kTunerAddress, nullptr, 0, bytes, radiomod::kTunerBytes) &&
      radiomod::tea5767_read_plausible(bytes))
    return radiomod::TunerKind::kTea5767;
  return radiomod::TunerKind::kNone;
}

bool write_chip() {
  const bool ok = chip_kind == radiomod::TunerKind::kRda5807m ? rda_write() : tea_write();
  if (!ok) chip_kind = radiomod::TunerKind::kNone;  // looked for again on the next command
  return ok;
}

// The chip, looked for when none is known; one just found is given the image at once.
bool have_chip() {
  if (chip_kind != radiomod::TunerKind::kNone) return true;
  radiomod::TunerKind found = find_chip();
  if (found == radiomod::TunerKind::kNone && sda_held_low()) {
    bus_recover();
    found = find_chip();
  }
  if (found == radiomod::TunerKind::kNone) return false;
  chip_kind = found;
  if (found == radiomod::TunerKind::kRda5807m) {
    rda_tuned = kNotTuned;
    rda_reg04[0] = 0xff;  // not a value it takes: written with the first write
    rda_starting = true;
    rda_powered_at = now_ms();
  }
  return write_chip();
}

bool tuner_write(void*, const uint8_t* bytes) {
  for (uint8_t i = 0; i < radiomod::kTunerBytes; ++i) image[i] = bytes[i];
  if (chip_kind == radiomod::TunerKind::kNone) return have_chip();
  return write_chip();
}

bool tuner_read(void*, uint8_t* bytes) {
  if (!have_chip()) return false;
  const bool ok = chip_kind == radiomod::TunerKind::kRda5807m ? rda_read(bytes) : tea_read(bytes);
  if (!ok) chip_kind = radiomod::TunerKind::kNone;
  return ok;
}

radiomod::TunerKind tuner_kind(void*) { return have_chip() ? chip_kind : radiomod::TunerKind::kNone; }

// True once the RDA5807M's crystal has had its start-up time and the image waits for it.
bool rda_started() {
  return rda_starting && chip_kind == radiomod::TunerKind::kRda5807m &&
         static_cast<uint16_t>(now_ms() - rda_powered_at) >= radiomod::kRdaPowerUpMs;
}

radiomod::Dispatcher dispatcher = {{nullptr, tuner_write, tuner_read, clock_ms, tuner_kind}};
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
  dispatcher.boot();  // muted and in stand-by; a tuner missing now is looked for on later commands

  for (;;) {
    uint8_t byte = 0;
    bool got = false;
    sleep_until([&] { return (got = uart_get(&byte)) || dispatcher.due_in_ms() == 0 || rda_started(); });
    dispatcher.poll();
    if (rda_started()) {
      rda_starting = false;
      write_chip();  // the image takes effect: the tune, or stand-by
    }
    if (!got || !lines.push(byte)) continue;  // a line too long for lines is dropped whole
    char reply[radiomod::kReplyCapacity];
    const size_t n = dispatcher.handle_line(lines.text, lines.length, reply);
    uart_send(reply, static_cast<uint8_t>(n));
  }
}
