// The serial port on a POSIX system: termios, a non-blocking descriptor met with poll,
// the lock, and the look for other holders (link/held_look.h) before a terminal is used.
#include "link/serial.h"
#include "link/serial_os.h"
#include "link/termios_speed.h"
#include "module/words.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

using serial::Cause;

namespace {
TimeOuts applied = TIME_OUTS;

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int Remaining(int64_t end) {
  int64_t left = end - NowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A port opened and locked ahead of its Open, with the look for other holders running.
struct Early {
  char name[PATH_MAX] = "";
  int fd = -1;  // -1 once taken, when another's lock refused it
  bool taken = false;
  bool locked = false;
  bool alias = false;
  look::Look* look = nullptr;
};
Early early;

void DropEarly() {
  look::Drop(early.look);
  if (early.fd >= 0) close(early.fd);
  early = Early();
}

// Non-blocking so a port waiting for carrier cannot hang the open; every wait is a poll.
// Never a standard descriptor, even when those are closed and cannot be reopened: every
// message would go to the radio.
int OpenDevice(const char* name) {
  int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}
// The node reaches another terminal than its own, or is the caller's own terminal, by
// whatever name: that is the user's, and no module's port.
bool NotAPort(int fd) { return look::IsAlias(fd) || tcgetsid(fd) == getsid(0); }

// Opens the port and, for a terminal, takes it as far as the look: the alias test, the
// lock, the look started. Leaves the result in e.
bool Take(const char* name, Early* e) {
  const int fd = OpenDevice(name);
  if (fd < 0) return false;
  snprintf(e->name, sizeof e->name, "%s", name);
  e->fd = fd;
  e->taken = true;
  if (!isatty(fd)) return true;
  e->alias = NotAPort(fd);
  if (e->alias) return true;
  e->locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
  e->look = look::Start(fd, name);
  if (!e->locked) {
    // Without the lock the port is held, and the look only names the holder: it looks
    // by the device, with the port already closed, so that the holder's own look (a panel
    // started at the same moment) never finds this one holding it too.
    close(fd);
    e->fd = -1;
  }
  return true;
}
}  // namespace

uint32_t LinkTicks() { return static_cast<uint32_t>(NowMs()); }

namespace serial {

const PortHandle NO_PORT = -1;
// Descriptors are never negative.
const PortHandle EMULATED_PORT = -2;

namespace os {

int Open(const char* name, PortHandle* out, Cause* unsure, look::Who* held) {
  *out = NO_PORT;
  if (unsure != nullptr) *unsure = Cause::NONE;
  if (held != nullptr) *held = look::Who{};
  OpenPort* slot = FreeSlot();
  if (slot == nullptr) return -1;
  Early taken;
  if (early.taken && strcmp(early.name, name) == 0) {
    taken = early;
    early = Early();
  } else {
    DropEarly();
    if (!Take(name, &taken)) return -1;
  }
  const int fd = taken.fd;
  if (fd < 0) {
    // Another program's lock refused it: only who holds it is left to tell.
    const look::Result found = look::Finish(taken.look, -1);
    if (held != nullptr) {
      *held = found.verdict == look::Verdict::HELD ? found.holder : look::Who{};
      if (held->pid == 0) held->pid = -1;
    }
    return -1;
  }
  OpenPort opened{fd, false, {}, {}};
  if (isatty(fd)) {
    // A terminal another program uses is opened and locked, looked at, and closed again:
    // never written nor reconfigured. The lock is what picocom and pyserial take; taken
    // before the look, of two panels started together exactly one has it.
    look::Result found{look::Verdict::HELD, look::Cause::NONE, {}};
    if (!taken.alias && taken.look != nullptr) {
      found = look::Finish(taken.look, fd);
      taken.look = nullptr;
    }
    look::Drop(taken.look);
    if (found.verdict != look::Verdict::FREE) {
      if (unsure != nullptr) *unsure = found.cause;
      if (held != nullptr && !taken.alias && found.verdict == look::Verdict::HELD) {
        *held = found.holder;
        if (held->pid == 0) held->pid = -1;
      }
      close(fd);
      return -1;
    }
    opened.found.terminal = true;
#ifdef TIOCGEXCL
    int exclusive = 0;
    opened.found.exclusive = ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#endif
  }
  // In the table before exclusive mode is set, so a signal's handler can clear it from then on.
  *slot = opened;
  if (opened.found.terminal) ioctl(fd, TIOCEXCL);
  *out = fd;
  return 0;
}

int Prepare(const char* name) {
  DropEarly();
  if (!Take(name, &early)) early = Early();
  return early.look != nullptr ? 1 : 0;
}

int GetSettings(PortHandle port) {
  OpenPort* open = SlotOf(port);
  termios read;
  if (open == nullptr || tcgetattr(port, &read) != 0) return -1;
  open->found.line = read;
  // A signal's handler that sees found_read finds the settings already there.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  open->found_read = true;
  open->made = open->found;
  return 0;
}

int SetSettings(PortHandle port) {
  OpenPort* open = SlotOf(port);
  if (open == nullptr) return -1;
  termios t = open->made.line;
  // Bytes pass unchanged: no line editing, echo, signals, CR/LF mapping or XON/XOFF.
  // The flag macros are ints; the masks are built in the field's own unsigned type.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                      IXANY | INPCK);
#ifdef IUCLC
  t.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  t.c_cflag |= static_cast<tcflag_t>(CS8 | CREAD | CLOCAL);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  constexpr speed_t speed = SpeedCode(radiomod::kBaud);
  static_assert(speed != B0, "the line's speed is one termios has");
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return -1;
  if (tcsetattr(port, TCSANOW, &t) != 0) return -1;
  open->made.line = t;
  return 0;
}

int SetTimeouts(PortHandle, const TimeOuts& t) {
  // The descriptor stays non-blocking; Read and Write meet these with poll.
  applied = t;
  return 0;
}

int Read(PortHandle port, void* buffer, uint32_t count, uint32_t* got) {
  *got = 0;
  if (port < 0) return -1;
  if (count == 0) return 0;
  char* dst = static_cast<char*>(buffer);
  const int64_t end = NowMs() + static_cast<int64_t>(applied.read_per_byte_ms) * count + applied.read_base_ms;
  while (*got < count) {
    int wait = Remaining(end);
    if (*got > 0 && applied.read_gap_ms != 0 && static_cast<int64_t>(applied.read_gap_ms) < wait)
      wait = static_cast<int>(applied.read_gap_ms);
    pollfd p = {port, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;  // time-out: return what came, possibly nothing
    if (p.revents & POLLIN) {
      ssize_t n = read(port, dst + *got, count - *got);
      if (n > 0) {
        *got += static_cast<uint32_t>(n);
        continue;
      }
      // Readable yet nothing to read: the device has gone (hang-up, unplug).
      if (n == 0) return -1;
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return -1;
  }
  return 0;
}

int Write(PortHandle port, const void* bytes, uint32_t count, uint32_t* sent) {
  *sent = 0;
  if (port < 0) return -1;
  const char* src = static_cast<const char*>(bytes);
  const int64_t end = NowMs() + static_cast<int64_t>(applied.write_per_byte_ms) * count + applied.write_base_ms;
  while (*sent < count) {
    ssize_t n = write(port, src + *sent, count - *sent);
    if (n > 0) {
      *sent += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return -1;
    int wait = Remaining(end);
    if (wait == 0) return -1;  // bytes left unsent when the time-out ran out
    pollfd p = {port, POLLOUT, 0};
    int r = poll(&p, 1, wait);
    if (r < 0 && errno != EINTR) return -1;
    if (r == 0) return -1;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLOUT)) return -1;
  }
  return 0;
}

void Purge(PortHandle port) { tcflush(port, TCIOFLUSH); }

void Close(PortHandle port) {
  // Left as found, as terminal programs do: a terminal named as the port stays usable.
  if (OpenPort* open = SlotOf(port)) {
    GiveBack(*open);
    open->port = NO_PORT;
  }
  close(port);
}

}  // namespace os

void GiveBack(const OpenPort& open) {
  if (open.found_read) tcsetattr(open.port, TCSANOW, &open.found.line);
  if (open.found.terminal && !open.found.exclusive) ioctl(open.port, TIOCNXCL);
}

PortHandle OpenSink() { return open("/dev/null", O_WRONLY | O_CLOEXEC); }

}  // namespace serial
