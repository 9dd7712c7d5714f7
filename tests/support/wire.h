// A pseudo-terminal pair standing in for the radio module's serial line: the program's
// link opens the slave by name, the test reads and writes the master.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "link/port.h"

class Wire {
 public:
  Wire() {
    if (openpty(&master_, &slave_, name_, nullptr, nullptr) != 0) master_ = slave_ = -1;
    // The program opens the slave itself; our descriptor only keeps the pair alive.
  }
  ~Wire() {
    CloseRs232();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  bool ok() const { return master_ >= 0; }
  const char* name() const { return name_; }
  int master() const { return master_; }

  // Opens the slave as the program's port.
  int Open() {
    MODEMDEVICE = name_;
    return IniRs232();
  }

  void Send(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) < 0) return;
  }

  // Everything the program wrote, gathered until nothing more comes for quiet_ms.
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

  // The same, split into lines at each line feed (the feed removed).
  std::vector<std::string> TakeLines(int quiet_ms = 150) {
    std::vector<std::string> lines;
    std::string all = Take(quiet_ms), cur;
    for (char c : all) {
      if (c == '\n') {
        lines.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  char name_[128] = {};
};
