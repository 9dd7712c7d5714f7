#include "link/held_look.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "link/port.h"
#include "messages/messages.h"

using look::Cause;
using look::Look;
using look::Pass;
using look::Verdict;

namespace {
constexpr int64_t RECHECK_MS = 100;  // a panel that lost the lock closes within this
// A listing of holders holds up no start-up, and runs in one thread: it may take longer
// (4.5 s through 2300 processes on a machine loaded 3 times over; 3.0 s through 2000 x 500
// descriptors, where the threaded look takes 0.5 s).
constexpr int64_t LIST_BUDGET_MS = 15000;
constexpr int64_t STOP_CHECK_MS = 20;  // how soon a close request ends the wait for it
// Threads that share the look out, at most one a processor: beyond this they only queue
// for /proc.
constexpr int MAX_SCAN_THREADS = 16;
// Left to the caller while the look runs: the panel connects to its display meanwhile.
constexpr long CALLER_DESCRIPTORS = 8;
constexpr long DEVPTS_MAGIC = 0x1cd1;

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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
constexpr const char* NOT_TERMINALS[] = {"/dev/null",    "/dev/zero", "/dev/full", "/dev/random",
                                         "/dev/urandom", "/dev/tty",  "/dev/ptmx", "/dev/pts/ptmx"};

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

// Whether the process has the device open: *cause says why when FAILED, and *fd (when
// given) which of its descriptors it is when HELD.
// Each descriptor looked at counts one on *progress (when given): a look that reads is no
// stuck look.
Seen ProcessHolds(int proc, const char* pid, const Device& d, Cause* cause, long* fd = nullptr,
                  std::atomic<uint64_t>* progress = nullptr) {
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
    // A process that ends between the open and fdopendir's fstat leaves ENOENT.
    const int err = errno;
    close(dir);
    if (err == ENOENT || err == ESRCH) return NOT_HELD;
    *cause = CauseOf(err);
    return FAILED;
  }
  Seen seen = NOT_HELD;
  errno = 0;
  for (dirent* f = readdir(fds); f != nullptr && seen == NOT_HELD; f = readdir(fds)) {
    if (f->d_name[0] == '.') continue;
    char text[PATH_MAX];
    const ssize_t n = readlinkat(dir, f->d_name, text, sizeof text - 1);
    if (progress != nullptr) progress->fetch_add(1, std::memory_order_relaxed);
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
    if (statx(dir, f->d_name, AT_STATX_DONT_SYNC, STATX_TYPE, &sx) == 0 && SameDevice(d, sx)) {
      seen = HELD;
      if (fd != nullptr) *fd = strtol(f->d_name, nullptr, 10);
    } else if (errno == ENOMEM) {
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

}  // namespace

// One look through every process's descriptors, shared out among up to 16 detached
// threads (none is ever joined): the look is the bulk of a start-up's own time and grows
// with everyone's descriptors. The caller waits for it as long as it reads on, up to
// look::BOUND_MS; a thread still out then (stuck in a system call after all) finishes on
// its own, and the last one out frees the record.
// The threads earn their code (bench/look_bench.py, medians of 5 in a private /proc,
// 15-core machine shared with other jobs, load 4 to 8): 300 x 100 descriptors on 2 cores
// 48.7 ms threaded against 90.3 ms in one pass, on all 15 cores 9.9 against 92.8 ms;
// 2000 x 500 on 2 cores 1639 against 2958 ms, on 15 cores 485 against 3024 ms.
struct look::Look {
  Device device;
  int proc = -1;
  char (*pids)[16] = nullptr;
  size_t count = 0;
  std::atomic<size_t> next{0};
  std::atomic<bool> held{false};
  std::atomic<bool> hidden{false};  // some processes this user may not look into
  std::atomic<int> failed{0};       // a Cause: the look fell short of its own means
  std::atomic<bool> stop{false};
  std::atomic<int> refs{0};
  std::atomic<uint64_t> progress{0};  // descriptors and processes read so far
  std::atomic<size_t> finished{0};    // processes read through
  int64_t started = 0;                // in NowMs()
  char name[PATH_MAX] = "";           // the port's, as the caller named it, for the notice
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  look::Who holder{};  // under lock: the first holder seen
  pthread_cond_t done;
  int running = 0;
};

namespace {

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

void Release(Look* s) {
  if (s->refs.fetch_sub(1) != 1) return;
  if (s->proc >= 0) close(s->proc);
  pthread_cond_destroy(&s->done);
  delete[] s->pids;
  delete s;
}

void Fail(Look* s, Cause c) {
  int none = 0;
  s->failed.compare_exchange_strong(none, static_cast<int>(c));
}

// The program's name of process pid (its comm, as ps shows it), into out.
void ProgramOf(int proc, const char* pid, char* out, size_t size) {
  char path[32];
  snprintf(path, sizeof path, "%s/comm", pid);
  out[0] = '\0';
  const int f = openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (f < 0) return;
  const ssize_t n = read(f, out, size - 1);
  close(f);
  out[n > 0 ? n : 0] = '\0';
  out[strcspn(out, "\n")] = '\0';
}

void NoteHolder(Look* s, const char* pid) {
  look::Who seen{static_cast<pid_t>(strtol(pid, nullptr, 10)), ""};
  ProgramOf(s->proc, pid, seen.program, sizeof seen.program);
  pthread_mutex_lock(&s->lock);
  if (s->holder.pid == 0) s->holder = seen;
  pthread_mutex_unlock(&s->lock);
}

// Looks through the next process not yet taken; false when none is left.
bool LookAtNext(Look* s) {
  const size_t i = s->next.fetch_add(1);
  if (i >= s->count) return false;
  Cause cause = Cause::NONE;
  long fd = -1;
  const Seen seen = ProcessHolds(s->proc, s->pids[i], s->device, &cause, &fd, &s->progress);
  s->progress.fetch_add(1, std::memory_order_relaxed);
  s->finished.fetch_add(1, std::memory_order_relaxed);
  switch (seen) {
    case HELD:
      NoteHolder(s, s->pids[i]);
      s->held.store(true);
      break;
    case HIDDEN: s->hidden.store(true); break;
    case FAILED: Fail(s, cause); break;
    case NOT_HELD: break;
  }
  return true;
}

// Whether the look can end now: a holder is found, or it cannot finish anyway.
bool Decided(const Look* s) { return s->held.load() || s->failed.load() != 0; }

void* ScanWorker(void* arg) {
  Look* s = static_cast<Look*>(arg);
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
Look* StartLook(const Device& device, const char* name) {
  Look* s = new (std::nothrow) look::Look;
  if (s == nullptr) return nullptr;
  s->device = device;
  snprintf(s->name, sizeof s->name, "%s", name);
  s->refs.store(1);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&s->done, &attr);
  pthread_condattr_destroy(&attr);
  s->started = NowMs();

  s->proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int listing = s->proc >= 0 ? fcntl(s->proc, F_DUPFD_CLOEXEC, 0) : -1;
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

// Once, when the look has run for NOTICE_MS: the user waits, and is told why.
void Notice(Look* s, bool* told) {
  if (*told || NowMs() - s->started < look::NOTICE_MS) return;
  *told = true;
  fprintf(stderr, msg::kLookStillRunning, s->name, static_cast<unsigned>(s->finished.load()),
          static_cast<unsigned>(s->count));
}

// What one look found. It is waited for as long as it reads on, up to its bound, and
// given up as stuck when it reads nothing for STALL_MS.
Pass FinishLook(Look* s) {
  if (s == nullptr) return {Verdict::CANNOT_TELL, Cause::MEMORY, false, {}};
  const int64_t end = s->started + look::BOUND_MS;
  Cause late = Cause::NONE;
  bool told = false;
  pthread_mutex_lock(&s->lock);
  if (s->running == 0 && s->next.load() < s->count && !Decided(s)) {
    // No thread could be started: the look runs here, still bounded.
    pthread_mutex_unlock(&s->lock);
    while (!Decided(s) && NowMs() < end && !stopStartUp && LookAtNext(s)) Notice(s, &told);
    if (s->next.load() < s->count && !Decided(s)) late = Cause::TIME;
    pthread_mutex_lock(&s->lock);
  }
  // In steps, so that a close request ends the wait at once.
  bool stopped = false;
  uint64_t read = s->progress.load();
  int64_t moved = NowMs();
  while (s->running > 0 && late == Cause::NONE && !stopped) {
    const int64_t step = NowMs() + STOP_CHECK_MS < end ? NowMs() + STOP_CHECK_MS : end;
    timespec until = {static_cast<time_t>(step / 1000), static_cast<long>(step % 1000) * 1000000};
    pthread_cond_timedwait(&s->done, &s->lock, &until);
    stopped = stopStartUp != 0;
    if (s->running == 0 || stopped) break;
    const int64_t now = NowMs();
    if (s->progress.load() != read) {
      read = s->progress.load();
      moved = now;
    }
    if (now >= end) {
      late = Cause::TIME;
    } else if (now - moved >= look::STALL_MS) {
      late = Cause::STALL;
    } else {
      pthread_mutex_unlock(&s->lock);
      Notice(s, &told);
      pthread_mutex_lock(&s->lock);
    }
  }
  const look::Who holder = s->holder;
  pthread_mutex_unlock(&s->lock);
  s->stop.store(true);
  Pass r{Verdict::FREE, Cause::NONE, s->hidden.load(), {}};
  if (stopped || stopStartUp) {
    r = {Verdict::CANNOT_TELL, Cause::NONE, false, {}};  // refused, and nothing to report
  } else if (s->held.load()) {
    r.verdict = Verdict::HELD;
    r.holder = holder;
  } else if (s->failed.load() != 0) {
    r = {Verdict::CANNOT_TELL, static_cast<Cause>(s->failed.load()), r.hidden, {}};
  } else if (late != Cause::NONE) {
    r = {Verdict::CANNOT_TELL, late, r.hidden, {}};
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

// The same, for a port named but not opened: opening some serial devices resets the
// board behind them.
bool DescribeName(const char* name, Device* d) {
  struct stat st;
  struct statfs fs;
  if (stat(name, &st) != 0 || !S_ISCHR(st.st_mode) || statfs(name, &fs) != 0) return false;
  d->rdev = st.st_rdev;
  d->fs = st.st_dev;
  d->pty = fs.f_type == DEVPTS_MAGIC;
  if (realpath(name, d->text) == nullptr) d->text[0] = '\0';
  return true;
}

Pass Unfinished(Cause c) { return {Verdict::CANNOT_TELL, c, false, {}}; }
}  // namespace

namespace look {

Look* Start(int fd, const char* name) {
  Device d;
  if (!Describe(fd, &d)) return nullptr;
  return StartLook(d, name);
}

Result Finish(Look* look, int fd) {
  if (look == nullptr) return Settle(Unfinished(Cause::MEMORY), nullptr, false);
  const Device d = look->device;
  char name[PATH_MAX];
  snprintf(name, sizeof name, "%s", look->name);
  const Pass first = FinishLook(look);
  Pass second{Verdict::FREE, Cause::NONE, false, {}};
  if (first.verdict == Verdict::HELD) {
    for (int64_t end = NowMs() + RECHECK_MS; NowMs() < end && !stopStartUp;)
      poll(nullptr, 0, static_cast<int>(STOP_CHECK_MS));
    Look* again = StartLook(d, name);
    second = again != nullptr ? FinishLook(again) : Unfinished(Cause::MEMORY);
  }
  int exclusive = 0;
  // Root is never refused by another's TIOCEXCL, so ask for it.
  if (ioctl(fd, TIOCGEXCL, &exclusive) != 0) exclusive = 0;
  return Settle(first, first.verdict == Verdict::HELD ? &second : nullptr, exclusive != 0);
}

void Drop(Look* look) {
  if (look == nullptr) return;
  look->stop.store(true);
  Release(look);
}

bool IsAlias(int fd) {
  Device d;
  if (!Describe(fd, &d)) return false;
  unsigned int behind = 0;
  if (ioctl(fd, TIOCGDEV, &behind) == 0 && behind != d.rdev) return true;
  // Where TIOCGDEV is not known, by their fixed numbers: /dev/tty, /dev/console,
  // /dev/ptmx and /dev/tty0.
  const dev_t aliases[] = {makedev(5, 0), makedev(5, 1), makedev(5, 2), makedev(4, 0)};
  for (dev_t a : aliases)
    if (!d.pty && d.rdev == a) return true;
  return false;
}

int FindHolders(const char* name, Holder* out, int max) {
  Device d;
  if (!DescribeName(name, &d)) return -1;
  const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The listing reads through a copy; a copy fdopendir refuses is still this one's to close.
  const int copy = proc >= 0 ? fcntl(proc, F_DUPFD_CLOEXEC, 0) : -1;
  DIR* listing = copy >= 0 ? fdopendir(copy) : nullptr;
  if (listing == nullptr) {
    if (copy >= 0) close(copy);
    if (proc >= 0) close(proc);
    return -1;
  }
  const int64_t end = NowMs() + LIST_BUDGET_MS;
  const pid_t self = getpid();
  int found = 0;
  bool unfinished = false;
  for (dirent* p = readdir(listing); p != nullptr && !unfinished; p = readdir(listing)) {
    char* stop = nullptr;
    const long pid = strtol(p->d_name, &stop, 10);
    if (stop == p->d_name || *stop != '\0' || pid == self) continue;
    Cause cause = Cause::NONE;
    long fd = -1;
    const Seen seen = ProcessHolds(proc, p->d_name, d, &cause, &fd);
    if (seen == FAILED || NowMs() >= end) unfinished = true;
    if (seen != HELD) continue;
    if (found < max) {
      out[found].pid = static_cast<pid_t>(pid);
      snprintf(out[found].where, sizeof out[found].where, "/proc/%ld/fd/%ld", pid, fd);
    }
    ++found;
  }
  closedir(listing);
  close(proc);
  return unfinished ? -1 : found;
}

}  // namespace look
