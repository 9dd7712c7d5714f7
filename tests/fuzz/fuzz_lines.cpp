// The module's side of the line: received bytes framed by module/'s LineAssembler (at
// the firmware's 32 bytes and the emulator's 256) and the lines handed to its
// dispatcher. Fed whole and in chunks whose sizes come from the input, the lines, the
// replies and the tuner's writes must be the same, and the lines must match a plain
// model of the rule: CR, LF or CR LF ends a line, junk ahead of a line is not kept, a
// line too long is dropped whole.
//
// Input: byte 0 = number n of chunk-size bytes (mod 32), then n sizes (1..256 each,
// used in turn), then the received bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "module/protocol.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

const std::string kDropped = "<dropped>";

std::vector<std::string> Model(const uint8_t* bytes, size_t size, size_t capacity) {
  std::vector<std::string> lines;
  std::string cur;
  bool after_cr = false;
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(bytes[i]);
    const bool pair = after_cr && c == '\n';
    after_cr = c == '\r';
    if (pair) continue;
    if (c == '\r' || c == '\n') {
      lines.push_back(cur.size() > capacity ? kDropped : cur);
      cur.clear();
    } else if (!cur.empty() || (c >= ' ' && c <= '~')) {
      cur.push_back(c);
    }
  }
  return lines;
}

// A tuner that records what it is given; its clock counts the lines, so a held retune's
// bound passes the same way however the bytes came.
struct Recorder {
  std::vector<std::string> events;
  uint16_t now = 0;
  uint8_t status[radiomod::kTunerBytes] = {0x80, 0x20, 0xb7, 0xf0, 0};
};

bool Write(void* c, const uint8_t* bytes) {
  static_cast<Recorder*>(c)->events.emplace_back(
      "W" + std::string(reinterpret_cast<const char*>(bytes), radiomod::kTunerBytes));
  return true;
}

bool Read(void* c, uint8_t* bytes) {
  std::memcpy(bytes, static_cast<Recorder*>(c)->status, radiomod::kTunerBytes);
  return true;
}

uint16_t Now(void* c) { return static_cast<Recorder*>(c)->now; }

radiomod::TunerKind Kind(void*) { return radiomod::TunerKind::kRda5807m; }

template <size_t Capacity>
struct Module {
  radiomod::LineAssembler<Capacity> lines;
  Recorder tuner;
  radiomod::Dispatcher dispatcher{{&tuner, Write, Read, Now, Kind}};
  std::vector<std::string> seen;  // each line acted on, kDropped for each dropped

  Module() { Check(dispatcher.boot()); }

  void Feed(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const bool done = lines.push(bytes[i]);
      Check(lines.length <= Capacity);
      Check(!(done && lines.dropped));
      if (lines.dropped) seen.push_back(kDropped);
      if (!done) continue;
      Check(lines.text[lines.length] == '\0');
      Check(lines.length == 0 || (lines.text[0] >= ' ' && lines.text[0] <= '~'));
      seen.emplace_back(lines.text, lines.length);
      char reply[radiomod::kReplyCapacity];
      const size_t r = dispatcher.handle_line(lines.text, lines.length, reply);
      Check(r <= radiomod::kReplyCapacity);
      tuner.events.emplace_back("R" + std::string(reply, r));
      tuner.now = static_cast<uint16_t>(tuner.now + 100);
      Check(dispatcher.poll());
    }
  }
};

template <size_t Capacity>
void Run(const uint8_t* sizes, size_t nsizes, const uint8_t* bytes, size_t n) {
  Module<Capacity> whole;
  whole.Feed(bytes, n);
  Module<Capacity> chunked;
  size_t pos = 0;
  for (size_t k = 0; pos < n; ++k) {
    size_t step = nsizes ? static_cast<size_t>(sizes[k % nsizes]) + 1 : 1;
    if (step > n - pos) step = n - pos;
    chunked.Feed(bytes + pos, step);
    pos += step;
  }
  Check(whole.seen == chunked.seen);
  Check(whole.tuner.events == chunked.tuner.events);
  Check(whole.seen == Model(bytes, n, Capacity));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t nsizes = data[0] % 32;
  if (1 + nsizes > size) nsizes = size - 1;
  const uint8_t* sizes = data + 1;
  const uint8_t* bytes = data + 1 + nsizes;
  const size_t n = size - 1 - nsizes;
  Run<32>(sizes, nsizes, bytes, n);
  Run<256>(sizes, nsizes, bytes, n);
  return 0;
}
