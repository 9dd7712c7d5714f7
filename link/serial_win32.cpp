#include "link/serial.h"

#include <windows.h>

#include <cstdlib>

namespace {
DCB dcbSerialParams;  // the line settings being made for the port
COMMTIMEOUTS applied;

// How an open port was before this program took it: given back when the port is closed,
// and by the exit handler on the ends that close nothing (a failed start, exit()).
struct Found {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool have_settings = false;
  DCB settings;
  bool have_timeouts = false;
  COMMTIMEOUTS timeouts;
};
constexpr int MAX_OPEN = 4;
Found found[MAX_OPEN];

Found* FoundFor(HANDLE handle) {
  for (Found& f : found)
    if (f.handle == handle) return &f;
  return nullptr;
}

void GiveBack(Found& f) {
  if (f.have_timeouts) SetCommTimeouts(f.handle, &f.timeouts);
  if (f.have_settings) SetCommState(f.handle, &f.settings);
}

void GiveBackAll() {
  for (Found& f : found)
    if (f.handle != INVALID_HANDLE_VALUE) GiveBack(f);
}
}  // namespace

uint32_t LinkTicks() { return GetTickCount(); }

namespace serial {

const PortHandle NO_PORT = INVALID_HANDLE_VALUE;

// The system refuses a second open of a COM port by itself: nothing to look for.
int Open(const char* name, PortHandle* out, Cause* unsure) {
  *out = INVALID_HANDLE_VALUE;
  if (unsure != nullptr) *unsure = Cause::NONE;
  Found* slot = FoundFor(INVALID_HANDLE_VALUE);
  if (slot == nullptr) return -1;
  static bool handler = false;
  if (!handler) handler = atexit(GiveBackAll) == 0;
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  Found f;
  f.handle = h;
  f.have_timeouts = GetCommTimeouts(h, &f.timeouts) != 0;
  *slot = f;
  *out = h;
  return 0;
}

// Opening a COM port costs nothing worth starting early.
int Prepare(const char*) { return 0; }

int GetSettings(PortHandle port) {
  dcbSerialParams = DCB();
  dcbSerialParams.DCBlength = sizeof(dcbSerialParams);
  if (!GetCommState(port, &dcbSerialParams)) return -1;
  if (Found* f = FoundFor(port)) {
    f->settings = dcbSerialParams;
    f->have_settings = true;
  }
  return 0;
}

int SetSettings(PortHandle port) {
  dcbSerialParams.BaudRate = CBR_9600;
  dcbSerialParams.ByteSize = 8;
  dcbSerialParams.StopBits = ONESTOPBIT;
  dcbSerialParams.Parity = NOPARITY;
  // A plain byte pipe, as the POSIX backend makes it with termios: whatever handshaking
  // the last program or the driver left would stop the line (an XOFF byte in a reply,
  // CTS/DSR from a board that never drives them, an abort after one line error).
  dcbSerialParams.fBinary = TRUE;
  dcbSerialParams.fParity = FALSE;
  dcbSerialParams.fOutxCtsFlow = FALSE;
  dcbSerialParams.fOutxDsrFlow = FALSE;
  dcbSerialParams.fDtrControl = DTR_CONTROL_ENABLE;
  dcbSerialParams.fDsrSensitivity = FALSE;
  dcbSerialParams.fTXContinueOnXoff = TRUE;
  dcbSerialParams.fOutX = FALSE;
  dcbSerialParams.fInX = FALSE;
  dcbSerialParams.fErrorChar = FALSE;
  dcbSerialParams.fNull = FALSE;
  dcbSerialParams.fRtsControl = RTS_CONTROL_ENABLE;
  dcbSerialParams.fAbortOnError = FALSE;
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

void Close(PortHandle port) {
  if (Found* f = FoundFor(port)) {
    GiveBack(*f);
    *f = Found();
  }
  CloseHandle(port);
}

}  // namespace serial
