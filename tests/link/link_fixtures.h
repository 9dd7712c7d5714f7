// Shared pieces of the link tests: a pseudo-terminal whose master the test holds,
// console capture, and radio-sim on its own pseudo-terminal.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/port.h"
#include "link/serial.h"
#include "support/pty.h"

// Redirects stdout (where the link prints its messages) into a temporary file.
class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    file_ = tmpfile();
    saved_ = dup(STDOUT_FILENO);
    dup2(fileno(file_), STDOUT_FILENO);
  }
  ~StdoutCapture() { Stop(); }

  std::string Stop() {
    if (saved_ >= 0) {
      fflush(stdout);
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
      saved_ = -1;
      rewind(file_);
      char buf[512];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
      fclose(file_);
    }
    return text_;
  }

 private:
  FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tolvenar-link-XXXXXX";
    path_ = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct SimEvent {
  int64_t ms;
  std::string kind;  // RX, TX, OPEN, CLOSE, HANGUP
  std::string text;
};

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
