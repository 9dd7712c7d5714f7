#include "link/serial.h"
#include "link/serial_os.h"
#include "module/words.h"

namespace {
COMMTIMEOUTS applied;
}  // namespace

uint32_t LinkTicks() { return GetTickCount(); }

namespace serial {

const PortHandle NO_PORT = INVALID_HANDLE_VALUE;
// The handles CreateFile gives are multiples of four.
const PortHandle EMULATED_PORT = reinterpret_cast<HANDLE>(static_cast<intptr_t>(3));

namespace os {

// The system refuses a second open of a COM port by itself: nothing to look for.
int Open(const char* name, PortHandle* out, Cause* unsure, look::Who* held) {
  *out = INVALID_HANDLE_VALUE;
  if (unsure != nullptr) *unsure = Cause::NONE;
  if (held != nullptr) *held = look::Who{};
  OpenPort* slot = FreeSlot();
  if (slot == nullptr) return -1;
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  OpenPort opened{h, false, {}, {}};
  opened.found.have_timeouts = GetCommTimeouts(h, &opened.found.timeouts) != 0;
  *slot = opened;
  *out = h;
  return 0;
}

// Opening a COM port costs nothing worth starting early.
int Prepare(const char*) { return 0; }

int GetSettings(PortHandle port) {
  OpenPort* open = SlotOf(port);
  if (open == nullptr) return -1;
  DCB read = DCB();
  read.DCBlength = sizeof(read);
  if (!GetCommState(port, &read)) return -1;
  open->found.line = read;
  open->found_read = true;
  open->made = open->found;
  return 0;
}

int SetSettings(PortHandle port) {
  OpenPort* open = SlotOf(port);
  if (open == nullptr) return -1;
  DCB& line = open->made.line;
  line.BaudRate = radiomod::kBaud;  // CBR_ speeds are the numbers themselves
  line.ByteSize = 8;
  line.StopBits = ONESTOPBIT;
  line.Parity = NOPARITY;
  // A plain byte pipe, as the POSIX backend makes it with termios: whatever handshaking
  // the last program or the driver left would stop the line (an XOFF byte in a reply,
  // CTS/DSR from a board that never drives them, an abort after one line error).
  line.fBinary = TRUE;
  line.fParity = FALSE;
  line.fOutxCtsFlow = FALSE;
  line.fOutxDsrFlow = FALSE;
  line.fDtrControl = DTR_CONTROL_ENABLE;
  line.fDsrSensitivity = FALSE;
  line.fTXContinueOnXoff = TRUE;
  line.fOutX = FALSE;
  line.fInX = FALSE;
  line.fErrorChar = FALSE;
  line.fNull = FALSE;
  line.fRtsControl = RTS_CONTROL_ENABLE;
  line.fAbortOnError = FALSE;
  return SetCommState(port, &line) ? 0 : -1;
}

int SetTimeouts(PortHandle port, const TimeOuts& t) {
  applied.ReadIntervalTimeout = t.read_gap_ms;
  applied.ReadTotalTimeoutMultiplier = t.read_per_byte_ms;
  applied.ReadTotalTimeoutConstant = t.read_base_ms;
  applied.WriteTotalTimeoutMultiplier = t.write_per_byte_ms;
  applied.WriteTotalTimeoutConstant = t.write_base_ms;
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
  if (OpenPort* open = SlotOf(port)) {
    GiveBack(*open);
    open->port = NO_PORT;
  }
  CloseHandle(port);
}

}  // namespace os

void GiveBack(const OpenPort& open) {
  if (open.found.have_timeouts) SetCommTimeouts(open.port, const_cast<COMMTIMEOUTS*>(&open.found.timeouts));
  if (open.found_read) SetCommState(open.port, const_cast<DCB*>(&open.found.line));
}

PortHandle OpenSink() { return CreateFileA("NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr); }

}  // namespace serial
