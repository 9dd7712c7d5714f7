#include "link/port.h"

#include "link/serial.h"
#include "messages/messages.h"
#include "module/words.h"

#include <SDL_timer.h>

#include <cstdio>
#include <cstring>

const char* MODEMDEVICE = nullptr;
PortHandle hSerial = serial::NO_PORT;
static TimeOuts time_out = TIME_OUTS;
char Binput[BUFFER_SIZE];
char Binput2;
int32_t ContadorI = 0;
char VARI[BUFFER_SIZE];
int32_t LargoVARI = 0;
volatile std::sig_atomic_t stopStartUp = 0;

// A port refused because nobody can tell whether another program uses it: why, and
// what the user can do, on standard error, so standard output reads as for a held port.
static void ReportCannotTell(const char* name, serial::Cause cause) {
  const char* line = msg::kCannotTellProc;
  if (cause == serial::Cause::TIME) line = msg::kCannotTellTime;
  if (cause == serial::Cause::DESCRIPTORS) line = msg::kCannotTellFiles;
  if (cause == serial::Cause::MEMORY) line = msg::kCannotTellMemory;
  fprintf(stderr, line, name);
}

int IniRs232() {
  // Never leak a port if a caller opens twice.
  if (hSerial != serial::NO_PORT) CloseRs232();

  PortHandle port = serial::NO_PORT;
  serial::Cause unsure = serial::Cause::NONE;
  if (MODEMDEVICE == nullptr || serial::Open(MODEMDEVICE, &port, &unsure) != 0) {
    if (unsure != serial::Cause::NONE) ReportCannotTell(MODEMDEVICE, unsure);
    hSerial = serial::NO_PORT;
    return -1;
  }
  hSerial = port;

  if (serial::GetSettings(hSerial) != 0) {
    // The port stays open: the caller's CloseRs232 gives it back.
    printf("Error get Status!!\n");
    return -1;
  }
  if (serial::SetSettings(hSerial) != 0) {
    serial::Close(hSerial);
    hSerial = serial::NO_PORT;
    printf("Error get Status2!!\n");
    return -1;
  }

  time_out = TIME_OUTS;
  if (serial::SetTimeouts(hSerial, time_out) != 0) printf("Error SetCommTimeouts \n");

  printf("YES %s\n", MODEMDEVICE);
  return 0;
}

int PrepareRs232() {
  if (MODEMDEVICE == nullptr || hSerial != serial::NO_PORT) return 0;
  return serial::Prepare(MODEMDEVICE);
}

int CloseRs232() {
  if (hSerial != serial::NO_PORT) {
    serial::Close(hSerial);
    hSerial = serial::NO_PORT;
  }
  return 0;
}

void PurgeRs232() {
  if (hSerial != serial::NO_PORT) serial::Purge(hSerial);
}

void WriteSerie(PortHandle port, const void* bytes, uint32_t count) {
  uint32_t sent = 0;
  if (serial::Write(port, bytes, count, &sent) != 0) printf("Error mandado Bytes %u   \n", sent);
}

int ReadSerie(PortHandle port, void* buffer, uint32_t count) {
  uint32_t got = 0;
  if (serial::Read(port, buffer, count, &got) != 0) {
    printf("Error leyendo Bytes %u \n", got);
    return -1;
  }
  return got > 0 ? static_cast<int>(got) : -2;
}

void PrintPort(const char* text) {
  if (stopStartUp) return;
  WriteSerie(hSerial, text, static_cast<uint32_t>(std::strlen(text)));
  // Paces the module: no two lines leave closer than this, failed write or not.
  SDL_Delay(LINE_PAUSE_MS);
}

void setData(uint8_t reg, uint8_t value) {
  snprintf(VARI, sizeof VARI, radiomod::kRegisterLine, reg, value);
  PrintPort(VARI);
}

uint32_t DrainDeadline() { return LinkTicks() + DRAIN_BUDGET_MS; }

// One byte into Binput2, as ReadSerie counts it; the deadline also bounds the wait.
static int ReadByteBefore(uint32_t deadline) {
  // Wrap-safe time left, so a drain stays bounded across the tick roll-over.
  const int32_t left = static_cast<int32_t>(deadline - LinkTicks());
  if (left <= 0) return 0;
  const uint32_t full = time_out.ReadTotalTimeoutMultiplier + time_out.ReadTotalTimeoutConstant;
  if (static_cast<uint32_t>(left) >= full) return ReadSerie(hSerial, &Binput2, 1);
  // The drain's last read waits only for what is left of its bound, not a whole time-out.
  TimeOuts last = time_out;
  last.ReadTotalTimeoutMultiplier = 0;
  last.ReadTotalTimeoutConstant = static_cast<uint32_t>(left);
  serial::SetTimeouts(hSerial, last);
  const int got = ReadSerie(hSerial, &Binput2, 1);
  serial::SetTimeouts(hSerial, time_out);
  return got;
}

int ReadPort(uint32_t deadline) {
  for (;;) {
    if (ReadByteBefore(deadline) <= 0) return 0;
    const int length = FrameByte(Binput, &ContadorI, Binput2, VARI);
    if (length > 0) {
      // A received NUL would cut the line short for strlen; the reply reader needs this.
      LargoVARI = length;
      return 1;
    }
  }
}
