// A port's line settings as its system keeps them: the one record the link reads, changes
// and gives back, on every platform.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

struct LineSettings {
  DCB line;
  COMMTIMEOUTS timeouts;  // kept with the port, so given back with it
  bool have_timeouts;
};
#else
#include <termios.h>

struct LineSettings {
  struct termios line;
  bool terminal;   // a terminal: exclusive mode is set while the program holds it
  bool exclusive;  // exclusive mode was already set
};
#endif
