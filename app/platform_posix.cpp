#include "app/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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
// SIGINT and SIGTERM and only once its video is up.
void CatchCloseRequests(void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}
