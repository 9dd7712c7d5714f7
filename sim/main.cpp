// radio-sim: the receiver module on a pseudo-terminal. This unit owns the session on the
// pty, the wire log and the fault modes (the pty itself, the clock and the stop signals
// come from sim/tool.h); what the firmware answers comes from module/, with the virtual
// band as its tuner.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "module/protocol.h"
#include "sim/band.h"
#include "sim/text.h"
#include "sim/tool.h"

namespace {

constexpr int kIdleSleepMs = 10;        // no slave open: the master reports POLLHUP without pause
constexpr int64_t kCloseGraceMs = 300;  // a close followed at once by a reopen is one session
constexpr int64_t kRawWaitMs = 200;     // longest wait for raw mode before flooding
constexpr int kMaxWritesPerTurn = 16;   // go back to reading between bursts of output

struct Options {
  std::string link;
  std::string log;
  bool exit_on_close = false;
  bool silent = false;
  bool echo = false;
  bool flood = false;
  bool garbage = false;
  bool junk = false;
  long answer_delay = 0;
  long ok_delay = 0;
  long split_ok = -1;
  long split_bytes = -1;
  long hangup_after = -1;
  long pre_lines = 0;
  long overlong = -1;
  std::string ok_reply = "OK\r\n";
  bool has_level_reply = false;
  std::string level_reply;
  bool has_stereo_reply = false;
  std::string stereo_reply;
  bool has_seed = false;
  uint64_t seed = 0;
};

volatile sig_atomic_t g_stop = 0;
FILE* g_log = nullptr;

void on_signal(int) { g_stop = 1; }

using tool::now_ms;

void log_event(int64_t t, const char* dir, const void* data = nullptr, size_t n = 0) {
  if (data == nullptr) {
    std::fprintf(g_log, "%lld %s\n", static_cast<long long>(t), dir);
  } else {
    std::vector<char> text(radiosim::escaped_capacity(n));
    radiosim::escape_bytes(data, n, text.data(), text.size());
    std::fprintf(g_log, "%lld %s %s\n", static_cast<long long>(t), dir, text.data());
  }
  std::fflush(g_log);
}

bool parse_count(const char* text, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0) return false;
  *out = v;
  return true;
}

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
  bool (*apply)(Options* o, const char* value);
};

const OptionRow kOptions[] = {
    {"link", "PATH", "also create symlink PATH to the pseudo-terminal",
     [](Options* o, const char* v) { o->link = v; return true; }},
    {"log", "FILE", "wire log to FILE (default: stderr)",
     [](Options* o, const char* v) { o->log = v; return true; }},
    {"exit-on-close", nullptr, "end once the panel has opened and closed the port",
     [](Options* o, const char*) { return o->exit_on_close = true; }},
    {"silent", nullptr, "never send anything",
     [](Options* o, const char*) { return o->silent = true; }},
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
       o->has_level_reply = true;
       return parse_text(v, &o->level_reply);
     }},
    {"stereo-reply", "TEXT", "fixed answer to RATO3=",
     [](Options* o, const char* v) {
       o->has_stereo_reply = true;
       return parse_text(v, &o->stereo_reply);
     }},
    {"split-bytes", "MS", "send every reply one byte at a time, MS apart",
     [](Options* o, const char* v) { return parse_count(v, &o->split_bytes); }},
    {"echo", nullptr, "echo every line received",
     [](Options* o, const char*) { return o->echo = true; }},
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
       return o->has_seed = true;
     }},
};
constexpr int kOptionCount = static_cast<int>(sizeof kOptions / sizeof kOptions[0]);
// getopt's values: a row's is kFirstOption plus its index, clear of getopt's own '?'.
constexpr int kFirstOption = 1000;
constexpr int kHelp = kFirstOption + kOptionCount;

void usage(FILE* out) {
  std::fputs("usage: radio-sim [options]\n", out);
  for (const OptionRow& row : kOptions) {
    std::string tag = std::string("--") + row.name;
    if (row.arg != nullptr) tag += std::string(" ") + row.arg;
    std::fprintf(out, "  %-21s%s\n", tag.c_str(), row.help);
  }
}

int parse_options(int argc, char** argv, Options* o) {
  std::vector<option> longs;
  for (int i = 0; i < kOptionCount; ++i)
    longs.push_back({kOptions[i].name, kOptions[i].arg ? required_argument : no_argument, nullptr,
                     kFirstOption + i});
  longs.push_back({"help", no_argument, nullptr, kHelp});
  longs.push_back({nullptr, 0, nullptr, 0});
  for (;;) {
    int c = getopt_long(argc, argv, "", longs.data(), nullptr);
    if (c == -1) break;
    if (c == kHelp) {
      usage(stdout);
      return 0;
    }
    if (c < kFirstOption || c > kHelp) {
      usage(stderr);
      return 2;
    }
    const OptionRow& row = kOptions[c - kFirstOption];
    if (!row.apply(o, optarg)) {
      std::fprintf(stderr, "radio-sim: bad value for --%s: %s\n", row.name, optarg);
      return 2;
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "radio-sim: unexpected argument: %s\n", argv[optind]);
    usage(stderr);
    return 2;
  }
  return -1;
}

// Lines that a chatty firmware might print before its OK; none begins with "OK".
const char* const kPreLines[] = {"RADIO1=\r\n", "READY\r\n", "TEA5767 FM module\r\n", "\r\n"};

// Replies that look like status replies but carry values a parser must survive.
const char* const kJunkReplies[] = {
    "RATO4\r\n",      "RATO4=\r\n",        "RATO3=-1\r\n",  "RATO4=99999999999999999999\r\n",
    "RATO4=:300\r\n", "RATO3=:abc\r\n",    "RATO4xx240\r\n", "rato3=:255\r\n",
    "RATO3=:-128\r\n", "RATO4=: +16 dB\r\n",
};

struct Chunk {
  int64_t due;
  std::string bytes;
};

class Sim {
 public:
  Sim(const Options& o, int master) : opt_(o), master_(master) {
    uint64_t seed = o.has_seed ? o.seed
                               : static_cast<uint64_t>(std::time(nullptr)) ^
                                     (static_cast<uint64_t>(getpid()) << 32);
    rng_ = seed * 0x9E3779B97F4A7C15ull + 1;
    module_.boot();
  }

  // Runs until a signal, or the end that --exit-on-close asks for.
  void run(const sigset_t& wait_mask) {
    while (!g_stop) {
      const int64_t now = now_ms();
      if (hung_) {
        if (opt_.exit_on_close) return;
        ppoll(nullptr, 0, nullptr, &wait_mask);
        continue;
      }
      if (hangup_at_ >= 0 && now >= hangup_at_) {
        close(master_);
        master_ = -1;
        hung_ = true;
        log_event(now, "HANGUP");
        continue;
      }
      if (!open_) {
        if (opt_.exit_on_close && seen_open_ && now - closed_at_ >= kCloseGraceMs) return;
        pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) {
          on_open(now);
          continue;
        }
        sleep_ms(kIdleSleepMs, wait_mask);
        continue;
      }
      turn(now, wait_mask);
    }
  }

 private:
  static void sleep_ms(int64_t ms, const sigset_t& wait_mask) {
    timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    ppoll(nullptr, 0, &ts, &wait_mask);
  }

  void on_open(int64_t now) {
    open_ = true;
    seen_open_ = true;
    opened_at_ = now;
    lines_.reset();
    continuous_ = false;
    if (hangup_at_ < 0 && opt_.hangup_after >= 0) hangup_at_ = now + opt_.hangup_after;
    log_event(now, "OPEN");
  }

  void on_close(int64_t now) {
    // Whatever was still to go would wait in the pty for the next opener: drop it.
    open_ = false;
    closed_at_ = now;
    schedule_.clear();
    current_.clear();
    current_off_ = 0;
    reply_tail_ = 0;
    continuous_ = false;
    log_event(now, "CLOSE");
  }

  bool wants_continuous() const { return !opt_.silent && (opt_.flood || opt_.garbage); }

  // Flood and garbage start once the panel has its raw mode (the master sees the
  // slave's settings), so the slave's echo does not bounce them back at us.
  void update_continuous(int64_t now) {
    if (continuous_ || !wants_continuous()) return;
    termios t;
    bool raw = tcgetattr(master_, &t) == 0 && !(t.c_lflag & (ECHO | ICANON));
    if (raw || now - opened_at_ >= kRawWaitMs) continuous_ = true;
  }

  void turn(int64_t now, const sigset_t& wait_mask) {
    update_continuous(now);
    int64_t timeout = 1000;
    bool want_out = !current_.empty() || continuous_;
    if (!schedule_.empty()) {
      int64_t wait = schedule_.front().due - now;
      if (wait <= 0) want_out = true;
      else timeout = std::min(timeout, wait);
    }
    if (wants_continuous() && !continuous_) timeout = std::min<int64_t>(timeout, kIdleSleepMs);
    if (hangup_at_ >= 0) timeout = std::min(timeout, std::max<int64_t>(0, hangup_at_ - now));

    pollfd p = {master_, static_cast<short>(POLLIN | (want_out ? POLLOUT : 0)), 0};
    timespec ts = {static_cast<time_t>(timeout / 1000), static_cast<long>(timeout % 1000) * 1000000};
    int r = ppoll(&p, 1, &ts, &wait_mask);
    if (r < 0) return;  // a signal: the loop checks the flag
    const int64_t t = now_ms();
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) read_input(t);
    if (p.revents & POLLHUP) {
      on_close(t);
      return;
    }
    pump_output(t);
  }

  void read_input(int64_t now) {
    unsigned char buf[4096];
    for (;;) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return;  // EAGAIN: drained; EIO: the slave has gone (POLLHUP says so)
      for (ssize_t i = 0; i < n; ++i) {
        if (!lines_.push(buf[i])) continue;
        on_line(now);
        pump_output(now, false);  // an answer goes out before the next line is taken
      }
      if (static_cast<size_t>(n) < sizeof buf) return;
    }
  }

  void on_line(int64_t now) {
    log_event(now, "RX", lines_.text, lines_.length);
    char reply[radiomod::kReplyCapacity];
    radiomod::Parsed parsed;
    size_t n = module_.handle_line(lines_.text, lines_.length, reply, &parsed);
    if (opt_.silent) return;
    if (opt_.echo) add_chunk(now, std::string(lines_.text, lines_.length) + "\n");
    switch (parsed.command) {
      case radiomod::Command::kWake: {
        int64_t at = reply_start(now, opt_.answer_delay + opt_.ok_delay);
        for (long i = 0; i < opt_.pre_lines; ++i)
          add_reply(at, kPreLines[static_cast<size_t>(i) % std::size(kPreLines)]);
        const std::string& ok = opt_.ok_reply;
        if (opt_.split_bytes >= 0) {
          at = add_bytewise(at, ok);
        } else if (opt_.split_ok >= 0 && ok.size() >= 2) {
          add_reply(at, ok.substr(0, ok.size() / 2));
          at += opt_.split_ok;
          add_reply(at, ok.substr(ok.size() / 2));
        } else {
          add_reply(at, ok);
        }
        add_overlong(at);
        break;
      }
      case radiomod::Command::kAskLevel:
      case radiomod::Command::kAskStereo: {
        const bool level = parsed.command == radiomod::Command::kAskLevel;
        std::string text;
        if (level && opt_.has_level_reply) text = opt_.level_reply;
        else if (!level && opt_.has_stereo_reply) text = opt_.stereo_reply;
        else if (opt_.junk) text = kJunkReplies[junk_next_++ % (sizeof kJunkReplies / sizeof kJunkReplies[0])];
        else text.assign(reply, n);
        int64_t at = reply_start(now, opt_.answer_delay);
        if (opt_.split_bytes >= 0) at = add_bytewise(at, text);
        else add_reply(at, text);
        add_overlong(at);
        break;
      }
      case radiomod::Command::kWrite:
      case radiomod::Command::kIgnored:
        break;
    }
  }

  // Replies leave in the order their requests came, like firmware answering one
  // request after the other; a delayed reply holds back the ones behind it.
  int64_t reply_start(int64_t now, int64_t delay) { return std::max(now + delay, reply_tail_); }

  void add_reply(int64_t at, const std::string& bytes) {
    if (bytes.empty()) return;
    reply_tail_ = std::max(reply_tail_, at);
    add_chunk(at, bytes);
  }

  int64_t add_bytewise(int64_t at, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) at += opt_.split_bytes;
      add_reply(at, bytes.substr(i, 1));
    }
    return at;
  }

  void add_overlong(int64_t at) {
    if (opt_.overlong < 0) return;
    std::string line(static_cast<size_t>(opt_.overlong), 'x');
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
    add_reply(at, line + "\n");
  }

  void add_chunk(int64_t due, std::string bytes) {
    auto pos = std::upper_bound(schedule_.begin(), schedule_.end(), due,
                                [](int64_t d, const Chunk& c) { return d < c.due; });
    schedule_.insert(pos, Chunk{due, std::move(bytes)});
  }

  uint64_t next_random() {
    rng_ ^= rng_ >> 12;
    rng_ ^= rng_ << 25;
    rng_ ^= rng_ >> 27;
    return rng_ * 0x2545F4914F6CDD1Dull;
  }

  std::string flood_block() {
    std::string out;
    char line[96];
    for (int i = 0; i < 32; ++i) {
      int n = std::snprintf(line, sizeof line,
                            "flood %07u the quick brown fox jumps over the lazy dog\n",
                            flood_count_++ % 10000000u);
      out.append(line, static_cast<size_t>(n));
    }
    return out;
  }

  // Random bytes in stretches of different kinds: anything, runs of NUL or 0xFF,
  // control bytes, printable text; only the first kind may hold a line feed, so long
  // stretches go without one.
  std::string garbage_block() {
    std::string out;
    while (out.size() < 2048) {
      uint64_t r = next_random();
      size_t len = 1 + static_cast<size_t>((r >> 8) % 600);
      switch (r % 6) {
        case 0:
        case 1:
          for (size_t i = 0; i < len; ++i) out += static_cast<char>(next_random() & 0xff);
          break;
        case 2: out.append(len, '\0'); break;
        case 3: out.append(len, '\xff'); break;
        case 4:
          for (size_t i = 0; i < len; ++i) {
            unsigned c = static_cast<unsigned>(next_random() % 33);
            out += static_cast<char>(c == 32 ? 0x7f : (c == '\n' ? 0 : c));
          }
          break;
        default:
          for (size_t i = 0; i < len; ++i)
            out += static_cast<char>(0x20 + next_random() % 95);
          if ((r >> 40) % 2) out += '\n';
          break;
      }
    }
    return out;
  }

  // Writes whatever is due, as much as the pty takes; a write cut short is finished
  // before anything else goes, so replies never land inside a flood line.
  void pump_output(int64_t now, bool with_continuous = true) {
    for (int writes = 0; writes < kMaxWritesPerTurn; ++writes) {
      if (current_.empty()) {
        if (!schedule_.empty() && schedule_.front().due <= now) {
          current_ = std::move(schedule_.front().bytes);
          schedule_.pop_front();
        } else if (continuous_ && with_continuous) {
          current_ = opt_.garbage ? garbage_block() : flood_block();
        } else {
          return;
        }
        current_off_ = 0;
      }
      ssize_t n = write(master_, current_.data() + current_off_, current_.size() - current_off_);
      if (n <= 0) return;  // full (EAGAIN) or the slave is going (EIO): poll tells
      log_event(now_ms(), "TX", current_.data() + current_off_, static_cast<size_t>(n));
      current_off_ += static_cast<size_t>(n);
      if (current_off_ < current_.size()) return;
      current_.clear();
      current_off_ = 0;
    }
  }

  const Options& opt_;
  int master_;
  radiosim::BandTuner band_;
  radiomod::Dispatcher module_{radiosim::band_tuner(&band_), {}};
  // Longer than any command, so the wire log keeps most of a long line.
  radiomod::LineAssembler<256> lines_;
  bool open_ = false;
  bool seen_open_ = false;
  bool hung_ = false;
  bool continuous_ = false;
  int64_t opened_at_ = 0;
  int64_t closed_at_ = 0;
  int64_t hangup_at_ = -1;
  int64_t reply_tail_ = 0;
  std::deque<Chunk> schedule_;
  std::string current_;
  size_t current_off_ = 0;
  unsigned junk_next_ = 0;
  unsigned flood_count_ = 0;
  uint64_t rng_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  int r = parse_options(argc, argv, &opt);
  if (r >= 0) return r;

  g_log = stderr;
  if (!opt.log.empty()) {
    g_log = std::fopen(opt.log.c_str(), "w");
    if (g_log == nullptr) {
      return tool::fail("radio-sim", "cannot write log %s", opt.log.c_str());
    }
  }

  int master = -1;
  std::string slave;
  if (tool::open_pty("radio-sim", &master, &slave) != 0) return 1;

  // A master whose slave was never opened does not report POLLHUP; one open and close
  // puts it in the "no panel" state that the open/close detection relies on.
  int s = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (s >= 0) close(s);

  if (tool::place_link("radio-sim", opt.link, slave) != 0) return 1;

  const sigset_t wait_mask = tool::catch_stop_signals(on_signal);

  std::printf("%s\n", slave.c_str());
  std::fflush(stdout);

  {
    Sim sim(opt, master);
    sim.run(wait_mask);
  }

  tool::remove_link(opt.link, slave);
  if (g_log != stderr) std::fclose(g_log);
  return 0;
}
