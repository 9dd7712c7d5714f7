// A FUSE file system that stops answering: stall-fs MOUNTPOINT mounts a tree with a file
// "stuck" and a file "dev/ttyUSB0", answers until it gets SIGUSR1, and from then on never
// answers again. Its attributes are never cached, so every stat() of its files after that
// waits for an answer that does not come. Ends (and unmounts) on SIGTERM before the stall;
// after it only SIGKILL ends it, which also fails every request still waiting.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t g_stalled = 0;

void OnStall(int) { g_stalled = 1; }

void StallIfAsked() {
  while (g_stalled) pause();
}

void* Init(fuse_conn_info*, fuse_config* cfg) {
  cfg->attr_timeout = 0;
  cfg->entry_timeout = 0;
  cfg->negative_timeout = 0;
  return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  StallIfAsked();
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0 || std::strcmp(path, "/dev") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else if (std::strcmp(path, "/stuck") == 0 || std::strcmp(path, "/dev/ttyUSB0") == 0) {
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
  } else {
    return -ENOENT;
  }
  return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  StallIfAsked();
  fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  if (std::strcmp(path, "/") == 0) {
    fill(buf, "stuck", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "dev", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  } else {
    fill(buf, "ttyUSB0", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

int Open(const char*, fuse_file_info*) {
  StallIfAsked();
  return 0;
}

int Read(const char*, char*, size_t, off_t, fuse_file_info*) {
  StallIfAsked();
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::signal(SIGUSR1, OnStall);
  fuse_operations ops = {};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  // One thread, in the foreground: once it stalls, nothing answers.
  char* args[] = {argv[0], const_cast<char*>("-f"), const_cast<char*>("-s"), argv[1], nullptr};
  return fuse_main(4, args, &ops, nullptr);
}
