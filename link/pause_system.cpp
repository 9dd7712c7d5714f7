// The link's pause in the tools that link no SDL (tolvenar-ctl): the system's own call.
#include "link/port.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

void LinkPause(uint32_t ms) { Sleep(ms); }
#else
#include <errno.h>
#include <time.h>

// A signal cuts nanosleep short; the rest is slept, as SDL_Delay does.
void LinkPause(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
#endif
