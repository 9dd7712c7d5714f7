// The look for other programs that have a serial port open, behind a small interface so
// that each system has one file of it: held_look_linux.cpp looks through /proc,
// held_look_plain.cpp (a system without /proc) trusts the lock and exclusive mode alone.
// POSIX only: Windows refuses a second open of a COM port by itself.
#pragma once

#include <stddef.h>
#include <sys/types.h>

namespace look {

// What the look found: no other holder, another holder, or it could not finish (and why),
// when nobody can tell whether the port is in use.
enum class Verdict { FREE, HELD, CANNOT_TELL };
// TIME: the look's bound passed while it was still reading; STALL: it read nothing for
// a while (stuck in the system), before its bound.
enum class Cause { NONE, TIME, DESCRIPTORS, MEMORY, PROC, STALL };
// A holder the look saw: its pid and its program's name as the system has it (raw: a
// process names itself, control bytes too); pid 0 when none was seen by name.
struct Who {
  pid_t pid;
  char program[64];
};
struct Result {
  Verdict verdict;
  Cause cause;  // why it cannot tell; NONE otherwise, and when a close request stopped it
  Who holder;   // for HELD, when the look saw who
};

// The longest the user waits for a look that is still reading: past it, it cannot tell
// (messages/messages.h says it in words).
// Ten times the old second, so a hog must hold ten times the descriptors (on two cores
// about 2 million, some 16 MB of kernel tables, where 0.5 million did before), and still
// short enough for a start the user is told about to read as slow, not hung.
constexpr int BOUND_MS = 10000;
// A look still running this long says so on standard error.
constexpr int NOTICE_MS = 1000;
// A look that read nothing for this long is stuck, and cannot tell.
constexpr int STALL_MS = 2000;

// A look under way, its threads running beside the caller.
struct Look;

// Starts the look for other holders of the terminal open as fd, named name (locked by
// the caller, or held by another: then the look only names the holder). It looks by the
// device fd is, so fd may be closed once Start returns. nullptr when nothing could be
// started; Finish then says why.
Look* Start(int fd, const char* name);
// Waits for the verdict, no longer than the look's bound, and frees the look. A holder
// seen is looked for once more a moment later, since a program started at the same moment
// that lost the lock is closing its descriptor. fd is the port the look was started for,
// or -1 once closed.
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
  Who holder;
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
