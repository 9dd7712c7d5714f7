// The session with the module on its port: opened as the panel opens a port (the same
// held-port rules, settings given back at the end), bytes written with a model of the
// line at its speed (module/words.h) so a request can be timed to reach the chip after it has settled, and
// replies read as they come.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ctl/ctl.h"
#include "link/port.h"
#include "module/words.h"

namespace ctl {

// Microseconds of a monotonic clock.
int64_t NowUs();

// One byte on the line: 10 bits (8N1) at the line's speed.
constexpr int64_t kByteUs = 10 * 1000000 / radiomod::kBaud;
// The longest wait for one reply.
constexpr int64_t kReplyWaitUs = 1000000;

// Messages more than one place gives, each made here alone.
std::string NotAPortError(const std::string& name);  // "NAME is not a serial port"
std::string FolderError(const std::string& name);    // a folder named as the port
std::string InUseError(const std::string& name);     // another program has the port, unseen
// "NAME is held by PROGRAM, pid N": program as the system has it (escaped here).
std::string HeldError(const std::string& name, const char* program, long long pid);
// "NAME is an alias of a terminal, not a serial port" (/dev/tty, /dev/ptmx, the console).
std::string AliasError(const std::string& name);
std::string TunerError(const std::string& name);       // the module answered ERROR tuner
std::string NoAnswerError(const std::string& name);    // no reply in time
std::string UnansweredError(const std::string& name);  // a reply to another request came

struct Reply {
  // kNone: no line came in time; kOther: a line that is neither (such as OK).
  enum Kind { kNone, kRead, kError, kOther } kind = kNone;
  uint8_t n = 0;
  uint8_t value = 0;
};

struct Radio {
  std::string name;
  PortHandle port = PortHandle();
  bool open = false;
  bool opened = false;       // the port was taken, whatever came after
  int64_t line_free_us = 0;  // when the bytes written so far have left, by the line's own pace
  std::string inbox;         // bytes read, not yet framed
  char line[BUFFER_SIZE] = {};
  int32_t count = 0;
  char got[BUFFER_SIZE] = {};  // the last line, for kOther
  // The write bytes the module's answers to its write question brought (kOther to Next's
  // callers), bit n - 1 of writes_known set for byte n.
  uint8_t writes[radiomod::kTunerBytes] = {};
  unsigned writes_known = 0;
  std::string error;  // why the last step failed, for the message

  // Opens the named port, or (name empty) the one the panel's search finds, and wakes
  // the module. kDone, kNoModule (with error set) or, after a stop request, kDone too
  // (the caller checks the request).
  int Start(const std::string& port_name);
  // Writes the bytes; the time (NowUs) their last byte reaches the module.
  int64_t Send(const std::string& bytes);
  // The next line received before the deadline, as a reply if it is one.
  Reply Next(int64_t deadline_us);
  // Asks for read bytes first..last in one go; false (error set) unless each came.
  // ERROR tuner or a missing reply sets tuner_error or leaves it.
  bool Read(int first, int last, uint8_t* values, bool* tuner_error);
  // Asks for the write bytes numbered in which (how_many of them) with the module's own
  // question, the wake-up line after them: its OK ends the wait. False when any did not
  // come (a module that does not know the question answers nothing, or an error line).
  bool AskWrites(const int* which, int how_many, uint8_t* values);
  // Waits until the line has carried everything written, then closes the port with its
  // settings as they were.
  void Finish();
};

struct ScanPlan {
  std::vector<int32_t> steps;  // kHz, low to high
  bool stay = false;           // end on the strongest station instead of where the chip was
  bool progress = false;       // a progress line on standard error
  int min_level = 0;
};
// Steps the chip through the plan, each step read once the chip has settled, into
// readings; then puts the chip back (a stop signal included). kDone, or kNoAnswer with
// radio.error set.
int RunScan(Radio& radio, const ScanPlan& plan, std::vector<Reading>* readings);
// The lines that end a scan on a word: tuned there muted, then unmuted once it has settled.
std::string BackHome(uint16_t word);
// Where the chip was when a scan began: write bytes 1, 2 and 4 (frequency, mute, stand-by)
// when the module answers its write question, else only the word its read bytes gave.
struct ChipAsFound {
  bool known = false;
  uint8_t byte1 = 0, byte2 = 0, byte4 = 0;
  uint16_t word = 0;
};
// The lines that put the chip back as found: retuned muted, then byte 4 (stand-by as it
// was), then byte 1 as it was once the chip has settled, an unmute last; without the write
// bytes, BackHome on its word.
std::string PutBack(const ChipAsFound& found);

// "RATOn=\n", "DATOn=\n" and "DATOn=v\n".
std::string ReadRequest(int n);
std::string WriteRequest(int n);
std::string RegisterLine(int n, int value);

// What each platform adds (platform_posix.cpp, platform_win32.cpp).
extern volatile int stopSignal;  // the signal that asked to stop, 0 while none came
// Ctrl-C, a closed terminal, a kill: noted in stopSignal (and the link's search told to
// stop) instead of ending the process on the spot; a write to a closed pipe is an error,
// not a signal.
// Every other signal that ends a process by default (link/close_requests.h) puts the chip
// back (SetChipRestore), gives the port back and ends the process as it would; so does the
// alarm a close request sets, when the orderly end has not come within its bound.
void CatchStopSignals();
// The end of a run a stop signal ended, once everything is given back: on POSIX the signal
// again, by its default action, so a shell sees the program killed by it (status 128 + n,
// and a loop over the tool stops on Ctrl-C); on Windows the status 128 + n.
int EndByStopSignal(int sig);
// The lines a signal's handler sends on the port to put the chip back as it was, while the
// program has it elsewhere (a scan); empty when there is nothing to put back.
void SetChipRestore(PortHandle port, const std::string& lines);
bool IsTerminal(FILE* stream);
// Runs the panel's search with its console lines (meant for the panel's console) kept
// off standard output, which carries this tool's data.
int QuietSearch();
// Waits, at most bound_ms, until the port has sent every byte written to it.
void DrainPort(PortHandle port, int bound_ms);
// Why the port could not be opened, as far as the system tells.
std::string OpenFailure(const std::string& name);

// What the ports command says of one name, found without opening it.
struct PortLook {
  bool present = false;
  bool allowed = false;  // this user may open it
  std::string group;     // when not: the group whose members may, if known
  enum Holder { kFree, kHeld, kCannotTell } holder = kFree;
  std::string held_by;  // "pid=N program=NAME at=/proc/N/fd/M", where it can be told
};
struct NamedLook {
  std::string name;
  PortLook look;
};
// What the ports command looks at: each name of the search's table, in its order; on
// Windows the COM ports present, named as the table names them (\\.\COMn past it).
std::vector<NamedLook> LookAtPorts();
// The ports command's line for a name (without the probe's word).
std::string PortLine(const std::string& name, const PortLook& look);

}  // namespace ctl
