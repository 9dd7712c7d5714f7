#include <cstring>

#include "module/words.h"
#include "tuner/tuner.h"

uint8_t gdato4, gdato3;

uint8_t ReplyValue(const char* line, int32_t length) {
  // The value starts at index 7, whatever bytes (a NUL too) stand before it; a line of
  // fewer than seven received bytes has no value text at all.
  if (length < static_cast<int32_t>(radiomod::kReplyValueAt)) return 0;
  const char* p = line + radiomod::kReplyValueAt;
  const char* const end = line + length;
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = (*p == '-');
    ++p;
  }
  // Only the low 8 bits are kept, so accumulate modulo 256: no overflow on long digit runs.
  unsigned value = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    value = (value * 10u + static_cast<unsigned>(*p - '0')) & 0xFFu;
    ++p;
  }
  if (negative) value = (0u - value) & 0xFFu;
  return static_cast<uint8_t>(value);
}

int SignalLevel(uint8_t byte4) { return (byte4 >> radiomod::kR4LevelShift) * 66 / 10; }

bool Stereo(uint8_t byte3) { return (byte3 & radiomod::kR3Stereo) != 0; }

ReplyKind ReadReply(const char* line, int32_t length) {
  if (std::strncmp(line, radiomod::kLevelReply, radiomod::kReplyHead) == 0) {
    gdato4 = ReplyValue(line, length);
    return LEVEL_REPLY;
  }
  if (std::strncmp(line, radiomod::kStereoReply, radiomod::kReplyHead) == 0) {
    gdato3 = ReplyValue(line, length);
    return STEREO_REPLY;
  }
  return NO_REPLY;
}
