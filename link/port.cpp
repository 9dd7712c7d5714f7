#include "link/port.h"

#include "link/serial.h"
#include "link/shown_text.h"
#include "messages/messages.h"
#include "module/words.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
serial::OpenPort openPorts[serial::MAX_OPEN];
}  // namespace

void GiveBackPorts() {
  for (const serial::OpenPort& p : openPorts)
    if (p.port != serial::NO_PORT) serial::GiveBack(p);
}

serial::OpenPort* serial::FreeSlot() {
  static bool handler = false;
  if (!handler) handler = atexit(GiveBackPorts) == 0;
  return SlotOf(NO_PORT);
}

serial::OpenPort* serial::SlotOf(PortHandle port) {
  static bool cleared = false;
  if (!cleared) {
    // NO_PORT is each backend's own constant, so the table is marked free on first use.
    for (OpenPort& p : openPorts) p.port = NO_PORT;
    cleared = true;
  }
  for (OpenPort& p : openPorts)
    if (p.port == port) return &p;
  return nullptr;
}

const char* portName = nullptr;
PortHandle portHandle = serial::NO_PORT;
static TimeOuts time_out = TIME_OUTS;
char Binput[BUFFER_SIZE];
char Binput2;
int32_t ContadorI = 0;
char VARI[BUFFER_SIZE];
int32_t receivedLength = 0;
volatile std::sig_atomic_t stopStartUp = 0;

// A port refused because nobody can tell whether another program uses it: why, and
// what the user can do, on standard error, so standard output reads as for a held port.
static void ReportCannotTell(const char* name, serial::Cause cause) {
  const char* line = msg::kCannotTellProc;
  if (cause == serial::Cause::TIME) line = msg::kCannotTellTime;
  if (cause == serial::Cause::STALL) line = msg::kCannotTellStall;
  if (cause == serial::Cause::DESCRIPTORS) line = msg::kCannotTellFiles;
  if (cause == serial::Cause::MEMORY) line = msg::kCannotTellMemory;
  fprintf(stderr, line, name);
}

// A port another program holds, named on standard error so the user knows what to
// close; standard output reads as before.
static void ReportHeld(const char* name, const look::Who& holder) {
  if (holder.pid > 0) {
    char program[sizeof holder.program * 4 + 1];
    ShownText(holder.program, strlen(holder.program), program, sizeof program);
    fprintf(stderr, msg::kHeldBy, name, program, static_cast<long>(holder.pid));
  } else if (holder.pid < 0) {
    fprintf(stderr, msg::kHeldUnseen, name);
  }
}

int IniRs232() {
  // Never leak a port if a caller opens twice.
  if (portHandle != serial::NO_PORT) CloseRs232();

  PortHandle port = serial::NO_PORT;
  serial::Cause unsure = serial::Cause::NONE;
  look::Who holder{};
  if (portName == nullptr || serial::Open(portName, &port, &unsure, &holder) != 0) {
    if (unsure != serial::Cause::NONE) ReportCannotTell(portName, unsure);
    if (portName != nullptr) ReportHeld(portName, holder);
    portHandle = serial::NO_PORT;
    return -1;
  }
  portHandle = port;

  if (serial::GetSettings(portHandle) != 0) {
    // The port stays open: the caller's CloseRs232 gives it back.
    printf(msg::kGetSettings);
    return -1;
  }
  if (serial::SetSettings(portHandle) != 0) {
    serial::Close(portHandle);
    portHandle = serial::NO_PORT;
    printf(msg::kSetSettings);
    return -1;
  }

  time_out = TIME_OUTS;
  if (serial::SetTimeouts(portHandle, time_out) != 0) printf(msg::kSetTimeouts);

  printf(msg::kPortOpen, portName);
  return 0;
}

int OpenSinkRs232() {
  CloseRs232();
  portHandle = serial::OpenSink();
  return portHandle == serial::NO_PORT ? -1 : 0;
}

int PrepareRs232() {
  if (portName == nullptr || portHandle != serial::NO_PORT) return 0;
  return serial::Prepare(portName);
}

int CloseRs232() {
  if (portHandle != serial::NO_PORT) {
    serial::Close(portHandle);
    portHandle = serial::NO_PORT;
  }
  return 0;
}

void PurgeRs232() {
  if (portHandle != serial::NO_PORT) serial::Purge(portHandle);
}

void WriteSerie(PortHandle port, const void* bytes, uint32_t count) {
  uint32_t sent = 0;
  if (serial::Write(port, bytes, count, &sent) != 0) printf(msg::kWriteFailed, sent);
}

int ReadSerie(PortHandle port, void* buffer, uint32_t count) {
  uint32_t got = 0;
  if (serial::Read(port, buffer, count, &got) != 0) {
    printf(msg::kReadFailed, got);
    return -1;
  }
  return got > 0 ? static_cast<int>(got) : -2;
}

void PrintPort(const char* text) {
  if (stopStartUp) return;
  WriteSerie(portHandle, text, static_cast<uint32_t>(std::strlen(text)));
  // Paces the module: no two lines leave closer than this, failed write or not.
  LinkPause(LINE_PAUSE_MS);
}

void setData(uint8_t reg, uint8_t value) {
  snprintf(VARI, sizeof VARI, radiomod::kRegisterLine, reg, value);
  PrintPort(VARI);
}

void CancelStartUp() { stopStartUp = 1; }

void StoreReceivedLine(const char* bytes, int32_t length) {
  std::memcpy(VARI, bytes, static_cast<size_t>(length));
  VARI[length] = '\0';
  receivedLength = length;
}

uint32_t DrainDeadline() { return LinkTicks() + DRAIN_BUDGET_MS; }

// One byte into Binput2, as ReadSerie counts it; the deadline also bounds the wait.
static int ReadByteBefore(uint32_t deadline) {
  // Wrap-safe time left, so a drain stays bounded across the tick roll-over.
  const int32_t left = static_cast<int32_t>(deadline - LinkTicks());
  if (left <= 0) return 0;
  const uint32_t full = time_out.read_per_byte_ms + time_out.read_base_ms;
  if (static_cast<uint32_t>(left) >= full) return ReadSerie(portHandle, &Binput2, 1);
  // The drain's last read waits only for what is left of its bound, not a whole time-out.
  TimeOuts last = time_out;
  last.read_per_byte_ms = 0;
  last.read_base_ms = static_cast<uint32_t>(left);
  serial::SetTimeouts(portHandle, last);
  const int got = ReadSerie(portHandle, &Binput2, 1);
  serial::SetTimeouts(portHandle, time_out);
  return got;
}

int ReadPort(uint32_t deadline) {
  for (;;) {
    if (ReadByteBefore(deadline) <= 0) return 0;
    const int length = FrameByte(Binput, &ContadorI, Binput2, VARI);
    if (length > 0) {
      // A received NUL would cut the line short for strlen; the reply reader needs this.
      receivedLength = length;
      return 1;
    }
  }
}
