// The signals that ask a program holding a port to end: its terminal closed (SIGHUP),
// Ctrl-C (SIGINT), Ctrl-\ (SIGQUIT), a kill (SIGTERM). The panel and the host tools take
// each as a close request and give the port back as they found it. A reader that went
// away (SIGPIPE) is none: it is ignored, and writes to it fail quietly. POSIX only.
#pragma once

#include <signal.h>

#include <cstring>

constexpr int CLOSE_REQUEST_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Calls handler for each of them, with these sigaction flags; ignores SIGPIPE.
inline void CatchCloseRequestSignals(void (*handler)(int), int flags) {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigemptyset(&sa.sa_mask);
  for (int s : CLOSE_REQUEST_SIGNALS) sigaction(s, &sa, nullptr);
}
