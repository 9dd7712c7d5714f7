// The operating system's serial port, one backend per platform (serial_posix.cpp with the
// look for other holders of link/held_look.h, serial_win32.cpp), under the port driver,
// and the table of open ports with their settings as found, shared by both. Other
// subsystems go through link/port.h; the link tests, tolvenar-ctl and the benchmarks use
// it to reach the backend directly. Beside the system's ports, a program may carry one
// port that is no device, reached by a reserved name (serial.cpp chooses per call).
#pragma once
#include "link/held_look.h"
#include "link/line_settings.h"
#include "link/port.h"

// Each returns 0 on success.
namespace serial {
// Why the look for other holders of a port could not finish (link/held_look.h): then
// nobody can tell whether the port is in use, and it is not used.
using look::Cause;

extern const PortHandle NO_PORT;  // the handle of no open port
// Exclusive, never creates. A port that opens but that another program holds, or of
// which that cannot be told, is closed again: -1, with *unsure (when given) saying why
// it cannot be told, Cause::NONE otherwise, and *held (when given) which program holds
// it, where the look saw it: pid 0 when none does, -1 when one does unseen (on Windows
// the system refuses a second open itself, and names nobody: 0).
int Open(const char* name, PortHandle* out, Cause* unsure = nullptr, look::Who* held = nullptr);
// Starts Open's slow part for this name ahead (on POSIX the look for other holders), so
// that it runs while the caller does other work; Open then finishes it. 1 when something
// now runs beside the caller.
int Prepare(const char* name);
int GetSettings(PortHandle port);  // into the port's settings being made
int SetSettings(PortHandle port);  // the line's speed, 8N1, the rest as read; bytes pass unchanged
int SetTimeouts(PortHandle port, const TimeOuts& t);
int Read(PortHandle port, void* buffer, uint32_t count, uint32_t* got);         // -1 failed
int Write(PortHandle port, const void* bytes, uint32_t count, uint32_t* sent);  // -1 short or failed
void Purge(PortHandle port);
void Close(PortHandle port);
// The system's sink (/dev/null, NUL) opened for writing, NO_PORT when it cannot be.
PortHandle OpenSink();

// A port that is no device: a backend the program carries (the module's emulator,
// sim/emulated_port.h), reached by its reserved name alone, matched exactly. Each call
// acts on the one emulated port; the results are those of the system's ports.
struct Emulated {
  const char* name;
  int (*open)();  // 0, or -1 when it is open already
  void (*set_timeouts)(const TimeOuts& t);
  int (*read)(void* buffer, uint32_t count, uint32_t* got);
  int (*write)(const void* bytes, uint32_t count, uint32_t* sent);
  void (*purge)();
  void (*close)();
};
// Installed once, before the first Open; without it the reserved name is a port name
// like any other.
void Install(const Emulated* emulated);
// The emulated port's handle while it is open: none the system ever gives.
extern const PortHandle EMULATED_PORT;

// A port this program has open, with its line settings as found (given back when it is
// closed, and by the exit handler on the ends that close nothing: a failed start, exit())
// and as being made.
struct OpenPort {
  PortHandle port;
  bool found_read;  // `found` holds what was read when it was opened
  LineSettings found;
  LineSettings made;
};
// The panel holds one port at a time (the search closes each candidate before the next);
// the other slots are for a tool or test that holds a few at once.
constexpr int MAX_OPEN = 4;
// A free slot for a port about to be opened, nullptr when all are taken; from its first
// use on, the exit handler gives back every port still open.
OpenPort* FreeSlot();
// The slot of an open port, nullptr for one this table does not know.
OpenPort* SlotOf(PortHandle port);
// Gives the port its settings as found (each platform's).
void GiveBack(const OpenPort& open);
}  // namespace serial
