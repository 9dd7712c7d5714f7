#include "link/port.h"

#include <cstring>

int FrameByte(char* buf, int32_t* count, char byte, char* out) {
  // Whoever resets the count may set it to anything; keep every store inside buf.
  if (*count < 0) *count = 0;
  if (*count > MAX_LINE) *count = MAX_LINE;

  if (byte != '\n') {
    // Past the last slot the rest of an overlong line is dropped up to its line feed.
    if (*count < MAX_LINE) buf[(*count)++] = byte;
    return 0;
  }

  buf[(*count)++] = byte;  // at most index MAX_LINE, the buffer's last byte
  // A line feed that opens a line is itself the line: terminate behind it.
  if (*count == 1) *count = 2;
  buf[*count - 1] = '\0';
  std::memcpy(out, buf, static_cast<size_t>(*count));
  const int length = *count - 1;
  *count = 0;
  return length;
}
