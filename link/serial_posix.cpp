#include "link/serial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {
struct termios dcbSerialParams;  // line settings as read from the port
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

int Open(const char* name, PortHandle* out) {
  *out = NO_PORT;
  // Non-blocking so a port waiting for carrier cannot hang the open; every wait is a poll.
  int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (isatty(fd)) {
    // TIOCEXCL does not stop root, so the advisory lock is what tells us the port is held.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return -1;
    }
    ioctl(fd, TIOCEXCL);
  }
  *out = fd;
  return 0;
}

int GetSettings(PortHandle port) { return tcgetattr(port, &dcbSerialParams) == 0 ? 0 : -1; }

int SetSettings(PortHandle port) {
  termios t = dcbSerialParams;
  // Bytes pass unchanged: no line editing, echo, signals, CR/LF mapping or XON/XOFF.
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                 IXANY | INPCK);
#ifdef IUCLC
  t.c_iflag &= ~IUCLC;
#endif
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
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
  ioctl(port, TIOCNXCL);
  close(port);
}

}  // namespace serial
