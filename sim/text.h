// Text helpers of radio-sim: the wire log's escaping and tuner writes, and the C escapes
// of option values. Fixed buffers, no heap, like the protocol core.
#pragma once

#include <cstddef>
#include <cstdint>

namespace radiosim {

// Worst case of escape_bytes: every byte becomes \xHH, plus the terminating NUL.
constexpr std::size_t escaped_capacity(std::size_t n) { return 4 * n + 1; }

// Writes the bytes as log text: printable ASCII as is, backslash as \\, carriage
// return as \r, every other byte (line feed too) as \xHH in lower-case hex. Stops
// before overflowing out (cap bytes, NUL included); returns the text's length.
std::size_t escape_bytes(const void* data, std::size_t n, char* out, std::size_t cap);

// Room for describe_write's text, NUL included.
constexpr std::size_t kWriteTextCapacity = 64;

// The five write bytes of a tuner write in lower-case hex and what they tune, as both
// emulators log it: "a9 d4 10 50 00 : 87.495 MHz mute=1 standby=1 mono=0". Returns the
// text's length.
std::size_t describe_write(const std::uint8_t* bytes, char* out);

// Decodes \n \r \t \0 \\ and \xHH (one or two hex digits) in text into out (cap
// bytes). Returns the decoded length, or -1 for an unknown escape, a \x without hex
// digits, a trailing backslash, or too little room.
long unescape_text(const char* text, char* out, std::size_t cap);

}  // namespace radiosim
