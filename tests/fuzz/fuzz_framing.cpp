// Received bytes framed into lines, fed whole and in chunks whose sizes come from the
// input: the lines must not depend on how the bytes were split across reads, must match
// a plain model of the framing rule, and nothing may land outside the 112-byte buffers.
//
// Input: byte 0 = number n of chunk-size bytes (mod 32), then n sizes (1..256 each,
// used in turn), then the received bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "link/port.h"

namespace {

constexpr unsigned char POISON = 0xA5;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// What the framing rule says each line is: the bytes before its line feed, the first
// MAX_LINE of them, NUL-terminated; a line feed opening a line is itself the line.
std::vector<std::string> Model(const uint8_t* bytes, size_t size) {
  std::vector<std::string> lines;
  std::string cur;
  size_t len = 0;
  for (size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(bytes[i]);
    if (c != '\n') {
      if (len < static_cast<size_t>(MAX_LINE)) cur.push_back(c);
      ++len;
      continue;
    }
    lines.push_back(len == 0 ? std::string("\n", 1) : cur);
    cur.clear();
    len = 0;
  }
  return lines;
}

struct Framer {
  // Exactly the buffers' size on the heap, so the address sanitizer sees any overrun.
  std::unique_ptr<char[]> buf{new char[BUFFER_SIZE]};
  std::unique_ptr<char[]> out{new char[BUFFER_SIZE]};
  int32_t count = 0;
  std::vector<std::string> lines;

  Framer() { std::memset(out.get(), POISON, BUFFER_SIZE); }

  // One read call's worth of bytes; the partial line carries over to the next call.
  void Feed(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      int done = FrameByte(buf.get(), &count, static_cast<char>(bytes[i]), out.get());
      Check(count >= 0 && count <= MAX_LINE);
      if (!done) continue;
      Check(count == 0);
      // The whole buffer is kept: behind the terminator it must still hold the poison,
      // so a byte written there (now or by an earlier call) shows.
      lines.emplace_back(out.get(), BUFFER_SIZE);
      std::memset(out.get(), POISON, BUFFER_SIZE);
    }
  }

  bool Untouched() const {
    for (std::size_t k = 0; k < static_cast<std::size_t>(BUFFER_SIZE); ++k) {
      if (static_cast<unsigned char>(out[k]) != POISON) return false;
    }
    return true;
  }
};

bool SameLine(const std::string& raw, const std::string& want) {
  // raw is the whole 112-byte out buffer: want's bytes, the terminator, then untouched.
  if (want.size() > static_cast<size_t>(MAX_LINE)) return false;
  if (std::memcmp(raw.data(), want.data(), want.size()) != 0) return false;
  if (raw[want.size()] != '\0') return false;
  for (size_t k = want.size() + 1; k < raw.size(); ++k) {
    if (static_cast<unsigned char>(raw[k]) != POISON) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t nsizes = data[0] % 32;
  if (1 + nsizes > size) nsizes = size - 1;
  const uint8_t* sizes = data + 1;
  const uint8_t* bytes = data + 1 + nsizes;
  size_t n = size - 1 - nsizes;

  Framer whole;
  whole.Feed(bytes, n);

  Framer chunked;
  size_t pos = 0;
  for (size_t k = 0; pos < n; ++k) {
    size_t step = nsizes ? static_cast<size_t>(sizes[k % nsizes]) + 1 : 1;
    if (step > n - pos) step = n - pos;
    chunked.Feed(bytes + pos, step);
    pos += step;
  }

  Check(whole.Untouched() && chunked.Untouched());
  Check(whole.lines == chunked.lines);
  Check(whole.count == chunked.count);
  std::vector<std::string> want = Model(bytes, n);
  Check(whole.lines.size() == want.size());
  for (size_t i = 0; i < want.size(); ++i) Check(SameLine(whole.lines[i], want[i]));
  return 0;
}
