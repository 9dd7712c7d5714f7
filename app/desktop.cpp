#include "app/desktop.h"

#include <SDL.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <SDL_image.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "window_icon.h"
#endif

// The number TOLVENAR_WINDOW_FD gives, when it is one and names no standard stream.
static bool WindowFdNumber(unsigned long long* value) {
  const char* text = getenv("TOLVENAR_WINDOW_FD");
  if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  *value = strtoull(text, &end, 10);
  return errno == 0 && *end == '\0' && *value > 2;
}

#ifdef _WIN32

// The program's icon resource is the window's already.
void SetWindowIcon() {}

static HANDLE windowPipe = nullptr;

void TakeWindowFd() {
  unsigned long long value;
  if (!WindowFdNumber(&value)) return;
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  // Only an inherited pipe: a handle number the program opens later is not the launcher's.
  if (h == GetStdHandle(STD_INPUT_HANDLE) || h == GetStdHandle(STD_OUTPUT_HANDLE) ||
      h == GetStdHandle(STD_ERROR_HANDLE) || GetFileType(h) != FILE_TYPE_PIPE)
    return;
  windowPipe = h;
}

void TellWindowOpen() {
  if (windowPipe == nullptr) return;
  DWORD written;
  WriteFile(windowPipe, "1", 1, &written, nullptr);
  CloseHandle(windowPipe);
  windowPipe = nullptr;
}

#else

void SetWindowIcon() {
  // The final 1 makes SDL_image free the stream, even when loading fails.
  SDL_Surface* icon = IMG_Load_RW(SDL_RWFromConstMem(kWindowIcon, sizeof kWindowIcon), 1);
  if (icon == nullptr) return;
  SDL_WM_SetIcon(icon, nullptr);
  SDL_FreeSurface(icon);
}

// Above what the panel opens itself (the port, the display, the font, a picture), so
// it takes the numbers it takes without a launcher.
constexpr int WINDOW_FD_HOME = 100;
static int windowPipe = -1;

void TakeWindowFd() {
  unsigned long long value;
  if (!WindowFdNumber(&value) || value > 1u << 20) return;
  const int fd = static_cast<int>(value);
  struct stat st;
  if (fcntl(fd, F_GETFD) == -1 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  struct rlimit limit;
  int home = WINDOW_FD_HOME;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(home))
    home = static_cast<int>(limit.rlim_cur) - 1;
  int moved = fd < home ? fcntl(fd, F_DUPFD_CLOEXEC, home) : -1;
  if (moved >= 0) {
    close(fd);
  } else {
    // No room above: it stays where it is, and being open, no later open can take it.
    moved = fd;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  windowPipe = moved;
}

void TellWindowOpen() {
  if (windowPipe < 0) return;
  ssize_t n;
  do {
    n = write(windowPipe, "1", 1);
  } while (n == -1 && errno == EINTR);
  close(windowPipe);
  windowPipe = -1;
}

#endif
