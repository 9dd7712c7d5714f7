// The operating system's serial port, one backend per platform (serial_posix.cpp,
// serial_win32.cpp), under the port driver. Other subsystems go through link/port.h;
// the link tests and the benchmarks use it to reach the backend directly.
#pragma once
#include "link/held_look.h"
#include "link/port.h"

// Each returns 0 on success.
namespace serial {
// Why the look for other holders of a port could not finish (link/held_look.h): then
// nobody can tell whether the port is in use, and it is not used.
using look::Cause;

extern const PortHandle NO_PORT;                 // the handle of no open port
// Exclusive, never creates. A port that opens but that another program holds, or of
// which that cannot be told, is closed again: -1, with *unsure (when given) saying why
// it cannot be told, Cause::NONE otherwise.
int Open(const char* name, PortHandle* out, Cause* unsure = nullptr);
// Starts Open's slow part for this name ahead (on POSIX the look for other holders), so
// that it runs while the caller does other work; Open then finishes it. 1 when something
// now runs beside the caller.
int Prepare(const char* name);
int GetSettings(PortHandle port);                // into the platform's settings record
int SetSettings(PortHandle port);                // 9600 8N1, the rest as read; bytes pass unchanged
int SetTimeouts(PortHandle port, const TimeOuts& t);
int Read(PortHandle port, void* buffer, uint32_t count, uint32_t* got);  // -1 failed
int Write(PortHandle port, const void* bytes, uint32_t count, uint32_t* sent);  // -1 short or failed
void Purge(PortHandle port);
void Close(PortHandle port);
}  // namespace serial
