// Helpers of the host tools (radio-sim, radio-board): their clock and their way of
// failing at start.
#pragma once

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

}  // namespace tool
