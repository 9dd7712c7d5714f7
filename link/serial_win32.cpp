#include "link/serial.h"

#include <windows.h>

namespace {
DCB dcbSerialParams;  // line settings as read from the port
COMMTIMEOUTS applied;
}  // namespace

uint32_t LinkTicks() { return GetTickCount(); }

namespace serial {

const PortHandle NO_PORT = INVALID_HANDLE_VALUE;

int Open(const char* name, PortHandle* out) {
  *out = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  return *out == INVALID_HANDLE_VALUE ? -1 : 0;
}

int GetSettings(PortHandle port) {
  dcbSerialParams = DCB();
  dcbSerialParams.DCBlength = sizeof(dcbSerialParams);
  return GetCommState(port, &dcbSerialParams) ? 0 : -1;
}

int SetSettings(PortHandle port) {
  dcbSerialParams.BaudRate = CBR_9600;
  dcbSerialParams.ByteSize = 8;
  dcbSerialParams.StopBits = ONESTOPBIT;
  dcbSerialParams.Parity = NOPARITY;
  return SetCommState(port, &dcbSerialParams) ? 0 : -1;
}

int SetTimeouts(PortHandle port, const TimeOuts& t) {
  applied.ReadIntervalTimeout = t.ReadIntervalTimeout;
  applied.ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
  applied.ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
  applied.WriteTotalTimeoutMultiplier = t.WriteTotalTimeoutMultiplier;
  applied.WriteTotalTimeoutConstant = t.WriteTotalTimeoutConstant;
  return SetCommTimeouts(port, &applied) ? 0 : -1;
}

int Read(PortHandle port, void* buffer, uint32_t count, uint32_t* got) {
  DWORD n = 0;
  BOOL ok = ReadFile(port, buffer, count, &n, nullptr);
  *got = n;
  return ok ? 0 : -1;
}

int Write(PortHandle port, const void* bytes, uint32_t count, uint32_t* sent) {
  DWORD n = 0;
  BOOL ok = WriteFile(port, bytes, count, &n, nullptr);
  *sent = n;
  // A write cut short by its time-out succeeds with fewer bytes: that line did not leave.
  return ok && n == count ? 0 : -1;
}

void Purge(PortHandle port) { PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR); }

void Close(PortHandle port) { CloseHandle(port); }

}  // namespace serial
