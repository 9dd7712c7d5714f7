// Prints, as text, everything a caller of IMG_Load and the SDL_ttf calls can see: surface
// formats, colour keys, palettes, pixels, sizes and error texts. Built once against the
// real SDL_image and SDL_ttf and once against sdlmini/, so the two outputs can be compared.
// Usage: sdlmini-dump font FILE SIZE TEXT... | png FILE...
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static void DumpSurface(SDL_Surface* s) {
  const SDL_PixelFormat* f = s->format;
  printf(" surface %dx%d pitch %d bpp %d masks %08x %08x %08x %08x flags %08x key %08x alpha %d\n", s->w, s->h,
         s->pitch, f->BitsPerPixel, f->Rmask, f->Gmask, f->Bmask, f->Amask, s->flags, f->colorkey, f->alpha);
  if (f->palette) {
    printf(" palette %d", f->palette->ncolors);
    for (int i = 0; i < f->palette->ncolors; ++i)
      printf(" %02x%02x%02x", f->palette->colors[i].r, f->palette->colors[i].g, f->palette->colors[i].b);
    printf("\n");
  }
  SDL_LockSurface(s);
  const int row_bytes = s->w * f->BytesPerPixel;
  for (int y = 0; y < s->h; ++y) {
    const Uint8* row = static_cast<const Uint8*>(s->pixels) + y * s->pitch;
    printf(" ");
    for (int x = 0; x < row_bytes; ++x) printf("%02x", row[x]);
    printf("\n");
  }
  SDL_UnlockSurface(s);
}

int main(int argc, char** argv) {
  if (argc >= 5 && strcmp(argv[1], "font") == 0) {
    if (TTF_Init() != 0) return 1;
    TTF_Font* font = TTF_OpenFont(argv[2], atoi(argv[3]));
    if (font == nullptr) {
      printf("open %s: %s\n", argv[2], TTF_GetError());
      return 0;
    }
    for (int i = 4; i < argc; ++i) {
      int w = -1, h = -1;
      int r = TTF_SizeText(font, argv[i], &w, &h);
      printf("text \"%s\" size %d: %d %d\n", argv[i], r, w, h);
      SDL_Color color = {25, 25, 25, 0};
      SDL_Surface* s = TTF_RenderText_Solid(font, argv[i], color);
      if (s == nullptr) {
        printf(" error %s\n", TTF_GetError());
        continue;
      }
      DumpSurface(s);
      SDL_FreeSurface(s);
    }
    TTF_CloseFont(font);
    TTF_Quit();
    return 0;
  }
  if (argc >= 3 && strcmp(argv[1], "png") == 0) {
    for (int i = 2; i < argc; ++i) {
      printf("png %s\n", strrchr(argv[i], '/') ? strrchr(argv[i], '/') + 1 : argv[i]);
      SDL_Surface* s = IMG_Load(argv[i]);
      if (s == nullptr) {
        printf(" error %s\n", IMG_GetError());
        continue;
      }
      DumpSurface(s);
      SDL_FreeSurface(s);
    }
    return 0;
  }
  fprintf(stderr, "usage: sdlmini-dump font FILE SIZE TEXT... | png FILE...\n");
  return 2;
}
