/*
 * Turns wire bytes into one-line log text, decodes escaped option text back into bytes, and
 * formats a tuner write for the log. The functions share no state and write only into the caller's
 * buffer. Escaping shortens its output when room runs out, whereas decoding fails outright.
 */
#include "text.h"

#include <cstdio>

#include "sim/band.h"

namespace radiosim {

namespace {

// The -1 also covers the terminating NUL, so unescape_text's look-ahead stops at the end of the
// text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::size_t escape_bytes(const void* data, std::size_t n, char* out, std::size_t cap) {
  static const char kHex[] = "0123456789abcdef";
  // Unsigned, so a byte such as 0xe9 indexes kHex with 14 and 9, never a negative number.
  const unsigned char* in = static_cast<const unsigned char*>(data);
  if (cap == 0) return 0;
  std::size_t len = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = in[i];
    char piece[4];
    std::size_t k = 0;
    if (c == '\\') {
      piece[k++] = '\\';
      piece[k++] = '\\';
    } else if (c == '\r') {
      piece[k++] = '\\';
      piece[k++] = 'r';
    } else if (c >= 0x20 && c < 0x7f) {
      piece[k++] = static_cast<char>(c);
    } else {
      piece[k++] = '\\';
      piece[k++] = 'x';
      piece[k++] = kHex[c >> 4];
      piece[k++] = kHex[c & 15];
    }
    // A piece goes in whole or not at all, so no escape is cut short; the 1 keeps room for the
    // NUL.
    if (len + k + 1 > cap) break;
    for (std::size_t j = 0; j < k; ++j) out[len++] = piece[j];
  }
  out[len] = '\0';
  return len;
}

long unescape_text(const char* text, char* out, std::size_t cap) {
  std::size_t len = 0;
  for (std::size_t i = 0; text[i] != '\0'; ++i) {
    char c = text[i];
    if (c == '\\') {
      ++i;
      // After a trailing backslash this is the NUL, and default returns before the loop can step
      // past it.
      switch (text[i]) {
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case '0': c = '\0'; break;
        case '\\': c = '\\'; break;
        case 'x': {
          int hi = hex_value(text[i + 1]);
          if (hi < 0) return -1;
          ++i;
          int lo = hex_value(text[i + 1]);
          if (lo >= 0) {
            ++i;
            hi = hi * 16 + lo;
          }
          c = static_cast<char>(hi);
          break;
        }
        default: return -1;
      }
    }
    // No NUL is added, and \0 may decode to one, so only the returned length marks the end.
    if (len >= cap) return -1;
    out[len++] = c;
  }
  return static_cast<long>(len);
}

std::size_t describe_write(const std::uint8_t* bytes, char* out) {
  const std::int32_t hz = radiomod::tuned_hz(bytes);
  // Rounds to the nearest kHz: 87494500 gives 87495, printed as 87.495.
  const int khz = hz < 0 ? 0 : static_cast<int>((hz + 500) / 1000);  // PLL 0 tunes below 0
  const int n = std::snprintf(out, kWriteTextCapacity,
                              "%02x %02x %02x %02x %02x : %d.%03d MHz mute=%d standby=%d mono=%d", bytes[0],
                              bytes[1], bytes[2], bytes[3], bytes[4], khz / 1000, khz % 1000,
                              radiomod::muted(bytes) ? 1 : 0, radiomod::standby(bytes) ? 1 : 0,
                              mono(bytes) ? 1 : 0);
  return static_cast<std::size_t>(n);
}

}  // namespace radiosim
