/*
 * Parses the command line into Options through one table of rows, and turns each received line
 * into timed chunks of reply bytes. A line goes first to the module, which acts on the tuner and
 * builds its own reply; the options then replace, delay, split or pad that reply. Nothing is sent
 * here: the caller gets chunks with due times and writes them itself. The band's clock is set from
 * the caller's time before the module runs, and tuner writes pile up until they are taken.
 * reply_tail_, the latest due time given to a reply, carries over from line to line and keeps
 * replies in order.
 */
#include "sim/faults.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "sim/text.h"

namespace radiosim {

std::string ok_answer() {
  char reply[radiomod::kReplyCapacity];
  return std::string(reply, radiomod::build_ok(reply));
}

namespace {

// Accepts a whole decimal number from 0 up to the largest long; *out is untouched on failure.
// "12ms" fails because the end is not reached, "" because no digit was read, and an overflow
// through errno, which strtol leaves alone on success and so must be cleared first.
bool parse_count(const char* text, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0) return false;
  *out = v;
  return true;
}

// The text is assigned with its length, not as a C string, so a NUL byte produced by an escape
// stays in the reply.
bool parse_text(const char* text, std::string* out) {
  std::vector<char> buf(std::strlen(text) + 1);
  long n = radiosim::unescape_text(text, buf.data(), buf.size());
  if (n < 0) return false;
  out->assign(buf.data(), static_cast<size_t>(n));
  return true;
}

// Every option: its name, its argument (nullptr for none), its help line and what it
// sets. Parsing, --help and the manual page's check all follow this table.
struct OptionRow {
  const char* name;
  const char* arg;
  const char* help;
  // Returning false makes parse_options report a bad value and end with 2. Rows without an
  // argument return the assignment itself, whose value is true.
  bool (*apply)(Options* o, const char* value);
};

// A row's position is its getopt value, so parse_options can index this table directly with what
// getopt_long returns.
const OptionRow kOptions[] = {
    {"link", "PATH", "also create symlink PATH to the pseudo-terminal",
     [](Options* o, const char* v) {
       o->link = v;
       return true;
     }},
    {"log", "FILE", "wire log to FILE (default: stderr)",
     [](Options* o, const char* v) {
       o->log = v;
       return true;
     }},
    {"exit-on-close", nullptr, "end once the panel has opened and closed the port",
     [](Options* o, const char*) { return o->exit_on_close = true; }},
    {"silent", nullptr, "never send anything", [](Options* o, const char*) { return o->silent = true; }},
    {"answer-delay", "MS", "delay every reply",
     [](Options* o, const char* v) { return parse_count(v, &o->answer_delay); }},
    {"ok-delay", "MS", "delay only the answer to RADIO1=",
     [](Options* o, const char* v) { return parse_count(v, &o->ok_delay); }},
    {"ok-reply", "TEXT", "answer to RADIO1= (C escapes), default \"OK\\r\\n\"",
     [](Options* o, const char* v) { return parse_text(v, &o->ok_reply); }},
    {"pre-lines", "N", "send N other lines before the OK answer",
     [](Options* o, const char* v) { return parse_count(v, &o->pre_lines); }},
    {"split-ok", "MS", "send the OK answer in two writes MS apart",
     [](Options* o, const char* v) { return parse_count(v, &o->split_ok); }},
    {"level-reply", "TEXT", "fixed answer to RATO4=",
     [](Options* o, const char* v) {
       // The flag is separate from the text so that an empty TEXT still counts as given: it
       // replaces the module's reply and, being empty, sends nothing.
       o->has_level_reply = true;
       return parse_text(v, &o->level_reply);
     }},
    {"stereo-reply", "TEXT", "fixed answer to RATO3=",
     [](Options* o, const char* v) {
       o->has_stereo_reply = true;
       return parse_text(v, &o->stereo_reply);
     }},
    {"write-reply", "TEXT", "fixed answer to DATOn= (empty: none)",
     [](Options* o, const char* v) {
       o->has_write_reply = true;
       return parse_text(v, &o->write_reply);
     }},
    {"split-bytes", "MS", "send every reply one byte at a time, MS apart",
     [](Options* o, const char* v) { return parse_count(v, &o->split_bytes); }},
    {"echo", nullptr, "echo every line received", [](Options* o, const char*) { return o->echo = true; }},
    {"flood", nullptr, "send text lines without pause",
     [](Options* o, const char*) { return o->flood = true; }},
    {"garbage", nullptr, "send random bytes without pause",
     [](Options* o, const char*) { return o->garbage = true; }},
    {"overlong", "N", "send an N-byte line after every reply",
     [](Options* o, const char* v) { return parse_count(v, &o->overlong); }},
    {"junk", nullptr, "answer status requests with malformed replies",
     [](Options* o, const char*) { return o->junk = true; }},
    {"hangup-after", "MS", "close the pseudo-terminal MS after the first open",
     [](Options* o, const char* v) { return parse_count(v, &o->hangup_after); }},
    {"seed", "N", "seed for --garbage",
     [](Options* o, const char* v) {
       long n = 0;
       if (!parse_count(v, &n)) return false;
       o->seed = static_cast<uint64_t>(n);
       // Lets a given seed of 0 be told from no seed at all.
       return o->has_seed = true;
     }},
};
constexpr int kOptionCount = static_cast<int>(sizeof kOptions / sizeof kOptions[0]);
// getopt's values: a row's is kFirstOption plus its index, clear of getopt's own '?'.
constexpr int kFirstOption = 1000;
// One past the last row's value, so everything from kFirstOption up to here is a known option.
constexpr int kHelp = kFirstOption + kOptionCount;

// Lines that a chatty firmware might print before its OK; none begins with "OK".
const char* const kPreLines[] = {"RADIO1=\r\n", "READY\r\n", "TEA5767 FM module\r\n", "\r\n"};

// Replies that look like status replies but carry values a parser must survive.
const char* const kJunkReplies[] = {
    "RATO4\r\n",       "RATO4=\r\n",         "RATO3=-1\r\n",   "RATO4=99999999999999999999\r\n",
    "RATO4=:300\r\n",  "RATO3=:abc\r\n",     "RATO4xx240\r\n", "rato3=:255\r\n",
    "RATO3=:-128\r\n", "RATO4=: +16 dB\r\n",
};

}  // namespace


void usage(std::FILE* out) {
  // Named as it was started: installed, it is tolvenar-sim.
  std::fprintf(out, "usage: %s [options]\n", program_invocation_short_name);
  for (const OptionRow& row : kOptions) {
    std::string tag = std::string("--") + row.name;
    if (row.arg != nullptr) tag += std::string(" ") + row.arg;
    std::fprintf(out, "  %-21s%s\n", tag.c_str(), row.help);
  }
}

int parse_options(int argc, char** argv, Options* o) {
  std::vector<option> longs;
  for (int i = 0; i < kOptionCount; ++i)
    longs.push_back(
        {kOptions[i].name, kOptions[i].arg ? required_argument : no_argument, nullptr, kFirstOption + i});
  longs.push_back({"help", no_argument, nullptr, kHelp});
  // getopt_long finds the end of the table by this all-zero entry.
  longs.push_back({nullptr, 0, nullptr, 0});
  optind = 0;  // GNU getopt starts over, so a second parse sees its whole command line
  for (;;) {
    int c = getopt_long(argc, argv, "", longs.data(), nullptr);
    if (c == -1) break;
    if (c == kHelp) {
      usage(stdout);
      return 0;
    }
    // An unknown option or a missing argument comes back as '?', below kFirstOption; getopt has
    // already printed its message.
    if (c < kFirstOption || c > kHelp) {
      usage(stderr);
      return 2;
    }
    const OptionRow& row = kOptions[c - kFirstOption];
    if (!row.apply(o, optarg)) {
      std::fprintf(stderr, "%s: bad value for --%s: %s\n", program_invocation_short_name, row.name, optarg);
      return 2;
    }
  }
  // getopt leaves optind at the first argument that is no option, and this program takes none.
  if (optind < argc) {
    std::fprintf(stderr, "%s: unexpected argument: %s\n", program_invocation_short_name, argv[optind]);
    usage(stderr);
    return 2;
  }
  return -1;
}


// The write callback is in place before boot(), so the boot's tuner writes are recorded too. The
// seed is scrambled and moved off zero: seed 0 gives state 1, since a zero state would make
// next_random() return zeros for good.
Responder::Responder(const Options& o, std::uint64_t seed) : opt_(o) {
  rng_ = seed * 0x9E3779B97F4A7C15ull + 1;
  band_.on_write = on_tuner_write;
  band_.on_write_context = this;
  module_.boot();
}

void Responder::on_tuner_write(void* self, const std::uint8_t* bytes) {
  std::array<std::uint8_t, radiomod::kTunerBytes> taken;
  std::copy(bytes, bytes + taken.size(), taken.begin());
  static_cast<Responder*>(self)->writes_.push_back(taken);
}

std::vector<std::array<std::uint8_t, radiomod::kTunerBytes>> Responder::take_writes() {
  std::vector<std::array<std::uint8_t, radiomod::kTunerBytes>> taken;
  // The swap hands over the list and leaves writes_ empty, so each write is reported once.
  taken.swap(writes_);
  return taken;
}

std::uint16_t Responder::due_in_ms(std::int64_t now) {
  // Milliseconds become the band's microseconds: 1500 gives 1500000. This comes before the module
  // is asked, as its answer depends on the time.
  band_.now_us = static_cast<std::uint64_t>(now) * 1000;
  return module_.due_in_ms();
}

void Responder::idle(std::int64_t now) {
  band_.now_us = static_cast<std::uint64_t>(now) * 1000;
  module_.poll();
}

void Responder::on_line(std::int64_t now, const char* line, std::size_t length, std::vector<Chunk>* out) {
  band_.now_us = static_cast<std::uint64_t>(now) * 1000;
  char reply[radiomod::kReplyCapacity];
  radiomod::Parsed parsed;
  // Runs before the test for silent, so a muted module still retunes and its writes still show up.
  const std::size_t n = module_.handle_line(line, length, reply, &parsed);
  if (opt_.silent) return;
  // Due at once and pushed past add_reply, so an echo neither waits for delayed replies nor holds
  // any back. The line feed is put back because the line came without it.
  if (opt_.echo) out->push_back(Chunk{now, std::string(line, length) + "\n"});
  switch (parsed.command) {
    case radiomod::Command::kWake: {
      // Both delays add up: at 1000 with an answer delay of 100 and an OK delay of 50, the answer
      // is due at 1150, or later if an earlier reply is.
      std::int64_t at = reply_start(now, opt_.answer_delay + opt_.ok_delay);
      for (long i = 0; i < opt_.pre_lines; ++i)
        add_reply(at, kPreLines[static_cast<std::size_t>(i) % std::size(kPreLines)], out);
      const std::string& ok = opt_.ok_reply;
      // Bytewise sending wins over the split in two. With a split of 50, "OK\r\n" goes as "OK" at
      // once and "\r\n" 50 ms later; at moves along, so an overlong line follows the second half.
      if (opt_.split_bytes >= 0) {
        at = add_bytewise(at, ok, out);
      } else if (opt_.split_ok >= 0 && ok.size() >= 2) {
        add_reply(at, ok.substr(0, ok.size() / 2), out);
        at += opt_.split_ok;
        add_reply(at, ok.substr(ok.size() / 2), out);
      } else {
        add_reply(at, ok, out);
      }
      add_overlong(at, out);
      break;
    }
    case radiomod::Command::kAskRead: {
      std::string text;
      // A fixed answer wins over junk, and junk over the module's own reply.
      if (parsed.reg == 4 && opt_.has_level_reply)
        text = opt_.level_reply;
      else if (parsed.reg == 3 && opt_.has_stereo_reply)
        text = opt_.stereo_reply;
      else if (opt_.junk)
        text = kJunkReplies[junk_next_++ % std::size(kJunkReplies)];
      else
        text.assign(reply, n);
      std::int64_t at = reply_start(now, opt_.answer_delay);
      if (opt_.split_bytes >= 0)
        at = add_bytewise(at, text, out);
      else
        add_reply(at, text, out);
      add_overlong(at, out);
      break;
    }
    case radiomod::Command::kAskTuner:
      add_reply(reply_start(now, opt_.answer_delay), std::string(reply, n), out);
      break;
    case radiomod::Command::kAskWrite:
      add_reply(reply_start(now, opt_.answer_delay),
                opt_.has_write_reply ? opt_.write_reply : std::string(reply, n), out);
      break;
    // No reply goes back, though the module has already handled the line.
    case radiomod::Command::kWrite:
    case radiomod::Command::kIgnored: break;
  }
}

// Replies leave in the order their requests came, like firmware answering one request
// after the other; a delayed reply holds back the ones behind it.
std::int64_t Responder::reply_start(std::int64_t now, std::int64_t delay) const {
  // With the tail at 1500, a request at 1200 delayed by 100 is answered at 1500, not 1300.
  return std::max(now + delay, reply_tail_);
}

void Responder::add_reply(std::int64_t at, const std::string& bytes, std::vector<Chunk>* out) {
  // An empty reply leaves the tail alone, so it holds nothing back.
  if (bytes.empty()) return;
  reply_tail_ = std::max(reply_tail_, at);
  out->push_back(Chunk{at, bytes});
}

// Returns the last byte's due time: three bytes from 100 at 10 ms apart leave at 100, 110 and 120,
// and 120 comes back.
std::int64_t Responder::add_bytewise(std::int64_t at, const std::string& bytes, std::vector<Chunk>* out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) at += opt_.split_bytes;
    add_reply(at, bytes.substr(i, 1), out);
  }
  return at;
}

void Responder::add_overlong(std::int64_t at, std::vector<Chunk>* out) {
  // Negative means off; 0 still sends a bare line feed, as N does not count it.
  if (opt_.overlong < 0) return;
  std::string line(static_cast<std::size_t>(opt_.overlong), 'x');
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
  add_reply(at, line + "\n", out);
}

bool Responder::continuous() const { return !opt_.silent && (opt_.flood || opt_.garbage); }

std::string Responder::next_block() { return opt_.garbage ? garbage_block() : flood_block(); }

// An xorshift64* step: the shifts advance the stored state, and the multiplication touches only
// the value returned. The same seed therefore repeats the same garbage.
std::uint64_t Responder::next_random() {
  rng_ ^= rng_ >> 12;
  rng_ ^= rng_ << 25;
  rng_ ^= rng_ >> 27;
  return rng_ * 0x2545F4914F6CDD1Dull;
}

std::string Responder::flood_block() {
  std::string out;
  char line[96];
  for (int i = 0; i < 32; ++i) {
    // The modulo keeps the counter at seven digits, so every line has the same length and fits the
    // buffer.
    int n = std::snprintf(line, sizeof line, "flood %07u the quick brown fox jumps over the lazy dog\n",
                          flood_count_++ % 10000000u);
    out.append(line, static_cast<std::size_t>(n));
  }
  return out;
}

// Random bytes in stretches of different kinds: anything, runs of NUL or 0xFF, control
// bytes, printable text; only the first kind may hold a line feed, so long stretches go
// without one.
std::string Responder::garbage_block() {
  std::string out;
  // Checked between stretches only, so a block may run past 2048 bytes by most of a stretch.
  while (out.size() < 2048) {
    // One draw settles the stretch: its remainder by 6 the kind, the bits from 8 up a length of 1
    // to 600, and bit 40 a closing line feed after printable text.
    std::uint64_t r = next_random();
    std::size_t len = 1 + static_cast<std::size_t>((r >> 8) % 600);
    switch (r % 6) {
      case 0:
      case 1:
        for (std::size_t i = 0; i < len; ++i) out += static_cast<char>(next_random() & 0xff);
        break;
      case 2: out.append(len, '\0'); break;
      case 3: out.append(len, '\xff'); break;
      case 4:
        for (std::size_t i = 0; i < len; ++i) {
          unsigned c = static_cast<unsigned>(next_random() % 33);
          // The 33 values stand for bytes 0 to 31 and DEL; a line feed is turned into NUL to keep
          // the stretch unbroken.
          out += static_cast<char>(c == 32 ? 0x7f : (c == '\n' ? 0 : c));
        }
        break;
      default:
        for (std::size_t i = 0; i < len; ++i) out += static_cast<char>(0x20 + next_random() % 95);
        if ((r >> 40) % 2) out += '\n';
        break;
    }
  }
  return out;
}

}  // namespace radiosim
