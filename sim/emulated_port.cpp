// The emulated port. The program is one thread that blocks in its pauses, so the line runs
// on the clock instead of beside it: every byte carries the time it arrives at the far end
// of a 9600 baud 8N1 line, a read delivers what has arrived by then (or waits, within its
// time-outs, for what is on its way), and the module takes a line at the moment its last
// byte arrives, answering from that moment on. No thread, pseudo-terminal or file.
#include "sim/emulated_port.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

#include "link/serial.h"
#include "module/protocol.h"
#include "sim/band.h"
#include "sim/text.h"

namespace radiosim {

namespace {

// One byte on the line: a start bit, 8 data bits and a stop bit.
constexpr std::int64_t kByteNs = 10 * INT64_C(1000000000) / radiomod::kBaud;
constexpr std::int64_t kNever = INT64_MAX;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void sleep_until_ns(std::int64_t t) {
  std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(t)));
}

struct Timed {
  std::uint8_t byte;
  std::int64_t at;  // when it has arrived at the far end, on now_ns()'s clock
};

struct Emulator {
  BandTuner band;
  radiomod::Dispatcher module{band_tuner(&band)};
  // As radio-sim's: longer than any command, so the wire log keeps most of a long line.
  radiomod::LineAssembler<256> lines;
  bool booted = false;
  bool open = false;
  std::deque<Timed> to_module;      // written by the program
  std::deque<Timed> to_program;     // the module's replies
  std::int64_t to_module_free = 0;  // when each direction's line is next idle
  std::int64_t to_program_free = 0;
  std::int64_t ran_to = 0;  // the module has taken everything up to here
  TimeOuts timeouts = TIME_OUTS;
  std::FILE* log = nullptr;
};
Emulator g_emulator;

// The wire log, line for line radio-sim's: "<ms> EVENT [text]", CLOCK_MONOTONIC
// milliseconds (steady_clock's, on Linux).
void log_event(std::int64_t at, const char* event, const void* data = nullptr, std::size_t n = 0) {
  Emulator& e = g_emulator;
  if (e.log == nullptr) return;
  const long long ms = at / 1000000;
  if (data == nullptr) {
    std::fprintf(e.log, "%lld %s\n", ms, event);
  } else {
    std::vector<char> text(escaped_capacity(n));
    escape_bytes(data, n, text.data(), text.size());
    std::fprintf(e.log, "%lld %s %s\n", ms, event, text.data());
  }
  std::fflush(e.log);
}

void on_tuner_write(void*, const std::uint8_t* bytes) {
  char text[kWriteTextCapacity];
  const std::size_t n = describe_write(bytes, text);
  if (g_emulator.log != nullptr) {
    std::fprintf(g_emulator.log, "%lld TUNER %.*s\n", static_cast<long long>(g_emulator.band.now_us / 1000),
                 static_cast<int>(n), text);
    std::fflush(g_emulator.log);
  }
}

void set_clock(std::int64_t at) { g_emulator.band.now_us = static_cast<std::uint64_t>(at / 1000); }

// When the module's held line 1 (a retune waiting for its line 2) is due, kNever for none.
std::int64_t held_due(std::int64_t from) {
  set_clock(from);
  const std::uint16_t in_ms = g_emulator.module.due_in_ms();
  if (in_ms == radiomod::kNothingDue) return kNever;
  return (from / 1000000 + in_ms) * 1000000;
}

// A line complete at `at`: the module acts on it; its answer goes onto the line back from
// then on, behind whatever is still on its way.
void take_line(std::int64_t at) {
  Emulator& e = g_emulator;
  log_event(at, "RX", e.lines.text, e.lines.length);
  set_clock(at);
  char reply[radiomod::kReplyCapacity];
  const std::size_t n = e.module.handle_line(e.lines.text, e.lines.length, reply);
  if (n == 0) return;
  log_event(at, "TX", reply, n);
  std::int64_t t = at > e.to_program_free ? at : e.to_program_free;
  for (std::size_t i = 0; i < n; ++i) {
    t += kByteNs;
    e.to_program.push_back(Timed{static_cast<std::uint8_t>(reply[i]), t});
  }
  e.to_program_free = t;
}

// Runs the module through everything that has happened on the line up to t, in order.
void run_until(std::int64_t t) {
  Emulator& e = g_emulator;
  for (;;) {
    const std::int64_t byte_at = e.to_module.empty() ? kNever : e.to_module.front().at;
    const std::int64_t due = held_due(e.ran_to);
    const std::int64_t next = byte_at < due ? byte_at : due;
    if (next > t) break;
    e.ran_to = next;
    if (due <= byte_at) {
      set_clock(due);
      e.module.poll();
      continue;
    }
    const std::uint8_t byte = e.to_module.front().byte;
    e.to_module.pop_front();
    if (e.lines.push(byte)) take_line(next);
    // Too long for the module: logged as far as it was kept, as radio-sim logs it.
    else if (e.lines.dropped)
      log_event(next, "LONG", e.lines.text, e.lines.length);
  }
  if (t > e.ran_to) e.ran_to = t;
}

// The next moment a read may find something new: a byte arriving for the program, or a
// line the module completes (and may answer).
std::int64_t next_news() {
  const Emulator& e = g_emulator;
  std::int64_t next = kNever;
  for (const Timed& b : e.to_program)
    if (b.at > e.ran_to) {
      next = b.at;
      break;
    }
  for (const Timed& b : e.to_module)
    if (b.byte == '\n') {
      if (b.at < next) next = b.at;
      break;
    }
  return next;
}

int open_port() {
  Emulator& e = g_emulator;
  if (e.open) return -1;
  const std::int64_t now = now_ns();
  e.ran_to = now;
  if (!e.booted) {
    // Only the tests ask for the log, and only once the port is used.
    const char* path = std::getenv("TOLVENAR_DEMO_LOG");
    if (path != nullptr && *path != '\0') e.log = std::fopen(path, "w");
    // Powered up with the program: the module boots its tuner muted and in stand-by.
    set_clock(now);
    e.band.on_write = on_tuner_write;
    e.module.boot();
    e.booted = true;
  }
  e.open = true;
  e.lines.reset();
  e.to_module_free = e.to_program_free = now;
  e.timeouts = TIME_OUTS;
  log_event(now, "OPEN");
  return 0;
}

void set_timeouts(const TimeOuts& t) { g_emulator.timeouts = t; }

// As the system's ports read: what has come, up to count, at once; else the first byte
// within the whole read's bound, and each further one within the gap after the last.
int read_port(void* buffer, std::uint32_t count, std::uint32_t* got) {
  Emulator& e = g_emulator;
  *got = 0;
  if (!e.open) return -1;
  if (count == 0) return 0;
  std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
  const TimeOuts& to = e.timeouts;
  const std::int64_t start = now_ns();
  const std::int64_t end =
      start + (static_cast<std::int64_t>(to.read_per_byte_ms) * count + to.read_base_ms) * 1000000;
  std::int64_t last = start;
  for (;;) {
    const std::int64_t now = now_ns();
    run_until(now);
    while (*got < count && !e.to_program.empty() && e.to_program.front().at <= now) {
      out[(*got)++] = e.to_program.front().byte;
      e.to_program.pop_front();
      last = now;
    }
    if (*got == count) return 0;
    std::int64_t limit = end;
    if (*got > 0 && to.read_gap_ms != 0) {
      const std::int64_t gap_end = last + static_cast<std::int64_t>(to.read_gap_ms) * 1000000;
      if (gap_end < limit) limit = gap_end;
    }
    if (now >= limit) return 0;
    const std::int64_t news = next_news();
    sleep_until_ns(news < limit ? news : limit);
  }
}

// The bytes go into the line's queue, as into a port's transmit buffer, and leave one
// after the other at the line's speed.
int write_port(const void* bytes, std::uint32_t count, std::uint32_t* sent) {
  Emulator& e = g_emulator;
  *sent = 0;
  if (!e.open) return -1;
  const std::int64_t now = now_ns();
  run_until(now);
  std::int64_t t = now > e.to_module_free ? now : e.to_module_free;
  const std::uint8_t* in = static_cast<const std::uint8_t*>(bytes);
  for (std::uint32_t i = 0; i < count; ++i) {
    t += kByteNs;
    e.to_module.push_back(Timed{in[i], t});
  }
  e.to_module_free = t;
  *sent = count;
  return 0;
}

// What has arrived and is unread is dropped, and what has not begun to leave; a byte on
// the wire at this moment still arrives.
void purge_port() {
  Emulator& e = g_emulator;
  if (!e.open) return;
  const std::int64_t now = now_ns();
  run_until(now);
  while (!e.to_program.empty() && e.to_program.front().at <= now) e.to_program.pop_front();
  while (!e.to_module.empty() && e.to_module.back().at - kByteNs > now) e.to_module.pop_back();
  e.to_module_free = e.to_module.empty() ? now : e.to_module.back().at;
}

// The bytes written still reach the module, as a closing port drains; its answers, which
// nobody reads any more, are dropped.
void close_port() {
  Emulator& e = g_emulator;
  if (!e.open) return;
  const std::int64_t now = now_ns();
  if (e.to_module_free > now) sleep_until_ns(e.to_module_free);
  run_until(now > e.to_module_free ? now : e.to_module_free);
  e.to_program.clear();
  e.open = false;
  log_event(now_ns(), "CLOSE");
}

const serial::Emulated kEmulated = {kEmulatedPortName, open_port,  set_timeouts, read_port,
                                    write_port,        purge_port, close_port};

}  // namespace

void install_emulated_port() { serial::Install(&kEmulated); }

}  // namespace radiosim
