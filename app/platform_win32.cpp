#include "app/platform.h"

#include <csignal>
#include <cstdio>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// The C runtime gives every process its three streams.
void OpenStandardDescriptors() {}

// A process without a console window (output piped, say) would lose its streams to a
// failed reopen, so it keeps them.
void OpenConsole() {
  if (GetConsoleWindow() == nullptr) return;
  freopen("CON", "w", stdout);
  freopen("CON", "w", stderr);
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
}

// Ctrl-C and Ctrl-Break in the console, and a raised SIGTERM.
void CatchCloseRequests(void (*handler)(int)) {
  signal(SIGINT, handler);
  signal(SIGBREAK, handler);
  signal(SIGTERM, handler);
}

// A process's handles are limited only by its memory.
bool EnoughDescriptors() { return true; }
