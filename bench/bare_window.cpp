// The floor the panel is measured against: only what the panel cannot do without before
// its first line. SDL started as the panel starts it, the 450x480x32 window, both pictures
// loaded, converted to the display format and colour-keyed, the font opened, one blit and
// flip, then one line on the port, opened as the panel opens it. Idles until closed.
//   bare-window PORT [ASSET_DIR]
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <string>

#include "module/words.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include "link/termios_speed.h"
#endif

namespace {

#if defined(_WIN32)
HANDLE port = INVALID_HANDLE_VALUE;

bool OpenPort(const char* name) {
  port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return false;
  DCB dcb = DCB();
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb)) return false;
  dcb.BaudRate = radiomod::kBaud;  // CBR_ speeds are the numbers themselves
  dcb.ByteSize = 8;
  dcb.StopBits = ONESTOPBIT;
  dcb.Parity = NOPARITY;
  return SetCommState(port, &dcb) != 0;
}

bool WriteLine(const char* text, unsigned long length) {
  DWORD sent = 0;
  return WriteFile(port, text, length, &sent, nullptr) && sent == length;
}
#else
int port = -1;

bool OpenPort(const char* name) {
  port = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (port == -1) return false;
  termios t{};
  if (tcgetattr(port, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&t, SpeedCode(radiomod::kBaud));
  cfsetospeed(&t, SpeedCode(radiomod::kBaud));
  return tcsetattr(port, TCSANOW, &t) == 0;
}

bool WriteLine(const char* text, unsigned long length) {
  return write(port, text, length) == static_cast<ssize_t>(length);
}
#endif

SDL_Surface* LoadKeyed(const std::string& path) {
  SDL_Surface* loaded = IMG_Load(path.c_str());
  if (loaded == nullptr) return nullptr;
  SDL_Surface* converted = SDL_DisplayFormat(loaded);
  SDL_FreeSurface(loaded);
  if (converted != nullptr)
    SDL_SetColorKey(converted, SDL_SRCCOLORKEY, SDL_MapRGB(converted->format, 0, 255, 255));
  return converted;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: bare-window PORT [ASSET_DIR]\n");
    return 2;
  }
  const std::string dir = argc > 2 ? std::string(argv[2]) + "/" : std::string();
  if (!OpenPort(argv[1])) {
    std::printf("cannot open %s\n", argv[1]);
    return 2;
  }
  if (SDL_Init(SDL_INIT_EVERYTHING) == -1) return 1;
  SDL_Surface* screen = SDL_SetVideoMode(450, 480, 32, 0);
  if (screen == nullptr || TTF_Init() == -1) return 1;
  SDL_Surface* background = LoadKeyed(dir + "modelo2.png");
  SDL_Surface* dots = LoadKeyed(dir + "modelo1.png");
  TTF_Font* font = TTF_OpenFont((dir + "seta.ttf").c_str(), 20);
  if (background == nullptr || dots == nullptr || font == nullptr) {
    std::printf("missing assets in %s\n", dir.c_str());
    return 2;
  }
  SDL_WM_SetCaption("bare-window", nullptr);
  SDL_BlitSurface(background, nullptr, screen, nullptr);
  SDL_Flip(screen);
  static const char line[] = "RADIO1=\n";
  if (!WriteLine(line, sizeof line - 1)) return 3;
  std::printf("ready\n");
  std::fflush(stdout);
  // SDL turns SIGTERM into the close request.
  for (;;) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) {
        TTF_CloseFont(font);
        SDL_Quit();
        return 0;
      }
    }
    SDL_Delay(200);
  }
}
