/*
 * Escapes text byte by byte, counting the full length while copying only what fits.
 */
#include "link/shown_text.h"

size_t ShownText(const char* text, size_t length, char* out, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  size_t total = 0;    // the whole escaped form's length
  size_t written = 0;  // what fits in out, whole escapes only
  bool fits = size > 0;
  for (size_t i = 0; i < length; ++i) {
    // Unsigned, so c >> 4 stays within kHex for bytes of 0x80 and above.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char piece[4];
    size_t n = 0;
    if (c > ' ' && c < 0x7f && c != '\\') {
      piece[n++] = static_cast<char>(c);
    } else {
      piece[n++] = '\\';
      piece[n++] = 'x';
      piece[n++] = kHex[c >> 4];
      piece[n++] = kHex[c & 0xf];
    }
    total += n;
    // The strict < keeps a byte for the NUL: size 5 holds one four-byte escape.
    if (fits && written + n < size) {
      for (size_t k = 0; k < n; ++k) out[written++] = piece[k];
    } else {
      // Stays false, so a shorter later piece cannot follow a skipped one.
      fits = false;
    }
  }
  if (size > 0) out[written] = '\0';
  return total;
}
