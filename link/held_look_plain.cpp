// The look where the system has no /proc to look through: the caller's lock, taken first,
// keeps out every program that locks the port (picocom, pyserial, another panel), and a
// port in exclusive mode counts as held. A holder that does neither is not seen.
#include "link/held_look.h"

#include <sys/ioctl.h>
#include <termios.h>

namespace look {

struct Look {};

Look* Start(int, const char*) { return nullptr; }

Result Finish(Look*, int fd) {
  int exclusive = 0;
#ifdef TIOCGEXCL
  if (ioctl(fd, TIOCGEXCL, &exclusive) != 0) exclusive = 0;
#else
  (void)fd;
#endif
  // Every holder is hidden from this look.
  return Settle({Verdict::FREE, Cause::NONE, true, {}}, nullptr, exclusive != 0);
}

void Drop(Look*) {}

bool IsAlias(int) { return false; }

int FindHolders(const char*, Holder*, int) { return -1; }

}  // namespace look
