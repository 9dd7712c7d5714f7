// Helpers of the host tools (radio-sim, radio-board): their clock and their way of
// failing at start.
#pragma once

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

// Blocks SIGTERM, SIGINT and SIGHUP, which then reach handler only while the tool waits
// with the returned mask (ppoll), so a stop request never lands mid-step; ignores SIGPIPE.
inline sigset_t catch_stop_signals(void (*handler)(int)) {
  signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, wait_mask;
  sigemptyset(&blocked);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&blocked, s);
  sigprocmask(SIG_BLOCK, &blocked, &wait_mask);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) {
    sigdelset(&wait_mask, s);
    sigaction(s, &sa, nullptr);
  }
  return wait_mask;
}

}  // namespace tool
