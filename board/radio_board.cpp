// radio-board: the module's real firmware in simavr, its USART0 on a pseudo-terminal
// and a TEA5767 model on its TWI bus, so the panel can drive the whole board on one
// machine. Single-threaded: the AVR runs in this loop, and the pseudo-terminal is
// served between instructions and while the firmware sleeps.
#include <avr_ioport.h>
#include <avr_twi.h>
#include <avr_uart.h>
#include <avr_watchdog.h>
#include <sim_avr.h>
#include <sim_cycle_timers.h>
#include <sim_elf.h>
#include <sim_io.h>
#include <sim_time.h>

#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "avr_map.h"  // the MCU's addresses and bits, made from board/avr_map.in
#include "board/serial_line.h"
#include "board/tea5767.h"
#include "link/termios_speed.h"
#include "module/words.h"
#include "sim/text.h"
#include "sim/tool.h"

// The accessors of simavr's UART receive FIFO, whose type avr_uart.h declares.
DEFINE_FIFO(uint16_t, uart_fifo);

namespace {

// A tuner left mid-byte by a reset holds SDA for the rest of its byte.
constexpr int kStuckClocks = 7;
constexpr uint32_t kServiceCycles = 1600;  // serve the pty every 100 us of AVR time
// The receiver holds two bytes in its buffer and a third in its shift register; a
// further one is lost (a data overrun).
constexpr size_t kReceiverBytes = 3;
// An Uno's or Nano's low fuse 0xFF (crystal, SUT 11): every reset, the watchdog's too,
// holds the CPU for the time-out, 14 CK + 65 ms; power-on adds the crystal's 16K CK.
constexpr avr_cycle_count_t kResetHoldCycles = 14;
constexpr uint32_t kResetHoldUs = 65000;
constexpr avr_cycle_count_t kCrystalStartCycles = 16384;
// The boot section, at the end of the flash, for BOOTSZ 4 KiB, 2 KiB, 1 KiB and 512 B.
constexpr uint32_t kBootStarts[] = {kFlashEnd + 1 - 4096, kFlashEnd + 1 - 2048, kFlashEnd + 1 - 1024,
                                    kFlashEnd + 1 - 512};

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

struct Board {
  elf_firmware_t firmware;  // kept for the whole run, as the AVR it was loaded into
  avr_t* avr = nullptr;
  int master = -1;
  FILE* log = nullptr;
  sigset_t wait_mask;
  int64_t start_ns = 0;  // wall clock at AVR cycle 0

  avr_irq_t* uart_in = nullptr;
  avr_uart_t* uart = nullptr;
  SerialLine to_avr, to_host;  // the wire each way, as both ends' UARTs see it
  bool delivering = false;     // a timer waits for the next frame on to_avr
  // What the AVR's receiver holds beyond the one byte in simavr's UART, with the
  // framing error of each; and that of the byte in simavr's UART.
  std::deque<SerialLine::Received> held;
  bool head_framing_error = false;
  std::string from_avr;  // come off the wire for the pty, not yet written to it
  std::string rx_line, tx_line;
  uint64_t tx_line_us = 0;
  std::string slave;
  int opens = -1;  // inotify on the slave: every open of the port

  // The bootloader: where the reset starts, and whether the CPU is in it.
  uint32_t boot_start = 0;
  bool in_boot = false;
  bool reset_seen = false;   // simavr reset the AVR (the watchdog's reset among them)
  int resets_due = 0;        // the port was opened: a reset for each open, before the next instruction
  uint8_t reset_cause = 0;   // our reset's MCUSR flag, 0 for simavr's own
  uint8_t mcusr = kPorf;     // MCUSR as the chip keeps it across resets
  avr_cycle_count_t held_until = 0;
  avr_io_t reset_io;         // our part of every reset
  avr_watchdog_t* watchdog = nullptr;
  uint8_t wdp = 0;           // the watchdog's prescaler
  bool wdt_running = false;
  avr_cycle_count_t wdt_start = 0;  // where the watchdog's count started

  tea5767_t tuner;
  bool after_sla_w = false;  // the last TWI step was an address for writing
  // The bus wires, open drain with the pull-ups on the board: a line is low while the
  // AVR drives its pin low (an output with its port bit 0) or a device pulls it.
  bool sda_shorted = false;  // SDA tied low for good
  bool tuner_holds_sda = false;
  bool scl_line = true, sda_line = true;

  // The UART's and the TWI's own read handlers, which ours call first.
  struct Reader {
    avr_io_read_t c = nullptr;
    void* param = nullptr;
  } udr_reader, ucsr0a_reader, twsr_reader, twcr_reader, pinc_reader;
};

uint8_t read_through(avr_t* avr, avr_io_addr_t addr, const Board::Reader& r) {
  return r.c != nullptr ? r.c(avr, addr, r.param) : avr->data[addr];
}

// Puts our read handler in front of an io register's own (simavr refuses a second
// registration, so the slot is taken over directly).
void hook_read(avr_t* avr, avr_io_addr_t addr, avr_io_read_t hook, Board::Reader* keep, void* param) {
  auto& slot = avr->io[AVR_DATA_TO_IO(addr)].r;
  keep->c = slot.c;
  keep->param = slot.param;
  slot.c = hook;
  slot.param = param;
}

Board g_board;

uint64_t sim_us(const Board& b) { return b.avr->cycle * 1000000 / b.avr->frequency; }

// One log line: wall-clock ms, AVR time in us, the event and its text.
__attribute__((format(printf, 4, 5))) void log_at(Board& b, uint64_t us, const char* event,
                                                  const char* format, ...) {
  std::fprintf(b.log, "%lld %llu %s", static_cast<long long>(tool::now_ms()),
               static_cast<unsigned long long>(us), event);
  if (format != nullptr) {
    std::fputc(' ', b.log);
    va_list args;
    va_start(args, format);
    std::vfprintf(b.log, format, args);
    va_end(args);
  }
  std::fputc('\n', b.log);
  std::fflush(b.log);
}

void log_bytes_at(Board& b, uint64_t us, const char* event, const std::string& bytes) {
  std::vector<char> text(radiosim::escaped_capacity(bytes.size()));
  radiosim::escape_bytes(bytes.data(), bytes.size(), text.data(), text.size());
  log_at(b, us, event, "%s", text.data());
}

// The AVR's bit time in cycles, from UBRR0 and U2X0 as the firmware or the bootloader
// set them.
double avr_bit(const Board& b) {
  const unsigned ubrr = static_cast<unsigned>(b.avr->data[kUbrr0h] & 0x0f) << 8 | b.avr->data[kUbrr0l];
  return ((b.avr->data[kUcsr0a] & kU2x0) ? 8.0 : 16.0) * (ubrr + 1);
}

static_assert(SpeedCode(radiomod::kBaud) != B0, "the line's speed is one termios has");

// The bit time of whoever has the pty open, from its speed (the settings are shared
// with the master).
double host_bit(const Board& b) {
  termios t;
  unsigned baud = radiomod::kBaud;
  if (tcgetattr(b.master, &t) == 0) {
    for (const auto& s : TERMIOS_SPEEDS)
      if (cfgetospeed(&t) == s.code) baud = s.baud;
  }
  return static_cast<double>(b.avr->frequency) / baud;
}

size_t uart_holds(const Board& b) { return uart_fifo_get_read_size(&b.uart->input); }

// A byte into simavr's UART, RXC set at once: simavr would raise it a byte's time later
// (11 bits of it), slower than the wire brings bytes.
void to_uart(Board& b, uint8_t byte) {
  avr_raise_irq(b.uart_in, byte);
  avr_raise_interrupt(b.avr, &b.uart->rxc);
}

// A byte the AVR's receiver has sampled: into simavr's UART when that is empty (so it
// raises RXC at once, as the chip does), else behind it, up to the receiver's room.
void receive_byte(Board& b, const SerialLine::Received& r) {
  if (!(b.avr->data[kUcsr0b] & kRxen0)) return;
  if (uart_holds(b) + b.held.size() >= kReceiverBytes) return;
  b.rx_line += static_cast<char>(r.byte);
  if (r.byte == '\n') {
    log_bytes_at(b, sim_us(b), "RX", b.rx_line.substr(0, b.rx_line.size() - 1));
    b.rx_line.clear();
  }
  if (uart_holds(b) == 0) {
    b.head_framing_error = r.framing_error;
    to_uart(b, r.byte);
  } else {
    b.held.push_back(r);
  }
}

avr_cycle_count_t deliver(avr_t* avr, avr_cycle_count_t, void* param);

// Wakes the AVR when the receiver will have sampled the next frame on the wire.
void schedule_delivery(Board& b) {
  double due;
  if (b.delivering || !b.to_avr.next_due(avr_bit(b), &due)) return;
  b.delivering = true;
  const double now = static_cast<double>(b.avr->cycle);
  avr_cycle_timer_register(b.avr, due > now ? static_cast<avr_cycle_count_t>(due - now) + 1 : 1, deliver, &b);
}

avr_cycle_count_t deliver(avr_t* avr, avr_cycle_count_t, void* param) {
  Board& b = *static_cast<Board*>(param);
  b.delivering = false;
  SerialLine::Received r;
  while (b.to_avr.receive(static_cast<double>(avr->cycle), avr_bit(b), &r)) receive_byte(b, r);
  schedule_delivery(b);
  return 0;
}

// What the pty's reader has received by now, at its own speed, goes to the pty.
void flush_pty(Board& b) {
  SerialLine::Received r;
  while (b.to_host.receive(static_cast<double>(b.avr->cycle), host_bit(b), &r))
    b.from_avr += static_cast<char>(r.byte);
  while (!b.from_avr.empty()) {
    const ssize_t n = write(b.master, b.from_avr.data(), b.from_avr.size());
    if (n <= 0) return;  // full: the next service tries again
    b.from_avr.erase(0, static_cast<size_t>(n));
  }
}

// Every open of the port is a reset on a real board (DTR through a capacitor to
// RESET); inotify sees each one, however soon after the last close.
void watch_opens(Board& b) {
  if (b.opens < 0) return;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = read(b.opens, buf, sizeof buf)) > 0;)
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & IN_OPEN) ++b.resets_due;
      at += static_cast<ssize_t>(sizeof *e + e->len);
    }
}

avr_cycle_count_t wall_cycle(const Board& b);

void serve_pty(Board& b) {
  watch_opens(b);
  uint8_t buf[256];
  const double bit = host_bit(b);
  // Bytes go on the wire now in simulated time; in reset, where simulated time stands
  // still, at the wall clock's time.
  const avr_cycle_count_t now = b.avr->cycle < b.held_until ? std::max(b.avr->cycle, wall_cycle(b)) : b.avr->cycle;
  for (;;) {
    const ssize_t n = read(b.master, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) b.to_avr.send(static_cast<double>(now), buf[i], bit);
  }
  schedule_delivery(b);
  flush_pty(b);
}

void on_uart_out(avr_irq_t*, uint32_t value, void* param) {
  Board& b = *static_cast<Board*>(param);
  const char c = static_cast<char>(value & 0xff);
  if (b.tx_line.empty()) b.tx_line_us = sim_us(b);
  b.tx_line += c;
  b.to_host.send(static_cast<double>(b.avr->cycle), static_cast<uint8_t>(c), avr_bit(b));
  if (c == '\n') {
    // Logged at its line feed, stamped with the time of its first byte.
    log_bytes_at(b, b.tx_line_us, "TX", b.tx_line);
    b.tx_line.clear();
  }
}

// The chip's UART sets FE0 for the byte at the head of its buffer whose stop bit was
// low; simavr has no framing errors.
uint8_t on_ucsr0a_read(avr_t* avr, avr_io_addr_t addr, void* param) {
  Board& b = *static_cast<Board*>(param);
  const uint8_t v = read_through(avr, addr, b.ucsr0a_reader);
  return static_cast<uint8_t>(uart_holds(b) > 0 && b.head_framing_error ? v | kFe0 : v & ~kFe0);
}

void on_transfer(void* param, bool reading, const uint8_t* bytes, size_t count) {
  Board& b = *static_cast<Board*>(param);
  char text[160];
  tea5767_describe(reading, bytes, count, text, sizeof text);
  log_at(b, sim_us(b), "TWI", "%s", text);
}

// The wires' levels from the port registers and the devices; with the TWI enabled the
// pins are the TWI's, which simavr models by messages alone, so its lines read high.
void update_lines(Board& b) {
  const uint8_t ddr = b.avr->data[kDdrc], port = b.avr->data[kPortc];
  const bool twi = (b.avr->data[kTwcr] & kTwen) != 0;
  const bool scl = twi || !(ddr & kSclPin & ~port);
  const bool sda = (twi || !(ddr & kSdaPin & ~port)) && !b.sda_shorted && !b.tuner_holds_sda;
  if (scl == b.scl_line && sda == b.sda_line) return;
  b.scl_line = scl;
  b.sda_line = sda;
  log_at(b, sim_us(b), "LINES", "scl=%d sda=%d", scl ? 1 : 0, sda ? 1 : 0);
  avr_raise_irq(b.tuner.irq + TEA5767_IRQ_SCL, scl ? 1 : 0);
}

void on_port_write(avr_t*, avr_io_addr_t, uint8_t, void* param) { update_lines(*static_cast<Board*>(param)); }

void on_sda_low(avr_irq_t*, uint32_t value, void* param) {
  Board& b = *static_cast<Board*>(param);
  b.tuner_holds_sda = value != 0;
  update_lines(b);
}

uint8_t on_pinc_read(avr_t* avr, avr_io_addr_t addr, void* param) {
  Board& b = *static_cast<Board*>(param);
  const uint8_t v = read_through(avr, addr, b.pinc_reader);
  return static_cast<uint8_t>((v & ~(kSdaPin | kSclPin)) | (b.sda_line ? kSdaPin : 0) |
                              (b.scl_line ? kSclPin : 0));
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
  uint8_t v = read_through(avr, addr, b.twsr_reader);
  if (b.after_sla_w && (v & 0xf8) == 0x28) v = static_cast<uint8_t>((v & 0x07) | 0x18);
  return v;
}

// SDA held low (a shorted line, a tuner left mid-byte) never lets a step finish: the
// TWI waits for a free bus, TWINT stays 0.
uint8_t on_twcr_read(avr_t* avr, avr_io_addr_t addr, void* param) {
  Board& b = *static_cast<Board*>(param);
  const uint8_t v = read_through(avr, addr, b.twcr_reader);
  return b.sda_shorted || b.tuner_holds_sda ? static_cast<uint8_t>(v & ~kTwint) : v;
}

// The moment the firmware takes a line feed out of UDR0: where its own reply latency
// starts.
uint8_t on_udr_read(avr_t* avr, avr_io_addr_t addr, void* param) {
  Board& b = *static_cast<Board*>(param);
  const bool had = uart_holds(b) > 0;
  const uint8_t v = read_through(avr, addr, b.udr_reader);
  if (had && v == '\n') log_at(b, sim_us(b), "TAKEN", nullptr);
  // The next byte of the receiver's buffer moves up, as on the chip.
  if (had && uart_holds(b) == 0 && !b.held.empty()) {
    b.head_framing_error = b.held.front().framing_error;
    to_uart(b, b.held.front().byte);
    b.held.pop_front();
  }
  return v;
}

void on_twi_out(avr_irq_t*, uint32_t value, void* param) {
  Board& b = *static_cast<Board*>(param);
  avr_twi_msg_irq_t v;
  v.u.v = value;
  if (v.u.twi.msg & (TWI_COND_START | TWI_COND_ADDR)) b.after_sla_w = !(v.u.twi.addr & 1);
  if (v.u.twi.msg & (TWI_COND_WRITE | TWI_COND_READ | TWI_COND_STOP)) b.after_sla_w = false;
}

// The wall clock in AVR cycles since the start.
avr_cycle_count_t wall_cycle(const Board& b) {
  return static_cast<avr_cycle_count_t>(tool::now_ns() - b.start_ns) * b.avr->frequency / 1000000000ull;
}

// Waits until the wall clock reaches the AVR's cycle `until`, for the pty's bytes and
// the port's opens meanwhile, and serves them. The slack keeps the host's wake-ups to
// about one per millisecond.
void keep_to_wall(Board& b, avr_cycle_count_t until) {
  constexpr int64_t kSlackNs = 1000000;
  const int64_t due = b.start_ns + static_cast<int64_t>(until * 1000000000ull / b.avr->frequency);
  const int64_t wait = due - tool::now_ns();
  if (wait < kSlackNs) return;
  pollfd p[2] = {{b.master, POLLIN, 0}, {b.opens, POLLIN, 0}};
  const nfds_t n = b.opens >= 0 ? 2 : 1;
  timespec ts = {static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
  // With no one on the slave side the master reports a hang-up at once: wait for an
  // open alone.
  if (ppoll(p, n, &ts, &b.wait_mask) > 0 && (p[0].revents & POLLHUP) && !(p[0].revents & POLLIN) &&
      !(p[1].revents & POLLIN))
    ppoll(p + 1, n - 1, &ts, &b.wait_mask);
  serve_pty(b);
}

// While the firmware sleeps, simulated time keeps to the wall clock.
void board_sleep(avr_t* avr, avr_cycle_count_t how_long) { keep_to_wall(g_board, avr->cycle + how_long); }

// Called inside every avr_reset, simavr's watchdog's too; the rest of the reset waits for
// the main loop, once simavr is done with it.
void on_reset(avr_io_t*) { g_board.reset_seen = true; }

// After a reset: MCUSR's flag for it (simavr sets none but WDRF), the receiver empty,
// the CPU held for the reset time-out, then in the boot section (BOOTRST).
void after_reset(Board& b) {
  b.reset_seen = false;
  const uint8_t cause = b.reset_cause != 0 ? b.reset_cause : kWdrf;
  b.reset_cause = 0;
  b.mcusr = static_cast<uint8_t>(b.mcusr | cause);
  b.avr->data[kMcusr] = b.mcusr;
  uart_fifo_reset(&b.uart->input);
  b.held.clear();
  // What the reset cut short, without its line feed: received, and sent.
  if (!b.rx_line.empty()) log_bytes_at(b, sim_us(b), "CUT", b.rx_line);
  if (!b.tx_line.empty()) log_bytes_at(b, b.tx_line_us, "TX", b.tx_line);
  b.rx_line.clear();
  b.tx_line.clear();
  b.delivering = false;  // simavr's reset cancelled every cycle timer, ours too
  b.held_until = b.avr->cycle + kResetHoldCycles + avr_usec_to_cycles(b.avr, kResetHoldUs);
  b.to_avr.restart_receiver(static_cast<double>(b.held_until));
  b.in_boot = true;
  // A watchdog reset leaves the watchdog on (WDRF forces WDE), counting from the time-out's end.
  b.wdt_running = (b.avr->data[kWdtcsr] & (kWde | kWdie)) != 0 || cause == kWdrf;
  b.wdp = 0;
  b.wdt_start = b.held_until;
  log_at(b, sim_us(b), "RESET", "%s mcusr=0x%02x", cause == kExtrf ? "external" : "watchdog", b.mcusr);
}

// Software clears MCUSR's flags by writing 0 to them; only a reset sets them.
void on_mcusr_write(avr_t* avr, avr_io_addr_t addr, uint8_t v, void* param) {
  Board& b = *static_cast<Board*>(param);
  b.mcusr = static_cast<uint8_t>(b.mcusr & v);
  avr->data[addr] = b.mcusr;
}

// The watchdog's count runs from its last WDR, its enabling or the reset; a WDR
// restarts it. simavr's own ioctl is kept to be called after ours.
int (*g_watchdog_ioctl)(avr_io_t*, uint32_t, void*) = nullptr;

int on_watchdog_ioctl(avr_io_t* io, uint32_t ctl, void* param) {
  if (ctl == AVR_IOCTL_WATCHDOG_RESET) g_board.wdt_start = g_board.avr->cycle;
  return g_watchdog_ioctl(io, ctl, param);
}

// simavr keeps the watchdog's old period when the prescaler changes while it runs
// (optiboot's 16 ms "start the application now" would last its whole second). On the
// chip the count goes on from its last reset and times out when it reaches the new
// period, at once if it already has (why the data sheet asks for a WDR before a change):
// the watchdog is re-armed for that moment.
void on_wdtcsr_write(avr_t* avr, avr_io_addr_t addr, uint8_t, void* param) {
  Board& b = *static_cast<Board*>(param);
  const uint8_t v = avr->data[addr];
  const uint8_t wdp = static_cast<uint8_t>((v & 0x07) | ((v >> 2) & 0x08));  // WDP3 is bit 5
  const bool running = (v & (kWde | kWdie)) != 0;
  if (running && !b.wdt_running) {
    b.wdt_start = avr->cycle;
  } else if (running && wdp != b.wdp) {
    const avr_cycle_count_t period = avr_usec_to_cycles(avr, 16000u << wdp);  // 2048 << WDP at 128 kHz
    const avr_cycle_count_t due = std::max(b.wdt_start + period, avr->cycle + 1);
    b.watchdog->cycle_count = due - avr->cycle;
    g_watchdog_ioctl(&b.watchdog->io, AVR_IOCTL_WATCHDOG_RESET, nullptr);  // arms it that far ahead
    b.watchdog->cycle_count = period;
  }
  b.wdt_running = running;
  b.wdp = wdp;
}

// Loads an Intel hex file into flash; *low is the lowest address written. False after
// the message.
bool load_hex(const std::string& path, avr_t* avr, uint32_t* low) {
  std::ifstream in(path);
  if (!in) return tool::fail(program_invocation_short_name, "cannot read %s", path.c_str()) == 0;
  uint32_t base = 0;
  *low = UINT32_MAX;
  int line_no = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_no;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    std::vector<uint8_t> rec;
    bool ok = line[0] == ':' && line.size() % 2 == 1 && line.size() >= 11;
    for (size_t i = 1; ok && i + 1 < line.size(); i += 2) {
      char* end = nullptr;
      const std::string two = line.substr(i, 2);
      rec.push_back(static_cast<uint8_t>(std::strtoul(two.c_str(), &end, 16)));
      ok = *end == '\0' && std::isxdigit(static_cast<unsigned char>(two[0]));
    }
    uint8_t sum = 0;
    for (uint8_t v : rec) sum = static_cast<uint8_t>(sum + v);
    if (!ok || rec.size() != rec[0] + 5u || sum != 0) {
      std::fprintf(stderr, "%s: %s:%d: not an Intel hex record\n", program_invocation_short_name, path.c_str(), line_no);
      return false;
    }
    const uint32_t addr = static_cast<uint32_t>(rec[1] << 8 | rec[2]);
    const uint8_t* data = rec.data() + 4;
    switch (rec[3]) {
      case 0x00:
        if (base + addr + rec[0] > avr->flashend + 1) {
          std::fprintf(stderr, "%s: %s: runs past the end of flash (0x%x)\n", program_invocation_short_name, path.c_str(),
                       avr->flashend);
          return false;
        }
        std::memcpy(avr->flash + base + addr, data, rec[0]);
        if (rec[0] > 0 && base + addr < *low) *low = base + addr;
        break;
      case 0x01:
        return *low != UINT32_MAX || tool::fail(program_invocation_short_name, "%s holds no data", path.c_str()) == 0;
      case 0x02: base = static_cast<uint32_t>(data[0] << 8 | data[1]) << 4; break;
      case 0x04: base = static_cast<uint32_t>(data[0] << 8 | data[1]) << 16; break;
      default: break;  // 03 and 05, start addresses, mean nothing to an AVR (simavr rejects 03)
    }
  }
  std::fprintf(stderr, "%s: %s: no end record\n", program_invocation_short_name, path.c_str());
  return false;
}

void quiet_logger(avr_t*, const int level, const char* format, va_list ap) {
  if (level <= LOG_ERROR) std::vfprintf(stderr, format, ap);
}

void usage(FILE* out) {
  // Named as it was started: installed, it is tolvenar-board.
  std::fprintf(out, "usage: %s [options] [FIRMWARE.elf|FIRMWARE.hex]\n", program_invocation_short_name);
  std::fputs(
      "  --bootloader FILE    an Arduino as it comes: the bootloader FILE (Intel hex) in its\n"
      "                       boot section, run at every reset; a reset at every open of the port\n"
      "  --link PATH          also create symlink PATH to the pseudo-terminal\n"
      "  --log FILE           log to FILE (default: stderr)\n"
      "  --no-tuner           leave the I2C bus without a tuner\n"
      "  --stuck-bus          start with the tuner mid-byte, holding SDA low until clocked out\n"
      "  --sda-shorted        hold SDA low for good: no I2C step ever finishes\n",
      out);
}

// The firmware beside this program: build/firmware/ in a build, lib/tolvenar/firmware/
// once installed.
std::string default_firmware() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "firmware/firmware.elf";
  std::string dir(self, static_cast<size_t>(n));
  dir.erase(dir.rfind('/'));
  for (const char* rel : {"/firmware/firmware.elf", "/../lib/tolvenar/firmware/firmware.elf"}) {
    const std::string path = dir + rel;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return dir + "/firmware/firmware.elf";
}

}  // namespace

int main(int argc, char** argv) {
  enum { kBootloader = 1000, kLink, kLog, kNoTuner, kStuckBus, kSdaShorted, kHelp };
  static const option kLong[] = {
      {"bootloader", required_argument, nullptr, kBootloader},
      {"link", required_argument, nullptr, kLink},
      {"log", required_argument, nullptr, kLog},
      {"no-tuner", no_argument, nullptr, kNoTuner},
      {"stuck-bus", no_argument, nullptr, kStuckBus},
      {"sda-shorted", no_argument, nullptr, kSdaShorted},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  std::string bootloader, link, log_path;
  bool with_tuner = true;
  bool stuck_bus = false;
  bool sda_shorted = false;
  for (int c; (c = getopt_long(argc, argv, "", kLong, nullptr)) != -1;) {
    switch (c) {
      case kBootloader: bootloader = optarg; break;
      case kLink: link = optarg; break;
      case kLog: log_path = optarg; break;
      case kNoTuner: with_tuner = false; break;
      case kStuckBus: stuck_bus = true; break;
      case kSdaShorted: sda_shorted = true; break;
      case kHelp: usage(stdout); return 0;
      default: usage(stderr); return 2;
    }
  }
  if (argc - optind > 1) {
    std::fprintf(stderr, "%s: unexpected argument: %s\n", program_invocation_short_name, argv[optind + 1]);
    usage(stderr);
    return 2;
  }
  const std::string firmware = optind < argc ? argv[optind] : default_firmware();

  Board& b = g_board;
  b.log = stderr;
  if (!log_path.empty() && (b.log = std::fopen(log_path.c_str(), "w")) == nullptr)
    return tool::fail(program_invocation_short_name, "cannot write log %s", log_path.c_str());

  avr_global_logger_set(quiet_logger);
  elf_firmware_t& f = b.firmware;
  std::memset(&f, 0, sizeof f);
  const bool hex = firmware.size() > 4 && firmware.compare(firmware.size() - 4, 4, ".hex") == 0;
  if (!hex && (access(firmware.c_str(), R_OK) != 0 || elf_read_firmware(firmware.c_str(), &f) != 0))
    return tool::fail(program_invocation_short_name, "cannot load firmware %s", firmware.c_str());
  // The firmware carries no .mmcu section: it is built for one board, named by the build.
  if (f.mmcu[0] == '\0') std::strcpy(f.mmcu, TOLVENAR_FIRMWARE_MCU);
  if (f.frequency == 0) f.frequency = TOLVENAR_FIRMWARE_F_CPU;
  b.avr = avr_make_mcu_by_name(f.mmcu);
  if (b.avr == nullptr) {
    std::fprintf(stderr, "%s: unknown AVR %s\n", program_invocation_short_name, f.mmcu);
    return 1;
  }
  avr_init(b.avr);
  uint32_t low = 0;
  if (hex) {
    b.avr->frequency = f.frequency;
    if (!load_hex(firmware, b.avr, &low)) return 1;
    b.avr->codeend = b.avr->flashend;
  } else {
    avr_load_firmware(b.avr, &f);
  }
  if (!bootloader.empty()) {
    if (!load_hex(bootloader, b.avr, &low)) return 1;
    if (std::find(std::begin(kBootStarts), std::end(kBootStarts), low) == std::end(kBootStarts)) {
      std::fprintf(stderr, "%s: %s starts at 0x%x, not where a boot section does (0x7000, 0x7800, "
                   "0x7c00, 0x7e00)\n", program_invocation_short_name, bootloader.c_str(), low);
      return 1;
    }
    // BOOTRST: every reset starts the bootloader; what it writes to flash stays.
    b.boot_start = low;
    b.avr->reset_pc = b.avr->pc = low;
    b.avr->codeend = b.avr->flashend;
  }
  for (avr_io_t* io = b.avr->io_port; io != nullptr; io = io->next) {
    if (std::strcmp(io->kind, "uart") == 0) b.uart = reinterpret_cast<avr_uart_t*>(io);
    if (std::strcmp(io->kind, "watchdog") == 0) b.watchdog = reinterpret_cast<avr_watchdog_t*>(io);
  }
  if (b.uart == nullptr || b.watchdog == nullptr) {
    std::fprintf(stderr, "%s: %s has no UART or no watchdog\n", program_invocation_short_name, f.mmcu);
    return 1;
  }
  g_watchdog_ioctl = b.watchdog->io.ioctl;
  b.watchdog->io.ioctl = on_watchdog_ioctl;
  b.reset_io.kind = "board-reset";
  b.reset_io.reset = on_reset;
  avr_register_io(b.avr, &b.reset_io);

  std::string slave;
  if (tool::open_pty(program_invocation_short_name, &b.master, &slave) != 0) return 1;
  // Raw, as a USB serial adapter is; the settings stay with the master. The slave is not
  // kept open: the panel refuses a port another process has open.
  const int slave_fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t;
  if (slave_fd < 0 || tcgetattr(slave_fd, &t) != 0)
    return tool::fail(program_invocation_short_name, "cannot set up %s", slave.c_str());
  cfmakeraw(&t);
  cfsetspeed(&t, SpeedCode(radiomod::kBaud));
  tcsetattr(slave_fd, TCSANOW, &t);
  close(slave_fd);

  if (tool::place_link(program_invocation_short_name, link, slave) != 0) return 1;
  b.slave = slave;
  if (!bootloader.empty()) {
    b.opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The closes too: an open, a close and an open are three events, never merged.
    if (b.opens < 0 || inotify_add_watch(b.opens, slave.c_str(), IN_OPEN | IN_CLOSE) < 0)
      return tool::fail(program_invocation_short_name, "cannot watch %s for opens", slave.c_str());
  }

  // The UART: no polling sleep (the firmware sleeps itself) and no stdout echo.
  uint32_t flags = 0;
  avr_ioctl(b.avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
  flags &= ~static_cast<uint32_t>(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
  avr_ioctl(b.avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  b.uart_in = avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
  avr_irq_register_notify(avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                          on_uart_out, &b);
  hook_read(b.avr, kUcsr0a, on_ucsr0a_read, &b.ucsr0a_reader, &b);
  avr_register_io_write(b.avr, kMcusr, on_mcusr_write, &b);
  avr_register_io_write(b.avr, kWdtcsr, on_wdtcsr_write, &b);

  avr_register_io_write(b.avr, kTwcr, on_twcr_write, &b);
  avr_register_io_write(b.avr, kDdrc, on_port_write, &b);
  avr_register_io_write(b.avr, kPortc, on_port_write, &b);
  hook_read(b.avr, kTwsr, on_twsr_read, &b.twsr_reader, &b);
  hook_read(b.avr, kUdr0, on_udr_read, &b.udr_reader, &b);
  hook_read(b.avr, kTwcr, on_twcr_read, &b.twcr_reader, &b);
  hook_read(b.avr, kPinc, on_pinc_read, &b.pinc_reader, &b);
  avr_irq_register_notify(avr_io_getirq(b.avr, AVR_IOCTL_TWI_GETIRQ(0), TWI_IRQ_OUTPUT), on_twi_out,
                          &b);
  // The part exists either way (the wires talk to it); only an attached one is on the bus.
  tea5767_init(b.avr, &b.tuner);
  b.tuner.on_transfer = on_transfer;
  b.tuner.param = &b;
  avr_irq_register_notify(b.tuner.irq + TEA5767_IRQ_SDA_LOW, on_sda_low, &b);
  if (with_tuner) {
    tea5767_attach(b.avr, &b.tuner, AVR_IOCTL_TWI_GETIRQ(0));
    if (stuck_bus) tea5767_stick(&b.tuner, kStuckClocks);
  }
  b.sda_shorted = sda_shorted;
  update_lines(b);

  b.wait_mask = tool::catch_stop_signals(on_signal);

  std::printf("%s\n", slave.c_str());
  std::fflush(stdout);
  log_at(b, sim_us(b), "START", "%s%s%s%s%s%s", firmware.c_str(), with_tuner ? "" : " (no tuner)",
         stuck_bus ? " (stuck bus)" : "", sda_shorted ? " (SDA shorted)" : "",
         bootloader.empty() ? "" : " bootloader ", bootloader.c_str());

  b.avr->sleep = board_sleep;
  b.start_ns = tool::now_ns();
  if (!bootloader.empty()) {
    // Power-on: PORF, the reset time-out, then the bootloader.
    b.held_until = kCrystalStartCycles + kResetHoldCycles + avr_usec_to_cycles(b.avr, kResetHoldUs);
    b.in_boot = true;
    log_at(b, 0, "RESET", "power mcusr=0x%02x", b.mcusr);
  }
  avr_cycle_count_t next_service = 0;
  int state = cpu_Running;
  while (!g_stop && state != cpu_Done && state != cpu_Crashed) {
    for (; b.resets_due > 0; --b.resets_due) {
      b.reset_cause = kExtrf;
      avr_reset(b.avr);
      after_reset(b);
    }
    if (b.reset_seen) after_reset(b);
    if (b.avr->cycle < b.held_until) {
      // In reset: no instruction runs, the wall clock catches up.
      keep_to_wall(b, b.held_until);
      if (wall_cycle(b) + avr_usec_to_cycles(b.avr, 1000) >= b.held_until) {
        // The chip's clocks stop in reset: what simavr's reset armed (the watchdog that
        // a watchdog reset leaves on) counts from the end of the time-out.
        const avr_cycle_count_t held = b.held_until - b.avr->cycle;
        for (avr_cycle_timer_slot_p s = b.avr->cycle_timers.timer; s != nullptr; s = s->next) s->when += held;
        b.avr->cycle = b.held_until;
        schedule_delivery(b);
      }
      continue;
    }
    state = avr_run(b.avr);
    if (b.in_boot && b.avr->pc < b.boot_start) {
      b.in_boot = false;
      log_at(b, sim_us(b), "APP", nullptr);
    }
    if (b.avr->cycle >= next_service) {
      serve_pty(b);
      keep_to_wall(b, b.avr->cycle);  // a bootloader busy-waits: the CPU keeps to the wall too
      next_service = b.avr->cycle + kServiceCycles;
    }
  }
  if (state == cpu_Crashed) log_at(b, sim_us(b), "CRASH", nullptr);
  log_at(b, sim_us(b), "STOP", nullptr);
  tool::remove_link(link, slave);
  if (b.log != stderr) std::fclose(b.log);
  return state == cpu_Crashed ? 1 : 0;
}
