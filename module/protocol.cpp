#include "module/protocol.h"

namespace radiomod {

namespace {

bool equals(const char* line, size_t length, const char* word) {
  size_t i = 0;
  for (; word[i] != '\0'; ++i)
    if (i >= length || line[i] != word[i]) return false;
  return i == length;
}

size_t put(char* out, size_t n, const char* text) {
  while (*text != '\0') out[n++] = *text++;
  return n;
}

}  // namespace

Parsed parse_line(const char* line, size_t length) {
  Parsed p;
  if (length > 0 && line[length - 1] == '\r') --length;
  if (equals(line, length, "RADIO1=")) {
    p.command = Command::kWake;
  } else if (equals(line, length, "RATO4=")) {
    p.command = Command::kAskLevel;
  } else if (equals(line, length, "RATO3=")) {
    p.command = Command::kAskStereo;
  } else if (length >= 7 && length <= 9 && line[0] == 'D' && line[1] == 'A' &&
             line[2] == 'T' && line[3] == 'O' && line[4] >= '1' && line[4] <= '5' &&
             line[5] == '=') {
    unsigned value = 0;
    for (size_t i = 6; i < length; ++i) {
      if (line[i] < '0' || line[i] > '9') return p;
      value = value * 10 + static_cast<unsigned>(line[i] - '0');
    }
    if (value > 255) return p;
    p.command = Command::kWrite;
    p.reg = static_cast<uint8_t>(line[4] - '0');
    p.value = static_cast<uint8_t>(value);
  }
  return p;
}

size_t build_ok(char* out) { return put(out, 0, "OK\r\n"); }

size_t build_status(char which, uint8_t value, char* out) {
  const char head[] = {'R', 'A', 'T', 'O', which, '=', ':', '\0'};
  size_t n = put(out, 0, head);
  char digits[3];
  size_t d = 0;
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value = static_cast<uint8_t>(value / 10);
  } while (value != 0);
  while (d > 0) out[n++] = digits[--d];
  return put(out, n, "\r\n");
}

size_t build_error(char* out) { return put(out, 0, "ERROR tuner\r\n"); }

bool Dispatcher::boot() {
  power_on_image(image);
  return tuner.write(tuner.context, image);
}

size_t Dispatcher::handle_line(const char* line, size_t length, char* reply, Parsed* parsed) {
  const Parsed p = parse_line(line, length);
  if (parsed != nullptr) *parsed = p;
  uint8_t status[kTunerBytes];
  switch (p.command) {
    case Command::kWake:
      return build_ok(reply);
    case Command::kWrite:
      // The chip takes its bytes from byte 1 on, so every change rewrites all five.
      image[p.reg - 1] = p.value;
      return tuner.write(tuner.context, image) ? 0 : build_error(reply);
    case Command::kAskLevel:
      if (!tuner.read(tuner.context, status)) return build_error(reply);
      return build_status('4', status[3], reply);
    case Command::kAskStereo:
      if (!tuner.read(tuner.context, status)) return build_error(reply);
      return build_status('3', status[2], reply);
    case Command::kIgnored:
      break;
  }
  return 0;
}

}  // namespace radiomod
