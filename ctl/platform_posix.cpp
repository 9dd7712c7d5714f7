#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "ctl/radio.h"
#include "link/close_requests.h"
#include "link/held_look.h"
#include "link/shown_text.h"

namespace ctl {

volatile int stopSignal = 0;

namespace {
// What a signal's handler sends to put the chip back, and on which port; none while
// chipLength is 0.
char chipLines[256];
volatile sig_atomic_t chipLength = 0;
volatile PortHandle chipPort = -1;

// How long the orderly end after a close request may take before the handler of the alarm
// it sets gives everything back itself. The orderly end takes a few line times and the
// drain's 200 ms; what it cannot bound is a write to standard output or standard error
// that blocks (a reader that stopped, a terminal held by Ctrl-S).
constexpr int kCloseBoundMs = 1000;

// Nanosleep in steps of a millisecond, for the handler's bounded waits.
void PauseMs(int ms) {
  const timespec step = {0, 1000000};
  for (int i = 0; i < ms; ++i) nanosleep(&step, nullptr);
}

// Puts the chip back and gives the ports back, from a handler: only async-signal-safe calls.
void GiveBackNow() {
  const int length = chipLength;
  const PortHandle port = chipPort;
  if (length > 0 && port >= 0) {
    chipLength = 0;
    // The descriptor is non-blocking: a line that takes nothing more loses these lines,
    // never the process's end.
    const ssize_t sent = write(port, chipLines, static_cast<size_t>(length));
    (void)sent;
  }
  if (port >= 0) {
    // Settings given back with bytes still to go would send them at the old speed.
    const int bound_ms = static_cast<int>(length * kByteUs / 1000) + 200;
    for (int waited = 0; waited < bound_ms; ++waited) {
      int queued = 0;
      if (ioctl(port, TIOCOUTQ, &queued) != 0 || queued == 0) break;
      PauseMs(1);
    }
  }
  GiveBackPorts();
}

void OnStop(int sig) {
  if (stopSignal == 0) {
    stopSignal = sig;
    itimerval bound = {{0, 0}, {kCloseBoundMs / 1000, (kCloseBoundMs % 1000) * 1000}};
    setitimer(ITIMER_REAL, &bound, nullptr);
  }
  CancelStartUp();
}

// Ends the process by a close request's default action, as any program that does not take
// it ends; async-signal-safe.
void EndByDefault(int sig) {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

void OnEnding(int sig) {
  GiveBackNow();
  // The close request's own bound ran out: it ends as the orderly end would have.
  if (sig == SIGALRM && stopSignal != 0) {
    EndByDefault(stopSignal);
    _exit(128 + stopSignal);
  }
  EndAsSignal(sig);
}
}  // namespace

int EndByStopSignal(int sig) {
  // The exit handlers are skipped: whatever is still open gets its settings back here.
  GiveBackPorts();
  EndByDefault(sig);
  return 128 + sig;
}

void CatchStopSignals() {
  CatchCloseRequestSignals(OnStop, 0);
  CatchEndingSignals(OnEnding);
}

void SetChipRestore(PortHandle port, const std::string& lines) {
  chipLength = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (lines.empty() || lines.size() > sizeof chipLines) return;
  std::memcpy(chipLines, lines.data(), lines.size());
  chipPort = port;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  chipLength = static_cast<sig_atomic_t>(lines.size());
}

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

int QuietSearch() {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
  if (null >= 0) close(null);
  const int found = SearchPort();
  std::fflush(stdout);
  if (saved >= 0) {
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  return found;
}

void DrainPort(PortHandle port, int bound_ms) {
  // tcdrain would wait for ever on a line held up by flow control.
  for (int waited = 0; waited < bound_ms; ++waited) {
    int queued = 0;
    if (ioctl(port, TIOCOUTQ, &queued) != 0 || queued == 0) return;
    usleep(1000);
  }
}

std::string OpenFailure(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return "cannot open " + name + ": " + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return FolderError(name);
  if (!S_ISCHR(st.st_mode)) return NotAPortError(name);
  // /dev/tty, /dev/console, /dev/ptmx and /dev/tty0 by their fixed numbers, told without
  // an open (that of /dev/ptmx makes a new terminal).
  const dev_t aliases[] = {makedev(5, 0), makedev(5, 1), makedev(5, 2), makedev(4, 0)};
  for (dev_t a : aliases)
    if (st.st_rdev == a) return AliasError(name);
  if (access(name.c_str(), R_OK | W_OK) != 0) {
    // The group that owns the device is the one whose members may open it.
    const struct group* g = getgrgid(st.st_gid);
    return "no permission to open " + name +
           (g != nullptr ? std::string(" (members of group ") + g->gr_name + " may)" : "");
  }
  // The open refused it, or the look found it held without a name: asked again, to tell why.
  const int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != EBUSY) return "cannot open " + name + ": " + std::strerror(errno);
    // Another program's exclusive mode: named where the look sees it.
    look::Holder holders[1];
    if (look::FindHolders(name.c_str(), holders, 1) > 0) {
      char path[64];
      char comm[64] = "";
      std::snprintf(path, sizeof path, "/proc/%ld/comm", static_cast<long>(holders[0].pid));
      if (FILE* f = std::fopen(path, "r")) {
        const size_t got = std::fread(comm, 1, sizeof comm - 1, f);
        comm[got] = '\0';
        comm[std::strcspn(comm, "\n")] = '\0';
        std::fclose(f);
      }
      return HeldError(name, comm, holders[0].pid);
    }
    return InUseError(name);
  }
  std::string why = InUseError(name);
  if (!isatty(fd))
    why = NotAPortError(name);
  else if (look::IsAlias(fd))
    why = AliasError(name);
  else if (tcgetsid(fd) == getsid(0))
    why = name + " is this session's own terminal, not a serial port";
  close(fd);
  return why;
}

namespace {
// The panel's look for other holders, asked by name: each holder as its pid, its program's
// name and the descriptor through which it has the port.
PortLook::Holder HolderOf(const std::string& name, std::string* held_by) {
  look::Holder holders[8];
  const int n = look::FindHolders(name.c_str(), holders, 8);
  if (n < 0) return PortLook::kCannotTell;
  if (n == 0) return PortLook::kFree;
  for (int i = 0; i < n && i < 8; ++i) {
    // The name is the holder's own choice: escaped, so it stays one field of the line.
    char program[4 * 64 + 1] = "?";
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", static_cast<long>(holders[i].pid));
    if (FILE* f = std::fopen(path, "r")) {
      char comm[64];
      const size_t got = std::fread(comm, 1, sizeof comm, f);
      // The kernel ends the name with a line feed of its own.
      if (got > 0) ShownText(comm, comm[got - 1] == '\n' ? got - 1 : got, program, sizeof program);
      std::fclose(f);
    }
    if (!held_by->empty()) *held_by += ' ';
    *held_by += "pid=" + std::to_string(holders[i].pid) + " program=" + program;
    if (holders[i].where[0] != '\0') *held_by += std::string(" at=") + holders[i].where;
  }
  return PortLook::kHeld;
}
}  // namespace

namespace {
PortLook LookAt(const std::string& name) {
  PortLook look;
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return look;
  look.present = true;
  look.allowed = access(name.c_str(), R_OK | W_OK) == 0;
  if (!look.allowed) {
    const struct group* g = getgrgid(st.st_gid);
    if (g != nullptr) look.group = g->gr_name;
  }
  look.holder = HolderOf(name, &look.held_by);
  return look;
}
}  // namespace

std::vector<NamedLook> LookAtPorts() {
  std::vector<NamedLook> ports;
  for (int i = 0; i < NUM_PORTS; ++i) ports.push_back({portNames[i], LookAt(portNames[i])});
  return ports;
}

}  // namespace ctl
