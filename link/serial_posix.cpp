#include "link/serial.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

using serial::Cause;
using serial::Verdict;

namespace {
struct termios dcbSerialParams;  // the line settings being made for the port
TimeOuts applied = TIME_OUTS;

// How an open port was before this program took it: given back when the port is closed,
// and by the exit handler on the ends that close nothing (a failed start, exit()).
struct Found {
  int fd = -1;
  bool tty = false;
  bool exclusive = false;  // TIOCEXCL was already set
  bool have_settings = false;
  struct termios settings;
};
constexpr int MAX_OPEN = 4;
Found found[MAX_OPEN];

constexpr int64_t RECHECK_MS = 100;    // a panel that lost the lock closes within this
constexpr int64_t SCAN_BUDGET_MS = 1000;  // the longest the look through /proc may take
constexpr int64_t STOP_CHECK_MS = 20;     // how soon a close request ends the wait for it
constexpr int MAX_SCAN_THREADS = 16;
// Left to the caller while the look runs: the panel connects to its display meanwhile.
constexpr long CALLER_DESCRIPTORS = 8;
constexpr long DEVPTS_MAGIC = 0x1cd1;

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int Remaining(int64_t end) {
  int64_t left = end - NowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

Found* FoundFor(int fd) {
  for (Found& f : found)
    if (f.fd == fd) return &f;
  return nullptr;
}

void GiveBack(const Found& f) {
  if (f.have_settings) tcsetattr(f.fd, TCSANOW, &f.settings);
  if (f.tty && !f.exclusive) ioctl(f.fd, TIOCNXCL);
}

void GiveBackAll() {
  for (const Found& f : found)
    if (f.fd >= 0) GiveBack(f);
}

// The device a port is. A serial device is the same wherever its node lives; a
// pseudo-terminal's number means something only within its own devpts instance.
struct Device {
  dev_t rdev;
  dev_t fs;
  bool pty;
  char text[PATH_MAX];  // its /proc link text, as a holder through the same node shows it
};

bool SameDevice(const Device& d, const struct statx& sx) {
  return S_ISCHR(sx.stx_mode) && makedev(sx.stx_rdev_major, sx.stx_rdev_minor) == d.rdev &&
         (!d.pty || makedev(sx.stx_dev_major, sx.stx_dev_minor) == d.fs);
}

// Nodes every process may hold that are never a serial port, by their fixed names.
constexpr const char* NOT_TERMINALS[] = {"/dev/null", "/dev/zero", "/dev/full", "/dev/random",
                                          "/dev/urandom", "/dev/tty", "/dev/ptmx", "/dev/pts/ptmx"};

// Only a descriptor whose link names a file in a /dev folder (/dev/shm's too, where
// anyone may make a node for the device), or our own node, can be a terminal worth a
// look. Sockets and pipes (no path) and files elsewhere are never stat()ed, so a network
// or FUSE mount that has stopped answering is never asked.
bool MayBeTerminal(const Device& d, const char* text) {
  if (text[0] != '/') return false;
  if (strcmp(text, d.text) == 0) return true;
  if (strstr(text, "/dev/") == nullptr) return false;
  for (const char* name : NOT_TERMINALS)
    if (strcmp(text, name) == 0) return false;
  return true;
}

// What one process's descriptors showed.
enum Seen { NOT_HELD, HELD, HIDDEN, FAILED };

// A failure of the look's own means (descriptors, memory), as against a process that went
// away or that this user may not look into.
Cause CauseOf(int err) {
  if (err == EMFILE || err == ENFILE) return Cause::DESCRIPTORS;
  if (err == ENOMEM) return Cause::MEMORY;
  return Cause::PROC;
}

// Whether the process has the device open. *cause says why when FAILED.
Seen ProcessHolds(int proc, const char* pid, const Device& d, Cause* cause) {
  char path[64];
  snprintf(path, sizeof path, "%s/fd", pid);
  const int dir = openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    if (errno == ENOENT || errno == ESRCH) return NOT_HELD;  // ended meanwhile
    if (errno == EACCES || errno == EPERM) return HIDDEN;    // another user's
    *cause = CauseOf(errno);
    return FAILED;
  }
  DIR* fds = fdopendir(dir);
  if (fds == nullptr) {
    *cause = CauseOf(errno);
    close(dir);
    return FAILED;
  }
  Seen seen = NOT_HELD;
  errno = 0;
  for (dirent* f = readdir(fds); f != nullptr && seen == NOT_HELD; f = readdir(fds)) {
    if (f->d_name[0] == '.') continue;
    char text[PATH_MAX];
    const ssize_t n = readlinkat(dir, f->d_name, text, sizeof text - 1);
    if (n <= 0) {
      // Closed meanwhile, unless the look itself is short of something.
      if (n < 0 && errno == ENOMEM) {
        *cause = Cause::MEMORY;
        seen = FAILED;
      }
      errno = 0;
      continue;
    }
    text[n] = '\0';
    if (!MayBeTerminal(d, text)) continue;
    // Cached attributes are enough for the type and the numbers.
    struct statx sx;
    if (statx(dir, f->d_name, AT_STATX_DONT_SYNC, STATX_TYPE, &sx) == 0 && SameDevice(d, sx))
      seen = HELD;
    else if (errno == ENOMEM) {
      *cause = Cause::MEMORY;
      seen = FAILED;
    }
    errno = 0;
  }
  // A listing cut short is not a process seen through (ended meanwhile: ENOENT).
  if (seen == NOT_HELD && errno != 0 && errno != ENOENT && errno != ESRCH) {
    *cause = CauseOf(errno);
    seen = FAILED;
  }
  closedir(fds);
  return seen;
}

// One look through every process's descriptors, shared out among a few threads: the
// look is the bulk of a start-up's own time and grows with everyone's descriptors. The
// caller waits for it no longer than its budget; a thread still out then (stuck in a
// system call after all) finishes on its own, and the last one out frees the record.
struct Scan {
  Device device;
  int proc = -1;
  char (*pids)[16] = nullptr;
  size_t count = 0;
  std::atomic<size_t> next{0};
  std::atomic<bool> held{false};
  std::atomic<bool> hidden{false};        // some processes this user may not look into
  std::atomic<int> failed{0};             // a Cause: the look fell short of its own means
  std::atomic<bool> stop{false};
  std::atomic<int> refs{0};
  int64_t end = 0;  // the look's bound, in NowMs()
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t done;
  int running = 0;
};

// Descriptors this process may still open.
long SpareDescriptors() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return MAX_SCAN_THREADS * 2;
  DIR* own = opendir("/proc/self/fd");
  if (own == nullptr) return 0;
  // The limit is on descriptor numbers: one inherited above it takes no room.
  long open_now = -1;  // the listing's own
  for (dirent* f = readdir(own); f != nullptr; f = readdir(own))
    if (f->d_name[0] != '.' && strtoul(f->d_name, nullptr, 10) < limit.rlim_cur) ++open_now;
  closedir(own);
  return static_cast<long>(limit.rlim_cur) - open_now;
}

void Release(Scan* s) {
  if (s->refs.fetch_sub(1) != 1) return;
  if (s->proc >= 0) close(s->proc);
  pthread_cond_destroy(&s->done);
  delete[] s->pids;
  delete s;
}

void Fail(Scan* s, Cause c) {
  int none = 0;
  s->failed.compare_exchange_strong(none, static_cast<int>(c));
}

// Looks through the next process not yet taken; false when none is left.
bool LookAtNext(Scan* s) {
  const size_t i = s->next.fetch_add(1);
  if (i >= s->count) return false;
  Cause cause = Cause::NONE;
  switch (ProcessHolds(s->proc, s->pids[i], s->device, &cause)) {
    case HELD: s->held.store(true); break;
    case HIDDEN: s->hidden.store(true); break;
    case FAILED: Fail(s, cause); break;
    case NOT_HELD: break;
  }
  return true;
}

// Whether the look can end now: a holder is found, or it cannot finish anyway.
bool Decided(const Scan* s) { return s->held.load() || s->failed.load() != 0; }

void* ScanWorker(void* arg) {
  Scan* s = static_cast<Scan*>(arg);
  while (!s->stop.load() && !Decided(s) && LookAtNext(s)) {
  }
  pthread_mutex_lock(&s->lock);
  if (--s->running == 0) pthread_cond_signal(&s->done);
  pthread_mutex_unlock(&s->lock);
  Release(s);
  return nullptr;
}

// The look for another process with the device open, started: its threads go on while
// the caller does other work. Never nullptr but when even its record cannot be had; a
// look that cannot start carries the reason for its verdict.
Scan* StartLook(const Device& device) {
  Scan* s = new (std::nothrow) Scan;
  if (s == nullptr) return nullptr;
  s->device = device;
  s->refs.store(1);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&s->done, &attr);
  pthread_condattr_destroy(&attr);
  s->end = NowMs() + SCAN_BUDGET_MS;

  s->proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int listing = s->proc >= 0 ? dup(s->proc) : -1;
  DIR* proc = listing >= 0 ? fdopendir(listing) : nullptr;
  if (proc == nullptr) {
    Fail(s, CauseOf(errno));
    if (listing >= 0) close(listing);
    return s;
  }
  const pid_t self = getpid();
  size_t room = 0;
  errno = 0;
  for (dirent* p = readdir(proc); p != nullptr; p = readdir(proc)) {
    char* stop = nullptr;
    const long pid = strtol(p->d_name, &stop, 10);
    const size_t length = strlen(p->d_name);
    if (stop == p->d_name || *stop != '\0' || pid == self || length >= 16) continue;
    if (s->count == room) {
      room = room ? room * 2 : 512;
      auto* grown = new (std::nothrow) char[room][16];
      if (grown == nullptr) {
        Fail(s, Cause::MEMORY);
        break;
      }
      if (s->count) memcpy(grown, s->pids, s->count * sizeof *grown);
      delete[] s->pids;
      s->pids = grown;
    }
    // The name only: a short one may end the directory buffer, with nothing after it.
    memcpy(s->pids[s->count++], p->d_name, length + 1);
  }
  if (errno != 0) Fail(s, CauseOf(errno));
  closedir(proc);
  if (s->failed.load() != 0) return s;

  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  const long per_thread = 16;  // processes: below this a thread costs more than it saves
  long threads = static_cast<long>(s->count) / per_thread + 1;
  if (threads > cpus) threads = cpus;
  if (threads > MAX_SCAN_THREADS) threads = MAX_SCAN_THREADS;
  // Each thread holds one descriptor: under a low limit fewer threads, or none (the look
  // then runs in FinishLook), rather than a look that runs out of them.
  const long spare = SpareDescriptors() - CALLER_DESCRIPTORS;
  if (threads > spare) threads = spare;
  for (long t = 0; t < threads; ++t) {
    pthread_t id;
    s->refs.fetch_add(1);
    pthread_mutex_lock(&s->lock);
    ++s->running;
    pthread_mutex_unlock(&s->lock);
    if (pthread_create(&id, nullptr, ScanWorker, s) != 0) {
      // Fewer threads only make the look slower; with none it runs in FinishLook.
      pthread_mutex_lock(&s->lock);
      --s->running;
      pthread_mutex_unlock(&s->lock);
      Release(s);
      break;
    }
    pthread_detach(id);
  }
  return s;
}

// What one look found, waited for no longer than its bound.
struct LookResult {
  Verdict verdict;
  Cause cause;    // why it cannot tell
  bool hidden;    // some processes could not be looked into (free only as far as seen)
};

LookResult FinishLook(Scan* s) {
  if (s == nullptr) return {Verdict::CANNOT_TELL, Cause::MEMORY, false};
  const int64_t end = s->end;
  bool late = false;
  pthread_mutex_lock(&s->lock);
  if (s->running == 0 && s->next.load() < s->count && !Decided(s)) {
    // No thread could be started: the look runs here, still bounded by the budget.
    pthread_mutex_unlock(&s->lock);
    while (!Decided(s) && NowMs() < end && !stopStartUp && LookAtNext(s)) {
    }
    late = s->next.load() < s->count && !Decided(s);
    pthread_mutex_lock(&s->lock);
  }
  // In steps, so that a close request ends the wait at once.
  bool stopped = false;
  while (s->running > 0 && !late && !stopped) {
    const int64_t step = NowMs() + STOP_CHECK_MS < end ? NowMs() + STOP_CHECK_MS : end;
    timespec until = {static_cast<time_t>(step / 1000), static_cast<long>(step % 1000) * 1000000};
    if (pthread_cond_timedwait(&s->done, &s->lock, &until) == ETIMEDOUT)
      late = step >= end && s->running > 0;
    stopped = stopStartUp != 0;
  }
  pthread_mutex_unlock(&s->lock);
  s->stop.store(true);
  LookResult r{Verdict::FREE, Cause::NONE, s->hidden.load()};
  if (stopped || stopStartUp) {
    r = {Verdict::CANNOT_TELL, Cause::NONE, false};  // refused, and nothing to report
  } else if (s->held.load()) {
    r.verdict = Verdict::HELD;
  } else if (s->failed.load() != 0) {
    r = {Verdict::CANNOT_TELL, static_cast<Cause>(s->failed.load()), r.hidden};
  } else if (late) {
    r = {Verdict::CANNOT_TELL, Cause::TIME, r.hidden};
  }
  Release(s);
  return r;
}

bool Describe(int fd, Device* d) {
  struct stat st;
  struct statfs fs;
  if (fstat(fd, &st) != 0 || fstatfs(fd, &fs) != 0) return false;
  d->rdev = st.st_rdev;
  d->fs = st.st_dev;
  d->pty = fs.f_type == DEVPTS_MAGIC;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, d->text, sizeof d->text - 1);
  d->text[n > 0 ? n : 0] = '\0';
  return true;
}

// A node that reaches some other terminal than its own number says: /dev/tty (the
// caller's terminal), /dev/console, /dev/tty0 (the console in front), /dev/ptmx (a new
// pseudo-terminal each time). No module hangs there, and the look would look for
// holders of the wrong device. The caller's own terminal is never the port either, by
// whatever name: it is the user's.
bool IsAlias(int fd, const Device& d) {
#ifdef TIOCGDEV
  unsigned int behind = 0;
  if (ioctl(fd, TIOCGDEV, &behind) == 0 && behind != d.rdev) return true;
#endif
  const dev_t aliases[] = {makedev(5, 0), makedev(5, 1), makedev(4, 0), makedev(5, 2)};
  for (dev_t a : aliases)
    if (!d.pty && d.rdev == a) return true;
  pid_t session = 0;
  return ioctl(fd, TIOCGSID, &session) == 0 && session == getsid(0);
}

// The look's verdict on the port: held when another process has it open, or, where some
// processes could not be looked into, has left it in exclusive mode. A positive look
// stays positive: a panel started at the same moment has lost our lock and is closing
// its descriptor, so a holder seen is looked for once more a moment later, and only a
// second look that finishes and sees no holder clears it.
LookResult Settle(int fd, const Device& d, LookResult first) {
  LookResult r = first;
  if (r.verdict == Verdict::HELD) {
    for (int64_t end = NowMs() + RECHECK_MS; NowMs() < end && !stopStartUp;)
      poll(nullptr, 0, static_cast<int>(STOP_CHECK_MS));
    const LookResult second = FinishLook(StartLook(d));
    if (second.verdict != Verdict::FREE) return {Verdict::HELD, Cause::NONE, false};
    r = second;
  }
#ifdef TIOCGEXCL
  // Root is never refused by another's TIOCEXCL, so ask for it; but the flag outlives a
  // holder that ended without clearing it, so it counts only for holders /proc hides.
  int exclusive = 0;
  if (r.verdict == Verdict::FREE && r.hidden && ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
    r.verdict = Verdict::HELD;
#endif
  return r;
}

// A port opened and locked ahead of its Open, with the look for other holders running.
struct Early {
  char name[PATH_MAX] = "";
  int fd = -1;
  bool locked = false;
  bool alias = false;
  bool described = false;
  Device device;
  Scan* scan = nullptr;
};
Early early;

void DropEarly() {
  if (early.scan != nullptr) {
    early.scan->stop.store(true);
    Release(early.scan);
  }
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
// Opens the port and, for a terminal, takes it as far as the look: the lock, the alias
// test, the look started. Leaves the result in e.
bool Take(const char* name, Early* e) {
  const int fd = OpenDevice(name);
  if (fd < 0) return false;
  snprintf(e->name, sizeof e->name, "%s", name);
  e->fd = fd;
  if (!isatty(fd)) return true;
  e->described = Describe(fd, &e->device);
  e->alias = e->described && IsAlias(fd, e->device);
  if (e->alias) return true;
  e->locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (e->locked && e->described) e->scan = StartLook(e->device);
  return true;
}
}  // namespace

uint32_t LinkTicks() { return static_cast<uint32_t>(NowMs()); }

namespace serial {

const PortHandle NO_PORT = -1;

int Open(const char* name, PortHandle* out, Cause* unsure) {
  *out = NO_PORT;
  if (unsure != nullptr) *unsure = Cause::NONE;
  Found* slot = FoundFor(-1);
  if (slot == nullptr) return -1;
  static bool handler = false;
  if (!handler) handler = atexit(GiveBackAll) == 0;
  Early taken;
  if (early.fd >= 0 && strcmp(early.name, name) == 0) {
    taken = early;
    early = Early();
  } else {
    DropEarly();
    if (!Take(name, &taken)) return -1;
  }
  const int fd = taken.fd;
  Found f;
  f.fd = fd;
  if (isatty(fd)) {
    // A terminal another program uses is neither written nor reconfigured. The lock is
    // what picocom and pyserial take; taken first, of two panels started together
    // exactly one has it.
    LookResult look{Verdict::CANNOT_TELL, Cause::PROC, false};
    if (taken.alias || !taken.locked) {
      look.verdict = Verdict::HELD;
    } else if (taken.described) {
      look = Settle(fd, taken.device, FinishLook(taken.scan));
      taken.scan = nullptr;
    }
    if (taken.scan != nullptr) {
      taken.scan->stop.store(true);
      Release(taken.scan);
    }
    if (look.verdict != Verdict::FREE) {
      if (look.verdict == Verdict::CANNOT_TELL && unsure != nullptr) *unsure = look.cause;
      close(fd);
      return -1;
    }
    f.tty = true;
#ifdef TIOCGEXCL
    int exclusive = 0;
    f.exclusive = ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#endif
    ioctl(fd, TIOCEXCL);
  }
  *slot = f;
  *out = fd;
  return 0;
}

int Prepare(const char* name) {
  DropEarly();
  if (!Take(name, &early)) early = Early();
  return early.scan != nullptr ? 1 : 0;
}

int GetSettings(PortHandle port) {
  if (tcgetattr(port, &dcbSerialParams) != 0) return -1;
  if (Found* f = FoundFor(port)) {
    f->settings = dcbSerialParams;
    f->have_settings = true;
  }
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
  if (Found* f = FoundFor(port)) {
    GiveBack(*f);
    *f = Found();
  }
  close(port);
}

}  // namespace serial
