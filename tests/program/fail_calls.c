/* Preloaded into the panel by the manual-page test: makes the library calls named in
   TOLVENAR_FAIL (comma-separated) fail, so the program's messages about those failures
   can be seen. SDL_SetVideoMode fails only for full-screen requests, so the panel starts.
   Preloaded into the emulators by the ending-signals test: TOLVENAR_RAISE_AFTER_SYMLINK=N
   raises signal N as symlink returns, the instant the emulator's link has come to be. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static int failing(const char* name) {
  const char* list = getenv("TOLVENAR_FAIL");
  const size_t n = strlen(name);
  while (list != NULL && *list != '\0') {
    const char* end = strchr(list, ',');
    const size_t len = end ? (size_t)(end - list) : strlen(list);
    if (len == n && strncmp(list, name, n) == 0) return 1;
    list = end ? end + 1 : NULL;
  }
  return 0;
}

/* The next definition of a call, stored the way POSIX's dlsym page gives for functions. */
#define NEXT(fn, name) (*(void**)(&(fn)) = dlsym(RTLD_NEXT, (name)))

int tcsetattr(int fd, int action, const struct termios* t) {
  if (failing("tcsetattr")) {
    errno = EIO;
    return -1;
  }
  int (*real)(int, int, const struct termios*);
  NEXT(real, "tcsetattr");
  return real(fd, action, t);
}

int TTF_Init(void) {
  if (failing("TTF_Init")) {
    /* SDL_ttf reports its errors through SDL's. */
    void (*set_error)(const char*, ...);
    NEXT(set_error, "SDL_SetError");
    if (set_error != NULL) set_error("TTF_Init made to fail");
    return -1;
  }
  int (*real)(void);
  NEXT(real, "TTF_Init");
  return real();
}

int TTF_SizeText(void* font, const char* text, int* w, int* h) {
  if (failing("TTF_SizeText")) return -1;
  int (*real)(void*, const char*, int*, int*);
  NEXT(real, "TTF_SizeText");
  return real(font, text, w, h);
}

#define FULL_SCREEN 0x80000000u /* SDL_FULLSCREEN */

void* SDL_SetVideoMode(int width, int height, int bpp, unsigned flags) {
  if (failing("SDL_SetVideoMode") && (flags & FULL_SCREEN)) return NULL;
  void* (*real)(int, int, int, unsigned);
  NEXT(real, "SDL_SetVideoMode");
  return real(width, height, bpp, flags);
}

/* Whether fd is a process's descriptor folder, /proc/<pid>/fd. */
static int descriptor_folder(int fd) {
  char link[64], text[256];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, text, sizeof text - 1);
  if (n < 3) return 0;
  text[n] = '\0';
  return strcmp(text + n - 3, "/fd") == 0;
}

/* The held-port look lists /proc through it: short of memory, it cannot finish; and
   "fdopendir-ended" is every other process ending just after its folder was opened. */
DIR* fdopendir(int fd) {
  if (failing("fdopendir")) {
    errno = ENOMEM;
    return NULL;
  }
  if (failing("fdopendir-ended") && descriptor_folder(fd)) {
    errno = ENOENT;
    return NULL;
  }
  DIR* (*real)(int);
  NEXT(real, "fdopendir");
  return real(fd);
}

int symlink(const char* target, const char* path) {
  int (*real)(const char*, const char*);
  NEXT(real, "symlink");
  const int r = real(target, path);
  const char* sig = getenv("TOLVENAR_RAISE_AFTER_SYMLINK");
  if (sig != NULL && r == 0) raise(atoi(sig));
  return r;
}
