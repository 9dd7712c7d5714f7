/*
 * Sets the window's icon and sends a launcher one byte once the window is open, with separate
 * Windows and POSIX halves that both take the target from WindowFd.
 */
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
#include <unistd.h>

#include "window_icon.h"
#endif

// The panel's own descriptors are 0 to 2; a launcher's is above them.
static bool WindowFd(unsigned long long* value) {
  const char* text = getenv("TOLVENAR_WINDOW_FD");
  // Without this test strtoull would skip blanks and accept a sign, so -1 would become the largest
  // value.
  if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  // A successful strtoull leaves errno alone, so an old ERANGE would look like overflow.
  errno = 0;
  *value = strtoull(text, &end, 10);
  return errno == 0 && *end == '\0' && *value > 2;
}

#ifdef _WIN32

// The program's icon resource is the window's already.
void SetWindowIcon() {}

void TellWindowOpen() {
  unsigned long long value;
  if (!WindowFd(&value)) return;
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  DWORD written;
  WriteFile(h, "1", 1, &written, nullptr);
  CloseHandle(h);
}

#else

void SetWindowIcon() {
  // The final 1 makes SDL_image free the stream, even when loading fails.
  SDL_Surface* icon = IMG_Load_RW(SDL_RWFromConstMem(kWindowIcon, sizeof kWindowIcon), 1);
  if (icon == nullptr) return;
  SDL_WM_SetIcon(icon, nullptr);
  SDL_FreeSurface(icon);
}

void TellWindowOpen() {
  unsigned long long value;
  // The bound keeps the cast to int exact: 4294967299 would otherwise become descriptor 3.
  if (!WindowFd(&value) || value > 1u << 20) return;
  const int fd = static_cast<int>(value);
  if (fcntl(fd, F_GETFD) == -1) return;
  ssize_t n;
  do n = write(fd, "1", 1); while (n == -1 && errno == EINTR);
  close(fd);
}

#endif
