#include "board/reset.h"

#include <sim_cycle_timers.h>
#include <sim_time.h>

#include <algorithm>

#include "avr_map.h"  // the MCU's addresses and bits, made from board/avr_map.in
#include "board/pty.h"
#include "board/usart.h"

namespace {

// An Uno's or Nano's low fuse 0xFF (crystal, SUT 11): every reset, the watchdog's too,
// holds the CPU for the time-out, 14 CK + 65 ms; power-on adds the crystal's 16K CK.
constexpr avr_cycle_count_t kResetHoldCycles = 14;
constexpr uint32_t kResetHoldUs = 65000;
constexpr avr_cycle_count_t kCrystalStartCycles = 16384;

// Called inside every avr_reset, simavr's watchdog's too; the rest of the reset waits for
// the main loop, once simavr is done with it.
void on_reset(avr_io_t*) { g_board.reset.reset_seen = true; }

// After a reset: MCUSR's flag for it (simavr sets none but WDRF), the receiver empty,
// the CPU held for the reset time-out, then in the boot section (BOOTRST).
void after_reset(Board& b) {
  Board::Reset& r = b.reset;
  r.reset_seen = false;
  const uint8_t cause = r.reset_cause != 0 ? r.reset_cause : kWdrf;
  r.reset_cause = 0;
  r.mcusr = static_cast<uint8_t>(r.mcusr | cause);
  b.avr->data[kMcusr] = r.mcusr;
  r.held_until = b.avr->cycle + kResetHoldCycles + avr_usec_to_cycles(b.avr, kResetHoldUs);
  usart_reset(b, r.held_until);
  r.in_boot = true;
  // A watchdog reset leaves the watchdog on (WDRF forces WDE), counting from the time-out's end.
  r.wdt_running = (b.avr->data[kWdtcsr] & (kWde | kWdie)) != 0 || cause == kWdrf;
  r.wdp = 0;
  r.wdt_start = r.held_until;
  log_at(b, sim_us(b), "RESET", "%s mcusr=0x%02x", cause == kExtrf ? "external" : "watchdog", r.mcusr);
}

// Software clears MCUSR's flags by writing 0 to them; only a reset sets them.
void on_mcusr_write(avr_t* avr, avr_io_addr_t addr, uint8_t v, void* param) {
  Board& b = *static_cast<Board*>(param);
  b.reset.mcusr = static_cast<uint8_t>(b.reset.mcusr & v);
  avr->data[addr] = b.reset.mcusr;
}

// The watchdog's count runs from its last WDR, its enabling or the reset; a WDR
// restarts it. simavr's own ioctl is kept to be called after ours.
int (*g_watchdog_ioctl)(avr_io_t*, uint32_t, void*) = nullptr;

int on_watchdog_ioctl(avr_io_t* io, uint32_t ctl, void* param) {
  if (ctl == AVR_IOCTL_WATCHDOG_RESET) g_board.reset.wdt_start = g_board.avr->cycle;
  return g_watchdog_ioctl(io, ctl, param);
}

// simavr keeps the watchdog's old period when the prescaler changes while it runs
// (optiboot's 16 ms "start the application now" would last its whole second). On the
// chip the count goes on from its last reset and times out when it reaches the new
// period, at once if it already has (why the data sheet asks for a WDR before a change):
// the watchdog is re-armed for that moment.
void on_wdtcsr_write(avr_t* avr, avr_io_addr_t addr, uint8_t, void* param) {
  Board::Reset& r = static_cast<Board*>(param)->reset;
  const uint8_t v = avr->data[addr];
  const uint8_t wdp = static_cast<uint8_t>((v & 0x07) | ((v >> 2) & 0x08));  // WDP3 is bit 5
  const bool running = (v & (kWde | kWdie)) != 0;
  if (running && !r.wdt_running) {
    r.wdt_start = avr->cycle;
  } else if (running && wdp != r.wdp) {
    const avr_cycle_count_t period = avr_usec_to_cycles(avr, 16000u << wdp);  // 2048 << WDP at 128 kHz
    const avr_cycle_count_t due = std::max(r.wdt_start + period, avr->cycle + 1);
    r.watchdog->cycle_count = due - avr->cycle;
    g_watchdog_ioctl(&r.watchdog->io, AVR_IOCTL_WATCHDOG_RESET, nullptr);  // arms it that far ahead
    r.watchdog->cycle_count = period;
  }
  r.wdt_running = running;
  r.wdp = wdp;
}

}  // namespace

void reset_setup(Board& b) {
  Board::Reset& r = b.reset;
  r.mcusr = kPorf;
  g_watchdog_ioctl = r.watchdog->io.ioctl;
  r.watchdog->io.ioctl = on_watchdog_ioctl;
  r.io.kind = "board-reset";
  r.io.reset = on_reset;
  avr_register_io(b.avr, &r.io);
  avr_register_io_write(b.avr, kMcusr, on_mcusr_write, &b);
  avr_register_io_write(b.avr, kWdtcsr, on_wdtcsr_write, &b);
}

void reset_power_on(Board& b) {
  Board::Reset& r = b.reset;
  r.held_until = kCrystalStartCycles + kResetHoldCycles + avr_usec_to_cycles(b.avr, kResetHoldUs);
  r.in_boot = true;
  log_at(b, 0, "RESET", "power mcusr=0x%02x", r.mcusr);
}

bool reset_hold(Board& b) {
  Board::Reset& r = b.reset;
  for (; r.resets_due > 0; --r.resets_due) {
    r.reset_cause = kExtrf;
    avr_reset(b.avr);
    after_reset(b);
  }
  if (r.reset_seen) after_reset(b);
  if (b.avr->cycle >= r.held_until) return false;
  // In reset: no instruction runs, the wall clock catches up.
  keep_to_wall(b, r.held_until);
  if (wall_cycle(b) + avr_usec_to_cycles(b.avr, 1000) >= r.held_until) {
    // The chip's clocks stop in reset: what simavr's reset armed (the watchdog that
    // a watchdog reset leaves on) counts from the end of the time-out.
    const avr_cycle_count_t held = r.held_until - b.avr->cycle;
    for (avr_cycle_timer_slot_p s = b.avr->cycle_timers.timer; s != nullptr; s = s->next) s->when += held;
    b.avr->cycle = r.held_until;
    usart_schedule_delivery(b);
  }
  return true;
}
