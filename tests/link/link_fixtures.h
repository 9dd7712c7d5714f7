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

inline int64_t MonoMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline void SleepMs(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// The far end of the serial line. The slave stays open here too so the pair lives
// on while the port is closed between opens.
class Pty {
 public:
  Pty() {
    if (openpty(&master_, &slave_, name_, nullptr, nullptr) != 0) master_ = slave_ = -1;
  }
  ~Pty() {
    CloseMaster();
    if (slave_ >= 0) close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0; }
  const char* name() const { return name_; }
  int master() const { return master_; }
  int slave() const { return slave_; }

  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // Everything that came from the port until nothing more comes for quiet_ms.
  std::string Take(int quiet_ms = 150) {
    std::string out;
    char buf[512];
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, quiet_ms) <= 0 || !(p.revents & POLLIN)) break;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // Hangs the line up, as an unplugged device does.
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  char name_[128] = {};
};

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
