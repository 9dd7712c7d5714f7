// Helpers of the host tools (radio-sim, radio-board): their clock, their way of failing
// at start, their pseudo-terminal with its optional link, and their stop signals.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "link/close_requests.h"

namespace tool {

// CLOCK_MONOTONIC in nanoseconds, and in milliseconds: the time stamps of the logs.
inline std::int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline std::int64_t now_ms() { return now_ns() / 1000000; }

// Prints "PROGRAM: <message>: <strerror(errno)>" on stderr and returns 1, the status
// of a failed start.
__attribute__((format(printf, 2, 3))) inline int fail(const char* program, const char* format, ...) {
  const int err = errno;
  std::fprintf(stderr, "%s: ", program);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, ": %s\n", std::strerror(err));
  return 1;
}

// A new pseudo-terminal: its master, non-blocking, in *master and the slave's path in
// *slave. 0, or 1 after the message, the status of a failed start.
inline int open_pty(const char* program, int* master, std::string* slave) {
  *master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0)
    return fail(program, "cannot create a pseudo-terminal");
  fcntl(*master, F_SETFD, FD_CLOEXEC);
  const char* name = ptsname(*master);
  if (name == nullptr) return fail(program, "ptsname");
  *slave = name;
  return 0;
}

// The link placed and its target, for the handler of a signal that ends the tool: empty
// while there is none.
inline char g_link[PATH_MAX];
inline char g_link_target[PATH_MAX];

// Removes the link in g_link unless it has been pointed elsewhere meanwhile; only
// async-signal-safe calls.
inline void remove_placed_link() {
  if (g_link[0] == '\0') return;
  char buf[PATH_MAX];
  const ssize_t n = readlink(g_link, buf, sizeof buf);
  if (n >= 0 && static_cast<size_t>(n) == std::strlen(g_link_target) &&
      std::memcmp(buf, g_link_target, static_cast<size_t>(n)) == 0)
    unlink(g_link);
  g_link[0] = '\0';
}

// Points link (when one was asked for) at target, replacing an old symlink there. 0, or 1
// after the message.
inline int place_link(const char* program, const std::string& link, const std::string& target) {
  if (link.empty()) return 0;
  if (link.size() >= sizeof g_link || target.size() >= sizeof g_link_target) {
    errno = ENAMETOOLONG;
    return fail(program, "cannot create link %s", link.c_str());
  }
  // Named for the handlers before it exists, so no instant leaves it behind; until then
  // the name points elsewhere or nowhere, which they leave alone.
  std::memcpy(g_link_target, target.c_str(), target.size() + 1);
  std::memcpy(g_link + 1, link.c_str() + 1, link.size());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_link[0] = link[0];  // last: a handler sees no name or the whole of it
  struct stat st;
  if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
  if (symlink(target.c_str(), link.c_str()) != 0) {
    g_link[0] = '\0';
    return fail(program, "cannot create link %s", link.c_str());
  }
  return 0;
}

// Removes the link at the end, unless it has been pointed elsewhere meanwhile.
inline void remove_link(const std::string& link, const std::string&) {
  if (link.empty()) return;
  remove_placed_link();
}

// Any other signal that would end the tool removes its link, then ends it as it would.
inline void end_on_signal(int sig) {
  remove_placed_link();
  EndAsSignal(sig);
}

// Blocks the close-request signals, which then reach handler only while the tool waits
// with the returned mask (ppoll), so a stop request never lands mid-step; ignores SIGPIPE.
// Every other signal that would end the tool removes its link and ends it at once.
inline sigset_t catch_stop_signals(void (*handler)(int)) {
  sigset_t blocked, wait_mask;
  sigemptyset(&blocked);
  for (int s : CLOSE_REQUEST_SIGNALS) sigaddset(&blocked, s);
  sigprocmask(SIG_BLOCK, &blocked, &wait_mask);
  CatchCloseRequestSignals(handler, 0);
  CatchEndingSignals(end_on_signal);
  for (int s : CLOSE_REQUEST_SIGNALS) sigdelset(&wait_mask, s);
  return wait_mask;
}

}  // namespace tool
