#include "app/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include "link/close_requests.h"
#include "link/port.h"
#include "messages/messages.h"

void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR);  // the lowest free descriptor: this one
    if (opened > fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// The terminal is the console.
void OpenConsole() {}

// Installed before SDL starts, these are kept by SDL, which otherwise would catch only
// SIGINT and SIGTERM and only once its video is up, and would end the process on SIGQUIT.
// How long the orderly end after a close request may take: a loop turn, the common
// shutdown's 1000 ms pause and SDL's shutdown, several times over for a loaded or sanitized
// run. What it cannot bound is a message written to a terminal stopped with Ctrl-S or to
// a pipe whose reader stalled; past this the alarm's handler ends the panel itself.
static const unsigned CLOSE_BOUND_S = 10;

static void (*closeHandler)(int) = nullptr;
static volatile sig_atomic_t closeAsked = 0;

static void CloseRequestSignal(int sig) {
  if (!closeAsked) {
    closeAsked = 1;
    alarm(CLOSE_BOUND_S);
  }
  closeHandler(sig);
}

// Any other signal that would end the panel gives the port back first, then ends it; the
// alarm of a close request whose orderly end has not come ends it as that end would.
static void EndingSignal(int sig) {
  GiveBackPorts();
  if (sig == SIGALRM && closeAsked) _exit(0);
  EndAsSignal(sig);
}

void CatchCloseRequests(void (*handler)(int)) {
  closeHandler = handler;
  CatchCloseRequestSignals(CloseRequestSignal, SA_RESTART);
  CatchEndingSignals(EndingSignal);
}

// What the panel holds open at most, measured under X (the standard three, the port, the
// display's connection, the font, a picture being read: 8), twice over for what another
// display driver or library may add; the look for other holders fits its threads into
// what is left.
constexpr rlim_t PANEL_DESCRIPTORS = 16;

bool EnoughDescriptors() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= PANEL_DESCRIPTORS) return true;
  fprintf(stderr, msg::kTooFewFiles, static_cast<unsigned>(limit.rlim_cur),
          static_cast<unsigned>(PANEL_DESCRIPTORS));
  return false;
}
