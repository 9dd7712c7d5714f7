#include "board/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "board/usart.h"
#include "link/termios_speed.h"
#include "module/words.h"
#include "sim/tool.h"

namespace {

static_assert(SpeedCode(radiomod::kBaud) != B0, "the line's speed is one termios has");

// The bit time of whoever has the pty open, from its speed (the settings are shared
// with the master).
double host_bit(const Board& b) {
  termios t;
  unsigned baud = radiomod::kBaud;
  if (tcgetattr(b.pty.master, &t) == 0) {
    for (const auto& s : TERMIOS_SPEEDS)
      if (cfgetospeed(&t) == s.code) baud = s.baud;
  }
  return static_cast<double>(b.avr->frequency) / baud;
}

// What the pty's reader has received by now, at its own speed, goes to the pty.
void flush_pty(Board& b) {
  SerialLine::Received r;
  while (b.usart.to_host.receive(static_cast<double>(b.avr->cycle), host_bit(b), &r))
    b.pty.from_avr += static_cast<char>(r.byte);
  while (!b.pty.from_avr.empty()) {
    const ssize_t n = write(b.pty.master, b.pty.from_avr.data(), b.pty.from_avr.size());
    if (n <= 0) return;  // full: the next service tries again
    b.pty.from_avr.erase(0, static_cast<size_t>(n));
  }
}

// Every open of the port is a reset on a real board (DTR through a capacitor to
// RESET); inotify sees each one, however soon after the last close.
void watch_opens(Board& b) {
  if (b.pty.opens < 0) return;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = read(b.pty.opens, buf, sizeof buf)) > 0;)
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & IN_OPEN) ++b.reset.resets_due;
      at += static_cast<ssize_t>(sizeof *e + e->len);
    }
}

}  // namespace

int pty_open(Board& b, const std::string& link, bool watch) {
  std::string slave;
  if (tool::open_pty(program_invocation_short_name, &b.pty.master, &slave) != 0) return 1;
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
  b.pty.slave = slave;
  if (watch) {
    b.pty.opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The closes too: an open, a close and an open are three events, never merged.
    if (b.pty.opens < 0 || inotify_add_watch(b.pty.opens, slave.c_str(), IN_OPEN | IN_CLOSE) < 0) {
      const int status = tool::fail(program_invocation_short_name, "cannot watch %s for opens", slave.c_str());
      tool::remove_link(link, slave);
      return status;
    }
  }
  return 0;
}

void pty_serve(Board& b) {
  watch_opens(b);
  uint8_t buf[256];
  const double bit = host_bit(b);
  // Bytes go on the wire now in simulated time; in reset, where simulated time stands
  // still, at the wall clock's time.
  const avr_cycle_count_t now = b.avr->cycle < b.reset.held_until ? std::max(b.avr->cycle, wall_cycle(b))
                                                                  : b.avr->cycle;
  for (;;) {
    const ssize_t n = read(b.pty.master, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) b.usart.to_avr.send(static_cast<double>(now), buf[i], bit);
  }
  usart_schedule_delivery(b);
  flush_pty(b);
}

avr_cycle_count_t wall_cycle(const Board& b) {
  return static_cast<avr_cycle_count_t>(tool::now_ns() - b.start_ns) * b.avr->frequency / 1000000000ull;
}

// The slack keeps the host's wake-ups to about one per millisecond.
void keep_to_wall(Board& b, avr_cycle_count_t until) {
  constexpr int64_t kSlackNs = 1000000;
  const int64_t due = b.start_ns + static_cast<int64_t>(until * 1000000000ull / b.avr->frequency);
  const int64_t wait = due - tool::now_ns();
  if (wait < kSlackNs) return;
  pollfd p[2] = {{b.pty.master, POLLIN, 0}, {b.pty.opens, POLLIN, 0}};
  const nfds_t n = b.pty.opens >= 0 ? 2 : 1;
  timespec ts = {static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
  // With no one on the slave side the master reports a hang-up at once: wait for an
  // open alone. Close requests arrive here only, under the wait mask.
  if (ppoll(p, n, &ts, &b.pty.wait_mask) > 0 && (p[0].revents & POLLHUP) && !(p[0].revents & POLLIN) &&
      !(p[1].revents & POLLIN))
    ppoll(p + 1, n - 1, &ts, &b.pty.wait_mask);
  pty_serve(b);
}

void board_sleep(avr_t* avr, avr_cycle_count_t how_long) { keep_to_wall(g_board, avr->cycle + how_long); }
