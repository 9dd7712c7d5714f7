// The system's own serial ports, each platform's backend (serial_posix.cpp,
// serial_win32.cpp): serial.h's operations for every name but the emulated port's, to
// which serial.cpp hands them on.
#pragma once
#include "link/serial.h"

namespace serial {
namespace os {
int Open(const char* name, PortHandle* out, Cause* unsure, look::Who* held);
int Prepare(const char* name);
int GetSettings(PortHandle port);
int SetSettings(PortHandle port);
int SetTimeouts(PortHandle port, const TimeOuts& t);
int Read(PortHandle port, void* buffer, uint32_t count, uint32_t* got);
int Write(PortHandle port, const void* bytes, uint32_t count, uint32_t* sent);
void Purge(PortHandle port);
void Close(PortHandle port);
}  // namespace os
}  // namespace serial
