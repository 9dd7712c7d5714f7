// The module emulator as the far end of a link test, with its wire log read back.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/pty.h"

struct SimEvent {
  int64_t ms;
  std::string kind;  // RX, TX, OPEN, CLOSE, HANGUP
  std::string text;
};

// Leaves a port in raw mode, as an earlier program may have left it.
inline void MakeRaw(const std::string& port) {
  int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  termios t;
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  close(fd);
}

// radio-sim on its own pseudo-terminal, reachable through a symlink, logging to a file.
class RadioSim {
 public:
  RadioSim(const std::string& link, const std::string& log, const std::vector<std::string>& opts)
      : link_(link), log_(log) {
    std::vector<std::string> args = {RADIO_SIM_BIN, "--link", link, "--log", log};
    args.insert(args.end(), opts.begin(), opts.end());
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDERR_FILENO);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    // The first line is the device path; the symlink is then in place or about to be.
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') path_ += c;
    close(out[0]);
    for (int i = 0; i < 200 && access(link_.c_str(), F_OK) != 0; ++i) SleepMs(10);
  }
  ~RadioSim() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  RadioSim(const RadioSim&) = delete;
  RadioSim& operator=(const RadioSim&) = delete;

  bool ok() const { return pid_ > 0 && !path_.empty() && access(link_.c_str(), F_OK) == 0; }

  std::vector<SimEvent> Events() const {
    std::vector<SimEvent> events;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream is(line);
      SimEvent e;
      if (!(is >> e.ms >> e.kind)) continue;
      if (is.peek() == ' ') is.get();
      std::getline(is, e.text);
      events.push_back(e);
    }
    return events;
  }

  // Kinds of the logged events, in order, e.g. "OPEN RX RX RX TX CLOSE".
  std::string Kinds() const {
    std::string s;
    for (auto& e : Events()) s += (s.empty() ? "" : " ") + e.kind;
    return s;
  }

  bool WaitFor(const std::string& kind, int timeout_ms = 3000) const {
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
      for (auto& e : Events())
        if (e.kind == kind) return true;
      SleepMs(20);
    }
    return false;
  }

 private:
  std::string link_, log_, path_;
  pid_t pid_ = -1;
};
