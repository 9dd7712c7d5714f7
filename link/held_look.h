// The look for other programs that have a serial port open, behind a small interface so
// that each system has one file of it: held_look_linux.cpp looks through /proc,
// held_look_plain.cpp (a system without /proc) trusts the lock and exclusive mode alone.
// POSIX only: Windows refuses a second open of a COM port by itself.
#pragma once

#include <sys/types.h>

namespace look {

// What the look found: no other holder, another holder, or it could not finish (and why),
// when nobody can tell whether the port is in use.
enum class Verdict { FREE, HELD, CANNOT_TELL };
enum class Cause { NONE, TIME, DESCRIPTORS, MEMORY, PROC };
struct Result {
  Verdict verdict;
  Cause cause;  // why it cannot tell; NONE otherwise, and when a close request stopped it
};

// A look under way, its threads running beside the caller.
struct Look;

// Starts the look for other holders of the terminal open as fd (locked by the caller).
// nullptr when nothing could be started; Finish then says why.
Look* Start(int fd);
// Waits for the verdict, no longer than the look's bound, and frees the look. A holder
// seen is looked for once more a moment later, since a program started at the same moment
// that lost the lock is closing its descriptor. fd is the port the look was started for.
Result Finish(Look* look, int fd);
// Gives up a look that is no longer wanted.
void Drop(Look* look);

// A node that reaches some other terminal than its own number says (/dev/tty, the
// console, a new pseudo-terminal each open): no module's port, and the look would look
// for holders of the wrong device.
bool IsAlias(int fd);

// One pass through the processes, and how the verdict is settled from one or two passes:
// a holder once seen stays seen unless a second pass finishes and sees none; a pass that
// could not look into some processes (another user's) finds the port held when it is in
// exclusive mode, which only a holder hidden from it can have set.
struct Pass {
  Verdict verdict;
  Cause cause;
  bool hidden;
};
Result Settle(Pass first, const Pass* second, bool exclusive);

// Another process that has a port open, as tolvenar-ctl reports it: its pid, and where
// that shows (/proc/<pid>/fd/<n>, or empty where the system has no such place).
struct Holder {
  pid_t pid;
  char where[64];
};
// The other processes that have the port of this name open, without opening it, up to
// max of them in out: their count, or -1 when that cannot be told (the name is no
// device, or the look could not finish).
int FindHolders(const char* name, Holder* out, int max);

}  // namespace look
