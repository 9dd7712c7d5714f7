// Shared pieces of the link tests: a pseudo-terminal whose master the test holds,
// console capture and a scratch folder.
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
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "link/port.h"
#include "link/serial.h"
#include "support/pty.h"

// Redirects stdout (where the link prints its messages), or the stream given, into a
// temporary file.
class StdoutCapture {
 public:
  explicit StdoutCapture(FILE* stream = stdout) : stream_(stream), fd_(fileno(stream)) {
    fflush(stream_);
    file_ = tmpfile();
    if (file_ == nullptr) std::abort();  // no capture, no test
    saved_ = dup(fd_);
    dup2(fileno(file_), fd_);
  }
  ~StdoutCapture() { Stop(); }

  std::string Stop() {
    if (saved_ >= 0) {
      fflush(stream_);
      dup2(saved_, fd_);
      close(saved_);
      saved_ = -1;
      fseek(file_, 0, SEEK_SET);
      char buf[512];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
      fclose(file_);
    }
    return text_;
  }

 private:
  FILE* stream_;
  int fd_;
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
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
