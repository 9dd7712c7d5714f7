// The memory floor the panel is compared with: SDL 1.2 started as the panel starts
// it, a 450x480x32 window and one open font, idling until the window is closed.
#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdio>

int main(int argc, char** argv) {
  const char* font_file = argc > 1 ? argv[1] : "seta.ttf";
  if (SDL_Init(SDL_INIT_EVERYTHING) == -1) return 1;
  SDL_Surface* screen = SDL_SetVideoMode(450, 480, 32, 0);
  if (screen == nullptr || TTF_Init() == -1) return 1;
  TTF_Font* font = TTF_OpenFont(font_file, 20);
  if (font == nullptr) {
    std::printf("no font %s\n", font_file);
    return 2;
  }
  SDL_WM_SetCaption("bare-window", nullptr);
  SDL_Flip(screen);
  std::printf("ready\n");
  std::fflush(stdout);
  // SDL turns SIGTERM into the close request.
  for (;;) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) {
        SDL_Quit();
        return 0;
      }
    }
    SDL_Delay(200);
  }
}
