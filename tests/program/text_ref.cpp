// Prints how the panel's font draws a text in solid mode: a line "W H", then H rows of
// W characters, '#' for a text pixel and '.' for background. The program tests compare
// it with the pixels of a screenshot to read what a box shows.
#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: text-ref FONT TEXT\n");
    return 2;
  }
  if (TTF_Init() == -1) return 1;
  TTF_Font* font = TTF_OpenFont(argv[1], 20);
  if (font == nullptr) return 1;
  SDL_Color color = {25, 25, 25, 0};
  SDL_Surface* text = TTF_RenderText_Solid(font, argv[2], color);
  if (text == nullptr) return 1;
  printf("%d %d\n", text->w, text->h);
  SDL_LockSurface(text);
  for (int y = 0; y < text->h; ++y) {
    const Uint8* row = static_cast<const Uint8*>(text->pixels) + y * text->pitch;
    for (int x = 0; x < text->w; ++x) putchar(row[x] ? '#' : '.');
    putchar('\n');
  }
  SDL_UnlockSurface(text);
  SDL_FreeSurface(text);
  TTF_CloseFont(font);
  TTF_Quit();
  return 0;
}
