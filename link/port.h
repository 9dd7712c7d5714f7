// The serial link to the radio module: port driver, line pacing, line framing
// and the search for the port on which the module answers.
#pragma once
#include <csignal>
#include <cstdint>

#if defined(_WIN32)
using PortHandle = void*;  // a Win32 HANDLE, without <windows.h> in every unit
#else
using PortHandle = int;  // file descriptor
#endif

constexpr int BUFFER_SIZE = 112;           // Binput and VARI, each
constexpr int MAX_LINE = BUFFER_SIZE - 1;  // bytes a received line keeps before its line feed
constexpr uint32_t LINE_PAUSE_MS = 80;     // pause after every line sent
constexpr uint32_t DRAIN_BUDGET_MS = 250;  // longest one drain or listening pass reads

// Five time-outs in milliseconds. A one-byte read returns at once when a byte waits, and
// after 2 + 50 ms when none comes: the gap that ends a drain. A line of n bytes is given
// 2 * n + 50 ms to leave.
struct TimeOuts {
  uint32_t read_gap_ms;        // once a byte has come, the longest wait for the next
  uint32_t read_per_byte_ms;   // a read's bound: this for each byte asked for,
  uint32_t read_base_ms;       // plus this
  uint32_t write_per_byte_ms;  // a write's bound, likewise
  uint32_t write_base_ms;
};
constexpr TimeOuts TIME_OUTS = {20, 2, 50, 2, 50};

extern const char* portName;      // name of the port to open; not owned
extern PortHandle portHandle;     // the open port, serial::NO_PORT while none is
extern char Binput[BUFFER_SIZE];  // line being received
extern char Binput2;              // buffer of every one-byte read
extern int32_t ContadorI;         // bytes of the current line in Binput
extern char VARI[BUFFER_SIZE];    // the line buffer: each register line sent, each line received
extern int32_t receivedLength;    // bytes of the received line in VARI, NULs included

int IniRs232();
// Gives every port still open its settings as found (and, on POSIX, exclusive mode as it
// was), leaving it open: for the end of a process that closes nothing. On POSIX it makes
// only async-signal-safe calls, so a signal handler may call it.
void GiveBackPorts();
// Opens a sink that takes every line at once and never answers, as the open port: for
// the tools that draw the panel without a module (the preview, the benchmarks).
// 0 on success; CloseRs232 closes it.
int OpenSinkRs232();
// Starts the slow part of IniRs232 for the port portName names, to run beside other
// start-up work; the IniRs232 that follows finishes it, with the same messages and result.
// 1 when that work now runs beside the caller.
int PrepareRs232();
int CloseRs232();
void PurgeRs232();
void WriteSerie(PortHandle port, const void* bytes, uint32_t count);
int ReadSerie(PortHandle port, void* buffer, uint32_t count);  // bytes read, -2 none, -1 failed
void PrintPort(const char* text);
void setData(uint8_t reg, uint8_t value);
// 1 when a complete line stands in VARI, 0 when the port has nothing more for now or the
// deadline (milliseconds of LinkTicks) has come; a partial line stays for the next call.
int ReadPort(uint32_t deadline);
// The deadline for one drain or listening pass starting now.
uint32_t DrainDeadline();

// Line assembly without a port: feed one received byte; when it finished a line, returns
// the line's length (at least 1: a lone line feed is itself the line), and the line then
// stands NUL-terminated in out (BUFFER_SIZE bytes); otherwise 0. Bytes past the
// MAX_LINE-th are dropped up to the line feed.
int FrameByte(char* buf, int32_t* count, char byte, char* out);

// Monotonic milliseconds used by the link's own bounds; each platform has its own clock.
uint32_t LinkTicks();
// Blocks for ms milliseconds: the pause after every line and the search's waits. Each
// program links one unit: pause_sdl.cpp (SDL_Delay) into the panel, pause_system.cpp
// into the tools without SDL.
void LinkPause(uint32_t ms);

// Port search. The candidate names are the platform's own, as many as its list has.
extern const int NUM_PORTS;
extern const char* const portNames[];
// Set from a signal handler when the program is to end before it has woken the module:
// the search closes its candidate and gives up, returning -1; the look for other holders
// of a port stops waiting and the port is refused; no further line is sent.
extern volatile std::sig_atomic_t stopStartUp;
// Sets stopStartUp, for a tool's own signal handler; safe to call from one.
void CancelStartUp();
// Puts a line in VARI as ReadPort leaves a received one (length bytes, then a NUL), for a
// tool that hands the panel a reply without a port. length is below BUFFER_SIZE.
void StoreReceivedLine(const char* bytes, int32_t length);
int SearchPort();
int SearchPortIn(const char* const* table, int count);
