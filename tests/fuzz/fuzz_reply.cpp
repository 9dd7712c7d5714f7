// The status-reply value parser on arbitrary lines (NULs included) as they stand in the
// shared 112-byte buffer, checked against a reference computed another way. Bytes behind
// the line's end are digits left from earlier use of the buffer: they must never count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "link/port.h"
#include "tuner/tuner.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 10^8 is a multiple of 256, so a number's low 8 bits depend only on its last 8 digits.
uint8_t Reference(const char* line, size_t length) {
  if (length < 7) return 0;
  const char* p = line + 7;
  const char* end = line + length;
  while (p < end && IsSpace(*p)) ++p;
  bool negative = p < end && *p == '-';
  if (p < end && (*p == '+' || *p == '-')) ++p;
  const char* digits = p;
  while (p < end && IsDigit(*p)) ++p;
  size_t n = static_cast<size_t>(p - digits);
  if (n > 8) digits = p - 8;
  char tail[9] = {};
  std::memcpy(tail, digits, static_cast<size_t>(p - digits));
  unsigned long v = std::strtoul(tail, nullptr, 10) % 256;
  if (negative) v = (256 - v) % 256;
  // Where the number fits, the C library's own conversion must agree.
  if (n > 0 && n <= 18) {
    long long full = std::strtoll(line + 7, nullptr, 10);
    Check(static_cast<unsigned long>(static_cast<unsigned long long>(full) & 0xFF) == v);
  }
  return static_cast<uint8_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the buffer's size on the heap, so the address sanitizer sees any overrun.
  std::unique_ptr<char[]> buf(new char[BUFFER_SIZE]);
  std::memset(buf.get(), '7', BUFFER_SIZE);
  size_t n = size < static_cast<size_t>(MAX_LINE) ? size : static_cast<size_t>(MAX_LINE);
  std::memcpy(buf.get(), data, n);
  buf[n] = '\0';
  Check(ReplyValue(buf.get(), static_cast<int32_t>(n)) == Reference(buf.get(), n));
  return 0;
}
