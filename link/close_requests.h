// The signals that end a program holding a port, and how each program meets them. POSIX only.
//
// Close requests: its terminal closed (SIGHUP), Ctrl-C (SIGINT), Ctrl-\ (SIGQUIT), a kill
// (SIGTERM). The panel and the host tools take each as a request to close and end in their
// own orderly way, giving the port back as they found it.
//
// Every other signal whose default action ends the program (signal(7): "Term" and "Core")
// and that a handler can catch: the program gives back what it holds (the port's settings
// and exclusive mode, a link it made) in the handler, with async-signal-safe calls only,
// then ends as that signal ends it, by its default action (a core dump where that is one).
// The faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) are among them:
// whatever went wrong in the program, the port's settings are its own record, kept aside.
// Not in the list: SIGKILL and SIGSTOP (no handler can take them), SIGPIPE (ignored: a
// reader that went away makes writes fail instead), the stop signals SIGTSTP, SIGTTIN and
// SIGTTOU (they stop, and SIGCONT resumes), and those ignored by default (SIGCHLD, SIGURG,
// SIGWINCH). A signal the program was started with ignored stays ignored: it would not
// have ended it; one that already has a handler when the program takes the others is a
// runtime's (a sanitizer's faults, a profiler's SIGPROF) and stays with it.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstring>

constexpr int CLOSE_REQUEST_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

constexpr int ENDING_SIGNALS[] = {
    SIGALRM,   SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,
#if defined(SIGPOLL) && SIGPOLL != SIGIO
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#if defined(SIGLOST) && (!defined(SIGPWR) || SIGLOST != SIGPWR)
    SIGLOST,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
    SIGSEGV,   SIGBUS,  SIGFPE,  SIGILL,    SIGTRAP, SIGSYS,  SIGABRT,
};

// Calls handler for each close request, with these sigaction flags; ignores SIGPIPE. A close
// request the program was started with ignored stays ignored, as SDL leaves it too: nohup's
// SIGHUP, the SIGINT and SIGQUIT of a script's background job.
inline void CatchCloseRequestSignals(void (*handler)(int), int flags) {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigemptyset(&sa.sa_mask);
  for (int s : CLOSE_REQUEST_SIGNALS) {
    struct sigaction before;
    if (sigaction(s, nullptr, &before) == 0 && (before.sa_flags & SA_SIGINFO) == 0 &&
        before.sa_handler == SIG_IGN)
      continue;
    sigaction(s, &sa, nullptr);
  }
}

// Calls f(signal) for each ending signal: the list, then the real-time signals the C
// library leaves to programs (SIGRTMIN to SIGRTMAX, known at run time only).
template <typename F>
inline void ForEachEndingSignal(F f) {
  for (int s : ENDING_SIGNALS) f(s);
#ifdef SIGRTMIN
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) f(s);
#endif
}

// What each ending signal did before the program took it: its default action.
inline struct sigaction endingSignalsBefore[NSIG];

// Calls handler for each ending signal that still has its default action, every close
// request and ending signal held off while it runs; the handler gives back what the
// program holds and calls EndAsSignal.
inline void CatchEndingSignals(void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (int s : CLOSE_REQUEST_SIGNALS) sigaddset(&sa.sa_mask, s);
  ForEachEndingSignal([&](int s) { sigaddset(&sa.sa_mask, s); });
  ForEachEndingSignal([&](int s) {
    struct sigaction before;
    if (sigaction(s, nullptr, &before) != 0 || (before.sa_flags & SA_SIGINFO) != 0 ||
        before.sa_handler != SIG_DFL)
      return;
    endingSignalsBefore[s] = before;
    sigaction(s, &sa, nullptr);
  });
}

// Ends the process as sig would have ended it, from its handler: its default action put
// back, the signal raised and let through. Async-signal-safe.
inline void EndAsSignal(int sig) {
  if (sig <= 0 || sig >= NSIG) _exit(128);
  sigaction(sig, &endingSignalsBefore[sig], nullptr);
  raise(sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}
