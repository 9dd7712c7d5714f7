// radio-sim: the receiver module on a pseudo-terminal. This unit is the session loop on the
// pty and the wire log (the pty itself, the clock and the stop signals come from
// sim/tool.h); what goes back and when, fault modes included, comes from faults.cpp,
// whose answers are module/'s.
#include <fcntl.h>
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

#include "sim/faults.h"
#include "sim/text.h"
#include "sim/tool.h"

namespace {

constexpr int kIdleSleepMs = 10;        // no slave open: the master reports POLLHUP without pause
constexpr int64_t kCloseGraceMs = 300;  // a close followed at once by a reopen is one session
constexpr int64_t kRawWaitMs = 200;     // longest wait for raw mode before flooding
constexpr int kMaxWritesPerTurn = 16;   // go back to reading between bursts of output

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

class Sim {
 public:
  Sim(const radiosim::Options& o, int master, uint64_t seed) : opt_(o), master_(master), responder_(o, seed) {
    log_writes(now_ms());  // the boot's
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
        // A retune's held line 1 reaches the tuner at its bound with the port closed too.
        responder_.idle(now);
        log_writes(now);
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
    responder_.on_close();
    continuous_ = false;
    log_event(now, "CLOSE");
  }

  bool wants_continuous() const { return responder_.continuous(); }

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
      if (wait <= 0)
        want_out = true;
      else
        timeout = std::min(timeout, wait);
    }
    if (wants_continuous() && !continuous_) timeout = std::min<int64_t>(timeout, kIdleSleepMs);
    if (hangup_at_ >= 0) timeout = std::min(timeout, std::max<int64_t>(0, hangup_at_ - now));
    timeout = std::min<int64_t>(timeout, responder_.due_in_ms(now));  // a retune's held line 1

    pollfd p = {master_, static_cast<short>(POLLIN | (want_out ? POLLOUT : 0)), 0};
    timespec ts = {static_cast<time_t>(timeout / 1000), static_cast<long>(timeout % 1000) * 1000000};
    int r = ppoll(&p, 1, &ts, &wait_mask);
    if (r < 0) return;  // a signal: the loop checks the flag
    const int64_t t = now_ms();
    responder_.idle(t);
    log_writes(t);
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
        if (!lines_.push(buf[i])) {
          // Too long for the module: logged as far as it was kept, and not acted on.
          if (lines_.dropped) log_event(now, "LONG", lines_.text, lines_.length);
          continue;
        }
        on_line(now);
        pump_output(now, false);  // an answer goes out before the next line is taken
      }
      if (static_cast<size_t>(n) < sizeof buf) return;
    }
  }

  void on_line(int64_t now) {
    log_event(now, "RX", lines_.text, lines_.length);
    std::vector<radiosim::Chunk> out;
    responder_.on_line(now, lines_.text, lines_.length, &out);
    log_writes(now);
    for (radiosim::Chunk& c : out) {
      auto pos = std::upper_bound(schedule_.begin(), schedule_.end(), c.due,
                                  [](int64_t d, const radiosim::Chunk& e) { return d < e.due; });
      schedule_.insert(pos, std::move(c));
    }
  }

  // Every write the tuner took, when it took it: what the band answers from.
  void log_writes(int64_t now) {
    for (const auto& bytes : responder_.take_writes()) {
      char text[radiosim::kWriteTextCapacity];
      log_event(now, "TUNER", text, radiosim::describe_write(bytes.data(), text));
    }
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
          current_ = responder_.next_block();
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

  const radiosim::Options& opt_;
  int master_;
  radiosim::Responder responder_;
  // Longer than any command, so the wire log keeps most of a long line.
  radiomod::LineAssembler<256> lines_;
  bool open_ = false;
  bool seen_open_ = false;
  bool hung_ = false;
  bool continuous_ = false;
  int64_t opened_at_ = 0;
  int64_t closed_at_ = 0;
  int64_t hangup_at_ = -1;
  std::deque<radiosim::Chunk> schedule_;
  std::string current_;
  size_t current_off_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  radiosim::Options opt;
  int r = radiosim::parse_options(argc, argv, &opt);
  if (r >= 0) return r;
  // Before anything it must give back exists: a signal from here on finds the handlers.
  const sigset_t wait_mask = tool::catch_stop_signals(on_signal);

  g_log = stderr;
  if (!opt.log.empty()) {
    g_log = std::fopen(opt.log.c_str(), "w");
    if (g_log == nullptr) {
      return tool::fail(program_invocation_short_name, "cannot write log %s", opt.log.c_str());
    }
  }

  int master = -1;
  std::string slave;
  if (tool::open_pty(program_invocation_short_name, &master, &slave) != 0) return 1;

  // A master whose slave was never opened does not report POLLHUP; one open and close
  // puts it in the "no panel" state that the open/close detection relies on.
  int s = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (s >= 0) close(s);

  if (tool::place_link(program_invocation_short_name, opt.link, slave) != 0) return 1;

  std::printf("%s\n", slave.c_str());
  std::fflush(stdout);

  {
    const uint64_t seed = opt.has_seed ? opt.seed
                                       : static_cast<uint64_t>(std::time(nullptr)) ^
                                             (static_cast<uint64_t>(getpid()) << 32);
    Sim sim(opt, master, seed);
    sim.run(wait_mask);
  }

  tool::remove_link(opt.link, slave);
  if (g_log != stderr) std::fclose(g_log);
  return 0;
}
