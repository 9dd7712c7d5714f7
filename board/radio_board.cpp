// radio-board: the module's real firmware in simavr, its USART0 on a pseudo-terminal
// and a TEA5767 model on its TWI bus, so the panel can drive the whole board on one
// machine. Single-threaded: the AVR runs in this loop, and the pseudo-terminal is
// served between instructions and while the firmware sleeps.
#include <avr_ioport.h>
#include <avr_twi.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_cycle_timers.h>
#include <sim_elf.h>
#include <sim_io.h>

#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "board/tea5767.h"
#include "sim/text.h"
#include "sim/tool.h"

namespace {

constexpr const char* kProgram = "radio-board";
constexpr avr_io_addr_t kTwcr = 0xbc;  // ATmega328P data addresses
constexpr avr_io_addr_t kTwsr = 0xb9;
constexpr avr_io_addr_t kUdr0 = 0xc6;
constexpr avr_io_addr_t kPinc = 0x26;
constexpr avr_io_addr_t kDdrc = 0x27;
constexpr avr_io_addr_t kPortc = 0x28;
constexpr uint8_t kTwint = 0x80;
constexpr uint8_t kTwen = 0x04;
constexpr uint8_t kSdaPin = 1 << 4;  // PC4
constexpr uint8_t kSclPin = 1 << 5;  // PC5
// A tuner left mid-byte by a reset holds SDA for the rest of its byte.
constexpr int kStuckClocks = 7;
constexpr uint32_t kServiceCycles = 1600;  // serve the pty every 100 us of AVR time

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
  bool xon = true;
  bool feeding = false;  // a timer is taking to_avr into the UART
  avr_cycle_count_t frame_cycles = 0;
  std::deque<uint8_t> to_avr;  // came from the pty, not yet taken by the UART
  std::string from_avr;        // sent by the AVR, not yet written to the pty
  std::string rx_line, tx_line;
  uint64_t tx_line_us = 0;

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
  } udr_reader, twsr_reader, twcr_reader, pinc_reader;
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

// Bytes from the pty reach the UART one frame apart (10 bits at 9600 baud), as they
// would down the wire, so the log's times are the bytes' times on the line.
avr_cycle_count_t feed_byte(avr_t*, avr_cycle_count_t when, void* param) {
  Board& b = *static_cast<Board*>(param);
  if (b.to_avr.empty()) {
    b.feeding = false;
    return 0;
  }
  if (b.xon) {
    const uint8_t byte = b.to_avr.front();
    b.to_avr.pop_front();
    b.rx_line += static_cast<char>(byte);
    if (byte == '\n') {
      log_bytes_at(b, sim_us(b), "RX", b.rx_line.substr(0, b.rx_line.size() - 1));
      b.rx_line.clear();
    }
    avr_raise_irq(b.uart_in, byte);
  }
  return when + b.frame_cycles;
}

void feed_avr(Board& b) {
  if (b.feeding || b.to_avr.empty()) return;
  b.feeding = true;
  avr_cycle_timer_register(b.avr, b.frame_cycles, feed_byte, &b);
}

void flush_pty(Board& b) {
  while (!b.from_avr.empty()) {
    const ssize_t n = write(b.master, b.from_avr.data(), b.from_avr.size());
    if (n <= 0) return;  // full: the next service tries again
    b.from_avr.erase(0, static_cast<size_t>(n));
  }
}

void serve_pty(Board& b) {
  uint8_t buf[256];
  for (;;) {
    const ssize_t n = read(b.master, buf, sizeof buf);
    if (n <= 0) break;
    b.to_avr.insert(b.to_avr.end(), buf, buf + n);
  }
  feed_avr(b);
  flush_pty(b);
}

void on_uart_out(avr_irq_t*, uint32_t value, void* param) {
  Board& b = *static_cast<Board*>(param);
  const char c = static_cast<char>(value & 0xff);
  if (b.tx_line.empty()) b.tx_line_us = sim_us(b);
  b.tx_line += c;
  b.from_avr += c;
  if (c == '\n') {
    // Logged at its line feed, stamped with the time of its first byte.
    log_bytes_at(b, b.tx_line_us, "TX", b.tx_line);
    b.tx_line.clear();
  }
  flush_pty(b);
}

void on_xon(avr_irq_t*, uint32_t, void* param) { static_cast<Board*>(param)->xon = true; }

void on_xoff(avr_irq_t*, uint32_t, void* param) { static_cast<Board*>(param)->xon = false; }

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
  const uint8_t v = read_through(avr, addr, b.udr_reader);
  if (v == '\n') log_at(b, sim_us(b), "TAKEN", nullptr);
  return v;
}

void on_twi_out(avr_irq_t*, uint32_t value, void* param) {
  Board& b = *static_cast<Board*>(param);
  avr_twi_msg_irq_t v;
  v.u.v = value;
  if (v.u.twi.msg & (TWI_COND_START | TWI_COND_ADDR)) b.after_sla_w = !(v.u.twi.addr & 1);
  if (v.u.twi.msg & (TWI_COND_WRITE | TWI_COND_READ | TWI_COND_STOP)) b.after_sla_w = false;
}

// While the firmware sleeps, simulated time keeps to the wall clock: once the AVR is a
// little ahead, wait for the pty until the wall clock has caught up, and serve it. The
// slack keeps the host's wake-ups to about one per millisecond.
void board_sleep(avr_t* avr, avr_cycle_count_t how_long) {
  constexpr int64_t kSlackNs = 1000000;
  Board& b = g_board;
  const int64_t due = b.start_ns + static_cast<int64_t>((avr->cycle + how_long) * 1000000000ull /
                                                        avr->frequency);
  const int64_t wait = due - tool::now_ns();
  if (wait < kSlackNs) return;
  pollfd p = {b.master, POLLIN, 0};
  timespec ts = {static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
  // With no one on the slave side the master reports a hang-up at once: sleep the wait out.
  if (ppoll(&p, 1, &ts, &b.wait_mask) > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN))
    ppoll(nullptr, 0, &ts, &b.wait_mask);
  serve_pty(b);
}

void quiet_logger(avr_t*, const int level, const char* format, va_list ap) {
  if (level <= LOG_ERROR) std::vfprintf(stderr, format, ap);
}

void usage(FILE* out) {
  std::fputs(
      "usage: radio-board [options] [FIRMWARE.elf]\n"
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
  enum { kLink = 1000, kLog, kNoTuner, kStuckBus, kSdaShorted, kHelp };
  static const option kLong[] = {
      {"link", required_argument, nullptr, kLink},
      {"log", required_argument, nullptr, kLog},
      {"no-tuner", no_argument, nullptr, kNoTuner},
      {"stuck-bus", no_argument, nullptr, kStuckBus},
      {"sda-shorted", no_argument, nullptr, kSdaShorted},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  std::string link, log_path;
  bool with_tuner = true;
  bool stuck_bus = false;
  bool sda_shorted = false;
  for (int c; (c = getopt_long(argc, argv, "", kLong, nullptr)) != -1;) {
    switch (c) {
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
    std::fprintf(stderr, "%s: unexpected argument: %s\n", kProgram, argv[optind + 1]);
    usage(stderr);
    return 2;
  }
  const std::string firmware = optind < argc ? argv[optind] : default_firmware();

  Board& b = g_board;
  b.log = stderr;
  if (!log_path.empty() && (b.log = std::fopen(log_path.c_str(), "w")) == nullptr)
    return tool::fail(kProgram, "cannot write log %s", log_path.c_str());

  avr_global_logger_set(quiet_logger);
  elf_firmware_t& f = b.firmware;
  std::memset(&f, 0, sizeof f);
  if (access(firmware.c_str(), R_OK) != 0 || elf_read_firmware(firmware.c_str(), &f) != 0)
    return tool::fail(kProgram, "cannot load firmware %s", firmware.c_str());
  // The firmware carries no .mmcu section: it is built for one board, named by the build.
  if (f.mmcu[0] == '\0') std::strcpy(f.mmcu, TOLVENAR_FIRMWARE_MCU);
  if (f.frequency == 0) f.frequency = TOLVENAR_FIRMWARE_F_CPU;
  b.avr = avr_make_mcu_by_name(f.mmcu);
  if (b.avr == nullptr) {
    std::fprintf(stderr, "%s: unknown AVR %s\n", kProgram, f.mmcu);
    return 1;
  }
  avr_init(b.avr);
  avr_load_firmware(b.avr, &f);

  std::string slave;
  if (tool::open_pty(kProgram, &b.master, &slave) != 0) return 1;
  // Raw, as a USB serial adapter is; the settings stay with the master. The slave is not
  // kept open: the panel refuses a port another process has open.
  const int slave_fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t;
  if (slave_fd < 0 || tcgetattr(slave_fd, &t) != 0)
    return tool::fail(kProgram, "cannot set up %s", slave.c_str());
  cfmakeraw(&t);
  cfsetspeed(&t, B9600);
  tcsetattr(slave_fd, TCSANOW, &t);
  close(slave_fd);

  if (tool::place_link(kProgram, link, slave) != 0) return 1;

  // The UART: no polling sleep (the firmware sleeps itself) and no stdout echo.
  uint32_t flags = 0;
  avr_ioctl(b.avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
  flags &= ~static_cast<uint32_t>(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
  avr_ioctl(b.avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  b.uart_in = avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
  avr_irq_register_notify(avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                          on_uart_out, &b);
  avr_irq_register_notify(avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
                          on_xon, &b);
  avr_irq_register_notify(avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                          on_xoff, &b);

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
  log_at(b, sim_us(b), "START", "%s%s%s%s", firmware.c_str(), with_tuner ? "" : " (no tuner)",
         stuck_bus ? " (stuck bus)" : "", sda_shorted ? " (SDA shorted)" : "");

  b.frame_cycles = b.avr->frequency / 960;
  b.avr->sleep = board_sleep;
  b.start_ns = tool::now_ns();
  avr_cycle_count_t next_service = 0;
  int state = cpu_Running;
  while (!g_stop && state != cpu_Done && state != cpu_Crashed) {
    state = avr_run(b.avr);
    if (b.avr->cycle >= next_service) {
      serve_pty(b);
      next_service = b.avr->cycle + kServiceCycles;
    }
  }
  if (state == cpu_Crashed) log_at(b, sim_us(b), "CRASH", nullptr);
  log_at(b, sim_us(b), "STOP", nullptr);
  tool::remove_link(link, slave);
  if (b.log != stderr) std::fclose(b.log);
  return state == cpu_Crashed ? 1 : 0;
}
