/*
 * Turns received bytes into lines, lines into commands, and commands into register changes or
 * short text replies. LineAssembler hands over a line when its line feed arrives;
 * Module::handle_line then parses it and either stores a byte in regs or builds an answer from
 * them. Level and stereo are computed anew from the registers at each request, so a write shows in
 * the next answer.
 */
#include "core.h"

namespace radiosim {

bool LineAssembler::push(std::uint8_t byte) {
  // The finished line is cleared only when the next byte comes, which gives the caller time to
  // read it.
  if (complete_) {
    length = 0;
    truncated = false;
    complete_ = false;
  }
  if (byte == '\n') {
    // Length stops at kLineCapacity and text has one byte more, so the terminator fits even after
    // a cut line.
    text[length] = '\0';
    complete_ = true;
    return true;
  }
  if (length < kLineCapacity)
    text[length++] = static_cast<char>(byte);
  else
    truncated = true;
  return false;
}

void LineAssembler::reset() {
  length = 0;
  truncated = false;
  complete_ = false;
  text[0] = '\0';
}

Registers power_on_registers() {
  return Registers{{kByte1Mute, 0, kByte3Hlsi, kByte4Xtal, 0}};
}

std::uint16_t pll_word(const Registers& r) {
  return static_cast<std::uint16_t>(((r.write[0] & kByte1PllHigh) << 8) | r.write[1]);
}

std::int32_t tuned_hz(const Registers& r) {
  // N = 4 * (f_rf + 225 kHz) / f_ref (high side; minus for low side) solved for f_rf;
  // exact in integers because both references are multiples of 4 Hz.
  const std::int32_t quarter_ref = (r.write[3] & kByte4Xtal) ? 32768 / 4 : 50000 / 4;
  // With the crystal bit, high side and bytes 0x2D, 0x44 the word is 11588; times 8192, less
  // 225000, that is 94703896 Hz. The largest word, 16383, times 12500 still fits 32 bits.
  const std::int32_t lo = static_cast<std::int32_t>(pll_word(r)) * quarter_ref;
  return (r.write[2] & kByte3Hlsi) ? lo - 225000 : lo + 225000;
}

bool muted(const Registers& r) { return (r.write[0] & kByte1Mute) != 0; }
bool standby(const Registers& r) { return (r.write[3] & kByte4Standby) != 0; }
bool mono_forced(const Registers& r) { return (r.write[2] & kByte3Mono) != 0; }

const Station kBand[kStationCount] = {
    {88000000, 12}, {94700000, 10}, {96200000, 8},
    {99800000, 13}, {101900000, 6}, {103500000, 15},
};

std::uint8_t level_nibble(const Registers& r) {
  if (standby(r)) return 0;
  const std::int32_t f = tuned_hz(r);
  std::int32_t best = kNoiseLevel;
  for (const Station& s : kBand) {
    std::int32_t dist = f > s.hz ? f - s.hz : s.hz - f;
    // Rounds up: 27000 Hz off loses 1 step, 27001 Hz loses 2.
    std::int32_t loss = dist <= 15000 ? 0 : (dist - 15000 + 11999) / 12000;
    std::int32_t level = static_cast<std::int32_t>(s.strength) - loss;
    if (level > best) best = level;
  }
  return static_cast<std::uint8_t>(best > 15 ? 15 : best);
}

bool stereo(const Registers& r) {
  return !standby(r) && !mono_forced(r) && level_nibble(r) >= kStereoLevel;
}

std::uint8_t read_byte4(const Registers& r) {
  return static_cast<std::uint8_t>(level_nibble(r) << 4);
}

std::uint8_t read_byte3(const Registers& r) {
  if (standby(r)) return 0;
  return static_cast<std::uint8_t>((stereo(r) ? 0x80 : 0) | kIfCount);
}

namespace {

// The length is checked before each character is read, so line needs no terminator; the final test
// rejects a line that merely begins with word.
bool equals(const char* line, std::size_t length, const char* word) {
  std::size_t i = 0;
  for (; word[i] != '\0'; ++i)
    if (i >= length || line[i] != word[i]) return false;
  return i == length;
}

}  // namespace

// The command stays kIgnored until the whole line has passed, so a kWrite result has a register of
// 1 to 5. The length limits leave one to three digits, at most 999, so value cannot overflow
// before the range check: "DATO3=16" gives register 3, value 16.
Parsed parse_line(const char* line, std::size_t length) {
  Parsed p;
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
    for (std::size_t i = 6; i < length; ++i) {
      if (line[i] < '0' || line[i] > '9') return p;
      value = value * 10 + static_cast<unsigned>(line[i] - '0');
    }
    if (value > 255) return p;
    p.command = Command::kWrite;
    p.reg = static_cast<std::uint8_t>(line[4] - '0');
    p.value = static_cast<std::uint8_t>(value);
  }
  return p;
}

std::size_t build_ok(char* out) {
  out[0] = 'O';
  out[1] = 'K';
  out[2] = '\r';
  out[3] = '\n';
  return 4;
}

// Digits come out lowest first and are copied backwards: 240 is stored as 0, 4, 2. The do loop
// makes zero print as "0". No terminator is written; the returned length marks the end.
std::size_t build_status(char which, std::uint8_t value, char* out) {
  const char head[] = {'R', 'A', 'T', 'O', which, '=', ':'};
  std::size_t n = 0;
  for (char c : head) out[n++] = c;
  char digits[3];
  std::size_t d = 0;
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value = static_cast<std::uint8_t>(value / 10);
  } while (value != 0);
  while (d > 0) out[n++] = digits[--d];
  out[n++] = '\r';
  out[n++] = '\n';
  return n;
}

std::size_t Module::handle_line(const char* line, std::size_t length, char* reply,
                                Parsed* parsed) {
  const Parsed p = parse_line(line, length);
  if (parsed != nullptr) *parsed = p;
  switch (p.command) {
    case Command::kWake:
      return build_ok(reply);
    case Command::kWrite:
      // The index relies on parse_line's range for reg. A write is not acknowledged.
      regs.write[p.reg - 1] = p.value;
      return 0;
    case Command::kAskLevel:
      return build_status('4', read_byte4(regs), reply);
    case Command::kAskStereo:
      return build_status('3', read_byte3(regs), reply);
    case Command::kIgnored:
      break;
  }
  return 0;
}

}  // namespace radiosim
