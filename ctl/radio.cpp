/*
 * Carries the module's line protocol over a serial port for the commands. Start opens the port and
 * wakes the module, and has to succeed before Read or AskWrites can get an answer; Finish drains
 * and closes. Send keeps in line_free_us the time when the last byte should have left the line,
 * and callers build their deadlines for Next on it. Next puts each line in got and its kind in a
 * Reply. Failures mostly leave a sentence in error for the caller to print, and a stop signal cuts
 * the waits short.
 */
#include "ctl/radio.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "link/serial.h"
#include "link/shown_text.h"
#include "module/protocol.h"
#include "module/words.h"

namespace ctl {

namespace {
// The wake-up is sent again until the module answers: a board that resets when its port
// opens (Uno, Nano) spends its first second and a half in the bootloader, which swallows
// what comes. The panel's search gives a module as long to answer.
constexpr int64_t kWakeEveryUs = 300000;
// Twelve tries of 300 ms make about 3.6 s, well beyond the second and a half of the bootloader.
constexpr int kWakeTries = 12;
// A port whose other holders could not all be looked for is left alone, as the panel leaves it.
std::string CannotTell(const std::string& name, serial::Cause cause) {
  const char* why = cause == serial::Cause::TIME          ? "the look through the processes took too long"
                    : cause == serial::Cause::STALL       ? "the look through the processes stopped"
                    : cause == serial::Cause::DESCRIPTORS ? "this program may open too few files"
                    : cause == serial::Cause::MEMORY      ? "there was too little memory"
                                                          : "the processes could not all be looked into";
  return "cannot tell whether another program holds " + name + " (" + why + "), so it is left alone";
}

}  // namespace

// A steady clock, because deadlines are compared with it: a change of the system's time must not
// stretch or cut a wait.
int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string ReadRequest(int n) {
  // Room for 15 characters and the end; snprintf would cut a longer request short, its line end
  // included.
  char text[16];
  std::snprintf(text, sizeof text, radiomod::kReadRequest, n);
  return text;
}

std::string WriteRequest(int n) {
  char text[16];
  std::snprintf(text, sizeof text, radiomod::kWriteRequest, n);
  return text;
}

std::string RegisterLine(int n, int value) {
  char text[16];
  std::snprintf(text, sizeof text, radiomod::kRegisterLine, n, value);
  return text;
}

int Radio::Start(const std::string& port_name) {
  name = port_name;
  port = serial::NO_PORT;
  if (name.empty()) {
    const int found = QuietSearch();
    // kDone here means only that nothing failed: the caller has to test stopSignal before it uses
    // the radio.
    if (stopSignal) return kDone;
    if (found < 0) {
      error = "no module found on any of the ports the panel searches (tolvenar-ctl ports lists them)";
      return kNoModule;
    }
    name = portNames[found];
    std::fprintf(stderr, "tolvenar-ctl: module found at %s\n", name.c_str());
  }
  serial::Cause unsure = serial::Cause::NONE;
  look::Who holder{};
  if (serial::Open(name.c_str(), &port, &unsure, &holder) != 0) {
    // From the surest reason to the vaguest: an unfinished look for holders, a holder with a known
    // pid, a holder that cannot be seen (pid below 0), and with pid 0 the system is asked again by
    // OpenFailure.
    error = unsure != serial::Cause::NONE ? CannotTell(name, unsure)
            : holder.pid > 0              ? HeldError(name, holder.program, holder.pid)
            : holder.pid < 0              ? InUseError(name)
                                          : OpenFailure(name);
    return kNoModule;
  }
  // Set before the settings are touched, so that Finish closes the port even if a step below
  // fails. opened stays true afterwards and tells a refused port from a silent one.
  open = opened = true;
  if (serial::GetSettings(port) != 0) {
    error = NotAPortError(name);
    return kNoModule;
  }
  if (serial::SetSettings(port) != 0) {
    error = "cannot set " + name + " to " + std::to_string(radiomod::kBaud) + " baud, 8N1";
    return kNoModule;
  }
  // Bytes left from before must not be taken for the answer to the wake-up.
  serial::Purge(port);
  line_free_us = NowUs();
  // An empty line first ends whatever half line the module may hold.
  const std::string wake = std::string("\n") + radiomod::kWakeLine;
  for (int i = 0; i < kWakeTries && !stopSignal; ++i) {
    const int64_t deadline = Send(wake) + kWakeEveryUs;
    // Every line that comes within this try is read, and only one that begins like the OK reply
    // counts; boot messages and errors are passed over.
    for (Reply r; (r = Next(deadline)).kind != Reply::kNone;)
      if (r.kind == Reply::kOther && std::strncmp(got, radiomod::kOkReply, 2) == 0) return kDone;
  }
  if (stopSignal) return kDone;
  error = "no module answers on " + name;
  return kNoModule;
}

int64_t Radio::Send(const std::string& bytes) {
  const int64_t now = NowUs();
  if (!open) return now;
  // Bytes queue behind those still on the line: two sends of 10 bytes at the same moment on an
  // idle line return now + 10 and now + 20 times kByteUs.
  const int64_t start = line_free_us > now ? line_free_us : now;
  line_free_us = start + static_cast<int64_t>(bytes.size()) * kByteUs;
  uint32_t sent = 0;
  // A write the port refuses shows as the reply that never comes.
  serial::Write(port, bytes.data(), static_cast<uint32_t>(bytes.size()), &sent);
  return line_free_us;
}

Reply Radio::Next(int64_t deadline_us) {
  Reply r;
  for (;;) {
    // Stops at the first complete line and keeps the rest in inbox, so several replies from one
    // read are handed out one per call. An unfinished line waits in line and count.
    size_t used = 0;
    int length = 0;
    while (used < inbox.size() && length == 0) length = FrameByte(line, &count, inbox[used++], got);
    inbox.erase(0, used);
    if (length > 0) {
      uint8_t n = 0, value = 0;
      if (radiomod::parse_read_reply(got, static_cast<size_t>(length), &r.n, &r.value)) {
        r.kind = Reply::kRead;
      } else if (radiomod::parse_write_reply(got, static_cast<size_t>(length), &n, &value)) {
        // Write bytes are numbered from 1: byte 4 goes to writes[3] and sets bit 3. The reply
        // counts as kOther, so Read passes over it while AskWrites finds the value here.
        writes[n - 1] = value;
        writes_known |= 1u << (n - 1);
        r.kind = Reply::kOther;
      } else if (radiomod::is_error_reply(got, static_cast<size_t>(length))) {
        r.kind = Reply::kError;
      } else {
        r.kind = Reply::kOther;
      }
      return r;
    }
    // Checked only after inbox is used up, so a line that has already arrived is returned even
    // when the deadline has passed.
    const int64_t left = deadline_us - NowUs();
    if (left <= 0 || stopSignal || !open) return r;
    // Whatever has come, or the first byte within the time left; then a millisecond's
    // quiet ends the read.
    TimeOuts t = TIME_OUTS;
    t.read_gap_ms = 1;
    t.read_per_byte_ms = 0;
    // Rounded up to whole milliseconds: 1500 us left gives 2, and even 1 us gives 1, never a
    // timeout of zero.
    t.read_base_ms = static_cast<uint32_t>((left + 999) / 1000);
    serial::SetTimeouts(port, t);
    char bytes[64];
    uint32_t n = 0;
    // An error that still brought bytes is not fatal, and those bytes are used. No bytes and no
    // error is a timeout, and the loop goes back to the deadline.
    if (serial::Read(port, bytes, sizeof bytes, &n) != 0 && n == 0) {
      error = "cannot read from " + name;
      return r;
    }
    inbox.append(bytes, n);
  }
}

// Ports in ctl/main.cpp searches the error for "not a serial port", so this wording is more than a
// message.
std::string NotAPortError(const std::string& name) { return name + " is not a serial port"; }
std::string FolderError(const std::string& name) { return name + " is a folder, not a serial port"; }
std::string InUseError(const std::string& name) {
  return name + " is held by another program, one this user cannot see";
}
std::string HeldError(const std::string& name, const char* program, long long pid) {
  // Four characters for each byte of the name, since ShownText may lengthen what it escapes, and
  // one for the end.
  char shown[4 * sizeof look::Who::program + 1];
  ShownText(program, std::strlen(program), shown, sizeof shown);
  return name + " is held by " + shown + ", pid " + std::to_string(pid);
}
std::string AliasError(const std::string& name) {
  return name + " is an alias of a terminal, not a serial port";
}
std::string TunerError(const std::string& name) {
  return "the module on " + name + " answered ERROR tuner: its tuner does not answer on the I2C bus";
}
std::string NoAnswerError(const std::string& name) {
  return "the module on " + name + " did not answer in time";
}
std::string UnansweredError(const std::string& name) {
  return "the module on " + name + " left a request unanswered";
}

bool Radio::Read(int first, int last, uint8_t* values, bool* tuner_error) {
  std::string ask;
  // All requests go out together, so Read(1, 4) sends four lines and expects the replies in the
  // same order, in values[0] to values[3].
  for (int n = first; n <= last; ++n) ask += ReadRequest(n);
  const int64_t sent = Send(ask);
  for (int n = first; n <= last; ++n) {
    Reply r;
    // Lines other than replies (a late OK) are passed over.
    do {
      r = Next(sent + kReplyWaitUs);
    } while (r.kind == Reply::kOther);
    if (r.kind == Reply::kError) {
      *tuner_error = true;
      error = TunerError(name);
      return false;
    }
    if (r.kind == Reply::kNone) {
      // Next may have set a more exact reason already, such as a port that cannot be read.
      if (error.empty()) error = NoAnswerError(name);
      return false;
    }
    // A later number where this one was due means that the module skipped a request.
    if (r.n != n) {
      error = UnansweredError(name);
      return false;
    }
    values[n - first] = r.value;
  }
  return true;
}

bool Radio::AskWrites(const int* which, int how_many, uint8_t* values) {
  std::string ask;
  unsigned wanted = 0;
  for (int i = 0; i < how_many; ++i) {
    ask += WriteRequest(which[i]);
    // One bit per byte asked for: bytes 1 and 4 give 1 | 8 = 9.
    wanted |= 1u << (which[i] - 1);
  }
  writes_known = 0;
  // The wake-up line goes last as an end mark: its OK follows the other replies, so a module that
  // does not answer write requests is noticed without waiting for the timeout.
  const int64_t sent = Send(ask + radiomod::kWakeLine);
  for (Reply r; (writes_known & wanted) != wanted && (r = Next(sent + kReplyWaitUs)).kind != Reply::kNone;)
    if (r.kind == Reply::kOther && std::strncmp(got, radiomod::kOkReply, 2) == 0) break;
  // Values are copied only when all have come; otherwise the caller's array is left untouched and
  // no error text is set.
  if ((writes_known & wanted) != wanted) return false;
  for (int i = 0; i < how_many; ++i) values[i] = writes[which[i] - 1];
  return true;
}

void Radio::Finish() {
  // A second call, or one after a failed open, does nothing, so End can call this in every case.
  if (!open) return;
  // The time the queued bytes still need, plus 200 ms of margin, bounds the drain: 25400 us left
  // gives 25 + 200 = 225 ms.
  const int64_t left = line_free_us - NowUs();
  // Settings given back with bytes still to go would send them at the old speed.
  DrainPort(port, static_cast<int>(left > 0 ? left / 1000 : 0) + 200);
  serial::Close(port);
  open = false;
}

}  // namespace ctl
