// radio-board: the module's real firmware in simavr, its USART0 on a pseudo-terminal
// and a tuner model (a TEA5767 or an RDA5807M) on its TWI bus, so the panel can drive the whole board on one
// machine. Single-threaded: the AVR runs in this loop, and the pseudo-terminal is
// served between instructions and while the firmware sleeps.
//
// The units, one job each: options (the command line), pty (the pseudo-terminal and
// the wall clock), usart (the AVR's UART on the wire, with serial_line), reset (resets
// and the watchdog), bootloader (the boot section), hex_file (Intel hex), twi_bus (the
// I2C wires, simavr's TWI fix-ups), chips (which chip is on the bus), signals (close
// requests), the parts tea5767, rda5807m and other_chip, board (the shared state and
// the log).
#include <sim_avr.h>
#include <sim_elf.h>

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "board/board.h"
#include "board/bootloader.h"
#include "board/hex_file.h"
#include "board/options.h"
#include "board/pty.h"
#include "board/reset.h"
#include "board/signals.h"
#include "board/twi_bus.h"
#include "board/usart.h"
#include "sim/tool.h"

namespace {

// The service interval: the pty is served every 100 us of AVR time.
constexpr uint32_t kServiceCycles = 1600;

void quiet_logger(avr_t*, const int level, const char* format, va_list ap) {
  if (level <= LOG_ERROR) std::vfprintf(stderr, format, ap);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const int status = parse_options(argc, argv, &o); status >= 0) return status;
  // Before anything it must give back exists: a signal from here on finds the handlers.
  g_board.pty.wait_mask = signals_catch();
  const std::string& firmware = o.firmware;

  Board& b = g_board;
  b.log = stderr;
  if (!o.log_path.empty() && (b.log = std::fopen(o.log_path.c_str(), "w")) == nullptr)
    return tool::fail(program_invocation_short_name, "cannot write log %s", o.log_path.c_str());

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
  if (hex) {
    b.avr->frequency = f.frequency;
    uint32_t low = 0;
    if (!load_hex(firmware, b.avr, &low)) return 1;
    b.avr->codeend = b.avr->flashend;
  } else {
    avr_load_firmware(b.avr, &f);
  }
  if (!o.bootloader.empty() && !bootloader_install(b, o.bootloader)) return 1;
  for (avr_io_t* io = b.avr->io_port; io != nullptr; io = io->next) {
    if (std::strcmp(io->kind, "uart") == 0) b.usart.uart = reinterpret_cast<avr_uart_t*>(io);
    if (std::strcmp(io->kind, "watchdog") == 0) b.reset.watchdog = reinterpret_cast<avr_watchdog_t*>(io);
  }
  if (b.usart.uart == nullptr || b.reset.watchdog == nullptr) {
    std::fprintf(stderr, "%s: %s has no UART or no watchdog\n", program_invocation_short_name, f.mmcu);
    return 1;
  }
  reset_setup(b);

  if (pty_open(b, o.link, !o.bootloader.empty()) != 0) return 1;
  const std::string& slave = b.pty.slave;

  usart_setup(b);
  BusOptions bus;
  bus.chip = o.chip;
  bus.stuck_bus = o.stuck_bus;
  bus.sda_shorted = o.sda_shorted;
  bus.chip_after_ms = o.chip_after_ms;
  bus_setup(b, bus);

  std::printf("%s\n", slave.c_str());
  std::fflush(stdout);
  log_at(b, sim_us(b), "START", "%s%s%s%s%s%s%s%s%s", firmware.c_str(), o.with_tuner ? "" : " (no tuner)",
         o.stuck_bus ? " (stuck bus)" : "", o.sda_shorted ? " (SDA shorted)" : "",
         o.bootloader.empty() ? "" : " bootloader ", o.bootloader.c_str(), o.chip_named ? " chip " : "",
         o.chip_named ? chip_name(o.chip) : "", o.chip_after_ms >= 0 ? " (chip later)" : "");

  b.avr->sleep = board_sleep;
  b.start_ns = tool::now_ns();
  if (!o.bootloader.empty()) reset_power_on(b);  // then the bootloader
  avr_cycle_count_t next_service = 0;
  int state = cpu_Running;
  while (!signals_stop_requested() && state != cpu_Done && state != cpu_Crashed) {
    if (reset_hold(b)) continue;
    state = avr_run(b.avr);
    bootloader_watch_exit(b);
    if (b.avr->cycle >= next_service) {
      pty_serve(b);
      bus_serve(b);
      keep_to_wall(b, b.avr->cycle);  // a bootloader busy-waits: the CPU keeps to the wall too
      next_service = b.avr->cycle + kServiceCycles;
    }
  }
  if (state == cpu_Crashed) log_at(b, sim_us(b), "CRASH", nullptr);
  log_at(b, sim_us(b), "STOP", nullptr);
  tool::remove_link(o.link, slave);
  if (b.log != stderr) std::fclose(b.log);
  return state == cpu_Crashed ? 1 : 0;
}
