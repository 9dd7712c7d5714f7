#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ctl/radio.h"
#include "link/close_requests.h"
#include "link/held_look.h"
#include "link/shown_text.h"

namespace ctl {

volatile int stopSignal = 0;

namespace {
void OnStop(int sig) {
  stopSignal = sig;
  CancelStartUp();
}
}  // namespace

void CatchStopSignals() { CatchCloseRequestSignals(OnStop, 0); }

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
  if (access(name.c_str(), R_OK | W_OK) != 0) {
    // The group that owns the device is the one whose members may open it.
    const struct group* g = getgrgid(st.st_gid);
    return "no permission to open " + name +
           (g != nullptr ? std::string(" (members of group ") + g->gr_name + " may)" : "");
  }
  // What is left is most often a port another program holds (its lock, or a holder the
  // look saw); the open also refuses a name that stands for a terminal rather than a
  // port (/dev/tty, the caller's own) and a device that will not open, told alike.
  return InUseError(name);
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
