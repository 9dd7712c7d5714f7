// The module's side of the line protocol: framing received bytes into lines, the
// commands, the replies, and the dispatcher that turns commands into transfers over a
// two-call tuner interface. Freestanding like the register map, so radio-sim and the
// firmware run the same code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "module/tea5767.h"
#include "module/words.h"

namespace radiomod {

// Room for any reply ("RATO4=:255\r\n" is 12 bytes, the error line 13,
// "TUNER=:rda5807m off-grid\r\n" 26).
constexpr size_t kReplyCapacity = 32;
// Longest command: "DATO5=255".
constexpr size_t kLongestCommand = 9;

// Gathers received bytes into lines. A line ends at a carriage return (byte 13), a line
// feed (byte 10) or the pair CR LF, which is one end: terminals send any of the three
// (screen and picocom CR, an IDE's serial monitor CR, LF or both), and the LF of a pair
// may come in a later read than its CR. Non-printing bytes before a line's first
// printable byte are junk (what a bootloader's UART at another speed leaves): they are
// not kept, so any run of them costs no room. A line whose text does not fit is dropped
// whole at its end: a cut line could read as another command (its head with a shorter
// value).
template <size_t Capacity>
struct LineAssembler {
  static_assert(Capacity >= kLongestCommand, "every command fits");

  char text[Capacity + 1] = {};  // the line, NUL-terminated once complete
  size_t length = 0;
  bool truncated = false;  // the current line lost bytes past the capacity
  bool complete = false;   // text holds a finished line
  bool dropped = false;    // the last end finished a line too long to keep
  bool after_cr = false;   // the last byte taken was a CR: an LF now ends nothing

  // Takes one byte; true when it ended a line to act on, which then stays in
  // text[0..length) (without its end) until the next push. A line too long ends with
  // false and dropped set, its first Capacity bytes in text.
  bool push(uint8_t byte) {
    if (complete || dropped) start_line();
    const bool pair = after_cr && byte == '\n';
    after_cr = byte == '\r';
    if (pair) return false;
    if (byte == '\r' || byte == '\n') {
      text[length] = '\0';
      if (truncated) {
        dropped = true;
        return false;
      }
      complete = true;
      return true;
    }
    if (length == 0 && (byte < ' ' || byte > '~')) return false;  // junk
    if (length < Capacity)
      text[length++] = static_cast<char>(byte);
    else
      truncated = true;
    return false;
  }

  // Starts over as at power-on: no line, and no CR whose LF is awaited.
  void reset() {
    start_line();
    after_cr = false;
  }

  void start_line() {
    length = 0;
    truncated = false;
    complete = false;
    dropped = false;
    text[0] = '\0';
  }
};

enum class Command : uint8_t {
  kIgnored,   // anything the module does not know, empty lines included
  kWake,      // "RADIO1="
  kWrite,     // "DATOn=v", n 1..5, v 0..255 in decimal
  kAskRead,   // "RATOn=", n 1..5: read byte n; the panel asks for 4 (level) and 3 (stereo)
  kAskTuner,  // "TUNER=": which chip the module drives
  kAskWrite,  // "DATOn=", n 1..5: write byte n as the lines set it
};

struct Parsed {
  Command command = Command::kIgnored;
  uint8_t reg = 0;  // 1..5 for kWrite, kAskRead and kAskWrite
  uint8_t value = 0;
};

// Lines are matched exactly, except that one carriage return at the end is allowed (a
// line framed elsewhere at its LF alone keeps the CR of a CR LF), and that non-printing bytes (below
// space, DEL and above) before the command are skipped: what a bootloader's UART at
// another speed leaves of the panel's first bytes. Printable text before a command word
// ("XRATO4=") still makes the line unknown.
Parsed parse_line(const char* line, size_t length);

// The replies: "OK\r\n"; "RATOn=:%u\r\n" for read byte n (head kLevelReply or
// kStereoReply from words.h for 4 and 3), the value from index 7; "ERROR tuner\r\n" when
// the tuner did not answer. Each returns its length.
size_t build_ok(char* out);
size_t build_status(const char* head, uint8_t value, char* out);
size_t build_read_reply(uint8_t n, uint8_t value, char* out);
// "DATOn=:%u\r\n": write byte n, in the read replies' form.
size_t build_write_reply(uint8_t n, uint8_t value, char* out);
size_t build_error(char* out);

// The chips the module can drive; kNone when neither answers.
enum class TunerKind : uint8_t { kNone, kTea5767, kRda5807m };

// "TUNER=:name\r\n", with the off-grid mark after the name when off_grid.
size_t build_tuner_reply(TunerKind kind, bool off_grid, char* out);

// The reply side, for a host reading the module strictly: a line (without its line feed,
// one carriage return before it allowed) that is exactly a read reply gives its byte's
// number and value; the error line is told apart. Nothing else matches.
bool parse_read_reply(const char* line, size_t length, uint8_t* n, uint8_t* value);
bool parse_write_reply(const char* line, size_t length, uint8_t* n, uint8_t* value);
bool is_error_reply(const char* line, size_t length);
// A line that is exactly a tuner reply gives the chip and the off-grid mark.
bool parse_tuner_reply(const char* line, size_t length, TunerKind* kind, bool* off_grid);

// A tuner is two transfers and a clock: write the five write bytes, read the five read
// bytes (each false when the transfer failed), and a free-running millisecond count
// that may wrap; and which chip it is (found on the bus if need be, kNone without one).
// Whatever the chip, the transfers carry the TEA5767's bytes.
struct Tuner {
  void* context;
  bool (*write)(void* context, const uint8_t* bytes);
  bool (*read)(void* context, uint8_t* bytes);
  uint16_t (*now_ms)(void* context);
  TunerKind (*kind)(void* context);
};

// The chip takes a write from byte 1 on, so every line rewrites all five bytes; but a
// retune comes as two lines (PLL high bits, then low bits), and writing the first alone
// would put the chip on "new high + old low" until the second. So a line 1 that changes
// the high bits is held (its other bits, mute and search, go out at once on the word
// the chip is on); its line 2 completes the word and writes it, or the bound does.
// The bound: the panel sends the pair 80 ms apart, a line or two of status traffic and
// the serial driver's jitter may stretch that; a line 1 typed alone still takes effect
// a moment later.
constexpr uint16_t kPendingBoundMs = 250;

// due_in_ms when no word is pending.
constexpr uint16_t kNothingDue = 0xffff;

struct Dispatcher {
  Tuner tuner;
  uint8_t image[kTunerBytes] = {};  // the write bytes as the lines set them
  uint8_t chip[kTunerBytes] = {};   // the write bytes as last written to the tuner
  bool pending = false;             // image's PLL high bits wait for their line 2
  uint16_t pending_since = 0;       // tuner clock at the line 1 that started the wait

  // Sets the power-on image and writes it: the tuner starts muted and in stand-by.
  bool boot();
  // Acts on one received line (without its line feed) and builds the answer in reply
  // (kReplyCapacity bytes); returns its length, 0 for none.
  size_t handle_line(const char* line, size_t length, char* reply, Parsed* parsed = nullptr);
  // Milliseconds until a pending word is due (0: due now), kNothingDue with none.
  uint16_t due_in_ms();
  // Writes a pending word whose bound has passed; true unless that write failed.
  bool poll();

 private:
  bool write_image();
};

}  // namespace radiomod
