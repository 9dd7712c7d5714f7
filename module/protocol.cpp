#include "module/protocol.h"

#include "module/rda5807.h"

namespace radiomod {

namespace {

constexpr char kStatusMark[] RADIOMOD_FLASH = "=:";  // between a status reply's head and value
constexpr char kLineEnd[] RADIOMOD_FLASH = "\r\n";
constexpr char kErrorReply[] RADIOMOD_FLASH = "ERROR tuner\r\n";
static_assert(kReplyHead + sizeof kStatusMark - 1 == kReplyValueAt, "the value starts at kReplyValueAt");

// True when the line is word without its line feed.
bool equals(const char* line, size_t length, const char* word) {
  size_t i = 0;
  for (char c; (c = word_char(word, i)) != '\n'; ++i)
    if (i >= length || line[i] != c) return false;
  return i == length;
}

// True when the line begins with word's text before stop.
bool begins(const char* line, const char* word, char stop) {
  for (size_t i = 0; word_char(word, i) != stop; ++i)
    if (line[i] != word_char(word, i)) return false;
  return true;
}

// Printable ASCII, the space included: the bytes a line of text is made of.
bool printing(char c) { return c >= ' ' && c <= '~'; }

// Appends a word (from flash on the AVR) at out[n] up to its stop character; returns
// the new length.
size_t put(char* out, size_t n, const char* word, char stop = '\0') {
  for (char c; (c = word_char(word, 0)) != stop; ++word) out[n++] = c;
  return n;
}

// The value and line end of a status reply whose head stands in out[0..n).
size_t put_value(char* out, size_t n, uint8_t value) {
  n = put(out, n, kStatusMark);
  char digits[3];
  size_t d = 0;
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value = static_cast<uint8_t>(value / 10);
  } while (value != 0);
  while (d > 0) out[n++] = digits[--d];
  return put(out, n, kLineEnd);
}

}  // namespace

Parsed parse_line(const char* line, size_t length) {
  Parsed p;
  // Bytes no typist sends (a bootloader's framing errors, a NUL left in the receiver)
  // cannot begin a command: skipped, they leave the command behind them.
  while (length > 0 && !printing(*line)) {
    ++line;
    --length;
  }
  if (length > 0 && line[length - 1] == '\r') --length;
  if (equals(line, length, kWakeLine)) {
    p.command = Command::kWake;
  } else if (equals(line, length, kTunerRequest)) {
    p.command = Command::kAskTuner;
  } else if (length == 6 && begins(line, kReadRequest, '%') && line[4] >= '1' && line[4] <= '5' &&
             line[5] == word_char(kReadRequest, 6)) {
    p.command = Command::kAskRead;
    p.reg = static_cast<uint8_t>(line[4] - '0');
  } else if (length >= 6 && length <= 9 && begins(line, kRegisterLine, '%') && line[4] >= '1' &&
             line[4] <= '5' && line[5] == word_char(kRegisterLine, 6)) {
    unsigned value = 0;
    for (size_t i = 6; i < length; ++i) {
      if (line[i] < '0' || line[i] > '9') return p;
      value = value * 10 + static_cast<unsigned>(line[i] - '0');
    }
    if (value > 255) return p;
    // Without its value the line asks for the byte.
    p.command = length == 6 ? Command::kAskWrite : Command::kWrite;
    p.reg = static_cast<uint8_t>(line[4] - '0');
    p.value = static_cast<uint8_t>(value);
  }
  return p;
}

size_t build_ok(char* out) { return put(out, put(out, 0, kOkReply), kLineEnd); }

size_t build_status(const char* head, uint8_t value, char* out) {
  return put_value(out, put(out, 0, head), value);
}

namespace {

// A byte's reply: word's text up to its '%', the byte's number, the value.
size_t build_byte_reply(const char* word, uint8_t n, uint8_t value, char* out) {
  size_t i = put(out, 0, word, '%');
  out[i++] = static_cast<char>('0' + n);
  return put_value(out, i, value);
}

bool parse_byte_reply(const char* word, const char* line, size_t length, uint8_t* n, uint8_t* value) {
  if (length > 0 && line[length - 1] == '\r') --length;
  // "RATOn=:" (or "DATOn=:") and one to three digits, no leading zeros.
  if (length < kReplyValueAt + 1 || length > kReplyValueAt + 3 || !begins(line, word, '%') || line[4] < '1' ||
      line[4] > '5' || line[5] != word_char(kStatusMark, 0) || line[6] != word_char(kStatusMark, 1) ||
      (line[kReplyValueAt] == '0' && length > kReplyValueAt + 1))
    return false;
  unsigned v = 0;
  for (size_t i = kReplyValueAt; i < length; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(line[i] - '0');
  }
  if (v > 255) return false;
  *n = static_cast<uint8_t>(line[4] - '0');
  *value = static_cast<uint8_t>(v);
  return true;
}

}  // namespace

size_t build_read_reply(uint8_t n, uint8_t value, char* out) {
  return build_byte_reply(kReadRequest, n, value, out);
}

size_t build_write_reply(uint8_t n, uint8_t value, char* out) {
  return build_byte_reply(kRegisterLine, n, value, out);
}

bool parse_read_reply(const char* line, size_t length, uint8_t* n, uint8_t* value) {
  return parse_byte_reply(kReadRequest, line, length, n, value);
}

bool parse_write_reply(const char* line, size_t length, uint8_t* n, uint8_t* value) {
  return parse_byte_reply(kRegisterLine, line, length, n, value);
}

bool is_error_reply(const char* line, size_t length) {
  if (length > 0 && line[length - 1] == '\r') --length;
  // The error line without its CR LF.
  size_t i = 0;
  for (char c; (c = word_char(kErrorReply, i)) != '\r'; ++i)
    if (i >= length || line[i] != c) return false;
  return i == length;
}

size_t build_error(char* out) { return put(out, 0, kErrorReply); }

size_t build_tuner_reply(TunerKind kind, bool off_grid, char* out) {
  size_t n = put(out, put(out, 0, kTunerRequest, '='), kStatusMark);
  n = put(out, n, kind == TunerKind::kRda5807m ? kRda5807mName : kTea5767Name);
  if (off_grid) n = put(out, n, kOffGridMark);
  return put(out, n, kLineEnd);
}

bool parse_tuner_reply(const char* line, size_t length, TunerKind* kind, bool* off_grid) {
  if (length > 0 && line[length - 1] == '\r') --length;
  char expected[kReplyCapacity];
  for (uint8_t k = 0; k < 3; ++k) {
    const TunerKind candidate = k == 0 ? TunerKind::kTea5767 : TunerKind::kRda5807m;
    const size_t n = build_tuner_reply(candidate, k == 2, expected) - 2;  // without CR LF
    size_t i = 0;
    while (i < n && i < length && line[i] == expected[i]) ++i;
    if (i == n && n == length) {
      *kind = candidate;
      *off_grid = k == 2;
      return true;
    }
  }
  return false;
}

bool Dispatcher::boot() {
  power_on_image(image);
  pending = false;
  return write_image();
}

bool Dispatcher::write_image() {
  uint8_t bytes[kTunerBytes];
  for (uint8_t i = 0; i < kTunerBytes; ++i) bytes[i] = image[i];
  if (pending) set_pll_word(bytes, pll_word(chip));
  for (uint8_t i = 0; i < kTunerBytes; ++i) chip[i] = bytes[i];
  return tuner.write(tuner.context, bytes);
}

uint16_t Dispatcher::due_in_ms() {
  if (!pending) return kNothingDue;
  const uint16_t waited = static_cast<uint16_t>(tuner.now_ms(tuner.context) - pending_since);
  return waited >= kPendingBoundMs ? 0 : static_cast<uint16_t>(kPendingBoundMs - waited);
}

bool Dispatcher::poll() {
  if (due_in_ms() != 0) return true;
  pending = false;
  return write_image();
}

size_t Dispatcher::handle_line(const char* line, size_t length, char* reply, Parsed* parsed) {
  const Parsed p = parse_line(line, length);
  if (parsed != nullptr) *parsed = p;
  uint8_t status[kTunerBytes];
  switch (p.command) {
    case Command::kWake: return build_ok(reply);
    case Command::kWrite:
      image[p.reg - 1] = p.value;
      if (p.reg == 1 && (p.value & kW1PllHigh) != (chip[0] & kW1PllHigh)) {
        // The wait counts from the first line 1 of the retune, repeats do not extend it.
        if (!pending) pending_since = tuner.now_ms(tuner.context);
        pending = true;
      } else if (p.reg <= 2) {
        pending = false;  // the word is complete
      }
      return write_image() ? 0 : build_error(reply);
    case Command::kAskRead:
    case Command::kAskWrite: {
      // One reply builder for both: the firmware keeps a single copy of it.
      const bool read = p.command == Command::kAskRead;
      // Read from the chip as it is, a pending word or not.
      if (read && !tuner.read(tuner.context, status)) return build_error(reply);
      return build_byte_reply(read ? kReadRequest : kRegisterLine, p.reg, (read ? status : image)[p.reg - 1],
                              reply);
    }
    case Command::kAskTuner: {
      const TunerKind kind = tuner.kind(tuner.context);
      if (kind == TunerKind::kNone) return build_error(reply);
      return build_tuner_reply(kind, kind == TunerKind::kRda5807m && rda_off_grid(chip), reply);
    }
    case Command::kIgnored: break;
  }
  return 0;
}

}  // namespace radiomod
