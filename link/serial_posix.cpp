#include "link/serial.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {
struct termios dcbSerialParams;  // line settings as read from the port
struct termios found;            // the settings the port had when opened, given back at close
bool have_found = false;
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
}  // namespace

uint32_t LinkTicks() { return static_cast<uint32_t>(NowMs()); }

// A microcontroller board shows up as a USB serial device; built-in ports come last.
const char* const myport[NUM_PORTS] = {
    "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3",
    "/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyACM2", "/dev/ttyACM3",
    "/dev/ttyS0",   "/dev/ttyS1",   "/dev/ttyS2",
};

namespace serial {

const PortHandle NO_PORT = -1;

// Whether a process other than this one has the device open, looked for as fuser does:
// any /proc/<pid>/fd entry that is the same device. 1 held, 0 free with every process
// seen, -1 free as far as could be seen (some process's descriptors cannot be read).
static int OpenElsewhere(dev_t device) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  const pid_t self = getpid();
  int held = 0;
  for (dirent* p = readdir(proc); p != nullptr && held != 1; p = readdir(proc)) {
    char* end = nullptr;
    const long pid = strtol(p->d_name, &end, 10);
    if (end == p->d_name || *end != '\0' || pid == self) continue;
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/fd", pid);
    DIR* fds = opendir(path);
    if (fds == nullptr) {
      if (errno != ENOENT) held = -1;  // gone meanwhile counts as seen
      continue;
    }
    for (dirent* f = readdir(fds); f != nullptr && held != 1; f = readdir(fds)) {
      struct stat st;
      if (fstatat(dirfd(fds), f->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) &&
          st.st_rdev == device)
        held = 1;
    }
    closedir(fds);
  }
  closedir(proc);
  return held;
}

// Another process has the terminal open, or has claimed it with TIOCEXCL.
static bool HeldByAnother(int fd) {
  struct stat st;
  const int seen = fstat(fd, &st) == 0 ? OpenElsewhere(st.st_rdev) : -1;
  if (seen == 1) return true;
#ifdef TIOCGEXCL
  // Root is never refused by another's TIOCEXCL, so ask for it; but the flag outlives a
  // holder that ended without clearing it, so it counts only for holders /proc hides.
  int exclusive = 0;
  if (seen == -1 && ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) return true;
#endif
  return false;
}

int Open(const char* name, PortHandle* out) {
  *out = NO_PORT;
  have_found = false;
  // Non-blocking so a port waiting for carrier cannot hang the open; every wait is a poll.
  int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (isatty(fd)) {
    // A terminal another program uses is neither written nor reconfigured. The lock is
    // what picocom and pyserial take, and what still tells a holder /proc cannot show.
    if (HeldByAnother(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return -1;
    }
    ioctl(fd, TIOCEXCL);
  }
  *out = fd;
  return 0;
}

int GetSettings(PortHandle port) {
  if (tcgetattr(port, &dcbSerialParams) != 0) return -1;
  found = dcbSerialParams;
  have_found = true;
  return 0;
}

int SetSettings(PortHandle port) {
  termios t = dcbSerialParams;
  // Bytes pass unchanged: no line editing, echo, signals, CR/LF mapping or XON/XOFF.
  // The flag macros are ints; the masks are built in the field's own unsigned type.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK);
#ifdef IUCLC
  t.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  t.c_cflag |= static_cast<tcflag_t>(CS8 | CREAD | CLOCAL);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, B9600) != 0 || cfsetospeed(&t, B9600) != 0) return -1;
  if (tcsetattr(port, TCSANOW, &t) != 0) return -1;
  dcbSerialParams = t;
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
  const int64_t end = NowMs() + static_cast<int64_t>(applied.ReadTotalTimeoutMultiplier) * count +
                      applied.ReadTotalTimeoutConstant;
  while (*got < count) {
    int wait = Remaining(end);
    if (*got > 0 && applied.ReadIntervalTimeout != 0 &&
        static_cast<int64_t>(applied.ReadIntervalTimeout) < wait)
      wait = static_cast<int>(applied.ReadIntervalTimeout);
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
  const int64_t end = NowMs() +
                      static_cast<int64_t>(applied.WriteTotalTimeoutMultiplier) * count +
                      applied.WriteTotalTimeoutConstant;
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
  if (have_found) tcsetattr(port, TCSANOW, &found);
  have_found = false;
  ioctl(port, TIOCNXCL);
  close(port);
}

}  // namespace serial
