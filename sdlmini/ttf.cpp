// The SDL_ttf 2.0 calls the panel makes, on freetype, for the Windows build, where the
// library cannot be had: opening a font, measuring a text and rendering it in solid mode.
// The metric rules (ascent rounding, line height, a first glyph's negative bearing,
// descenders) are the real library's, so the pixels are the same; checked against it on
// Linux by tests/render/sdlmini_compare.py.
#include <SDL.h>
#include <SDL_ttf.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

struct _TTF_Font {
  FT_Face face;
  int ascent;
  int height;
};

namespace {

FT_Library library;
int initialized = 0;

int Ceil26(FT_Pos x) { return static_cast<int>(((x + 63) & -64) / 64); }
int Floor26(FT_Pos x) { return static_cast<int>((x & -64) / 64); }

// The library reports freetype's failures by its own message alone.
void SetFtError(const char* msg, FT_Error) { TTF_SetError("%s", msg); }

// One glyph's box in whole pixels, from the baseline and the pen position.
struct Glyph {
  FT_UInt index;
  int minx, maxx, miny, maxy, yoffset, advance;
};

FT_Error LoadGlyph(TTF_Font* font, Uint16 ch, Glyph* g) {
  g->index = FT_Get_Char_Index(font->face, ch);
  FT_Error error = FT_Load_Glyph(font->face, g->index, FT_LOAD_DEFAULT);
  if (error) return error;
  const FT_Glyph_Metrics& m = font->face->glyph->metrics;
  g->minx = Floor26(m.horiBearingX);
  g->maxx = g->minx + Ceil26(m.width);
  g->maxy = Floor26(m.horiBearingY);
  g->miny = g->maxy - Ceil26(m.height);
  g->yoffset = font->ascent - g->maxy;
  g->advance = Ceil26(m.horiAdvance);
  return 0;
}

int Kerning(TTF_Font* font, FT_UInt prev, FT_UInt next) {
  if (!FT_HAS_KERNING(font->face) || prev == 0 || next == 0) return 0;
  FT_Vector delta;
  FT_Get_Kerning(font->face, prev, next, FT_KERNING_DEFAULT, &delta);
  return static_cast<int>(delta.x >> 6);
}

}  // namespace

extern "C" int TTF_Init(void) {
  if (initialized == 0) {
    FT_Error error = FT_Init_FreeType(&library);
    if (error) {
      SetFtError("Couldn't init FreeType engine", error);
      return -1;
    }
  }
  ++initialized;
  return 0;
}

extern "C" void TTF_Quit(void) {
  if (initialized > 0 && --initialized == 0) FT_Done_FreeType(library);
}

extern "C" TTF_Font* TTF_OpenFont(const char* file, int ptsize) {
  if (initialized == 0) {
    TTF_SetError("Library not initialized");
    return nullptr;
  }
  // Opened through SDL first, so a missing file gives SDL's own "Couldn't open ..." text.
  SDL_RWops* probe = SDL_RWFromFile(file, "rb");
  if (probe == nullptr) {
    TTF_SetError("%s", SDL_GetError());
    return nullptr;
  }
  SDL_RWclose(probe);
  TTF_Font* font = static_cast<TTF_Font*>(calloc(1, sizeof(TTF_Font)));
  if (font == nullptr) {
    TTF_SetError("Out of memory");
    return nullptr;
  }
  FT_Error error = FT_New_Face(library, file, 0, &font->face);
  if (error) {
    SetFtError("Couldn't load font file", error);
    free(font);
    return nullptr;
  }
  FT_Face face = font->face;
  if (!FT_IS_SCALABLE(face)) {
    TTF_SetError("Couldn't load font file: not a scalable font");
    TTF_CloseFont(font);
    return nullptr;
  }
  error = FT_Set_Char_Size(face, 0, ptsize * 64, 0, 0);
  if (error) {
    SetFtError("Couldn't set font size", error);
    TTF_CloseFont(font);
    return nullptr;
  }
  const FT_Fixed scale = face->size->metrics.y_scale;
  font->ascent = Ceil26(FT_MulFix(face->ascender, scale));
  const int descent = Ceil26(FT_MulFix(face->descender, scale));
  font->height = font->ascent - descent + 1;  // the baseline row counts too
  return font;
}

extern "C" void TTF_CloseFont(TTF_Font* font) {
  if (font == nullptr) return;
  if (font->face) FT_Done_Face(font->face);
  free(font);
}

extern "C" int TTF_SizeText(TTF_Font* font, const char* text, int* w, int* h) {
  if (text == nullptr) {
    TTF_SetError("Passed a NULL pointer");
    return -1;
  }
  int minx = 0, maxx = 0, miny = 0, x = 0;
  FT_UInt prev = 0;
  // Latin-1: every byte is its own character.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    Glyph g;
    FT_Error error = LoadGlyph(font, *p, &g);
    if (error) {
      SetFtError("Couldn't find glyph", error);
      return -1;
    }
    x += Kerning(font, prev, g.index);
    if (minx > x + g.minx) minx = x + g.minx;
    const int right = x + (g.advance > g.maxx ? g.advance : g.maxx);
    if (maxx < right) maxx = right;
    x += g.advance;
    if (g.miny < miny) miny = g.miny;
    prev = g.index;
  }
  if (w) *w = maxx - minx;
  if (h) {
    // Descenders below the font's own descent make the text taller.
    *h = font->ascent - miny;
    if (*h < font->height) *h = font->height;
  }
  return 0;
}

extern "C" SDL_Surface* TTF_RenderText_Solid(TTF_Font* font, const char* text, SDL_Color fg) {
  if (text == nullptr) {
    TTF_SetError("Passed a NULL pointer");
    return nullptr;
  }
  int width, height;
  if (TTF_SizeText(font, text, &width, &height) < 0 || width == 0) {
    TTF_SetError("Text has zero width");
    return nullptr;
  }
  SDL_Surface* textbuf = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 8, 0, 0, 0, 0);
  if (textbuf == nullptr) return nullptr;
  Uint8* const first_pixel = static_cast<Uint8*>(textbuf->pixels);
  Uint8* const end = first_pixel + textbuf->pitch * textbuf->h;

  SDL_Palette* palette = textbuf->format->palette;
  palette->colors[0].r = static_cast<Uint8>(255 - fg.r);
  palette->colors[0].g = static_cast<Uint8>(255 - fg.g);
  palette->colors[0].b = static_cast<Uint8>(255 - fg.b);
  palette->colors[1].r = fg.r;
  palette->colors[1].g = fg.g;
  palette->colors[1].b = fg.b;
  SDL_SetColorKey(textbuf, SDL_SRCCOLORKEY, 0);

  int xstart = 0;
  bool first = true;
  FT_UInt prev = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    Glyph g;
    FT_Error error = LoadGlyph(font, *p, &g);
    if (!error) error = FT_Render_Glyph(font->face->glyph, FT_RENDER_MODE_MONO);
    if (error) {
      SetFtError("Couldn't find glyph", error);
      SDL_FreeSurface(textbuf);
      return nullptr;
    }
    const FT_Bitmap& bitmap = font->face->glyph->bitmap;
    // Freetype may report a wider bitmap than the glyph's box.
    int glyph_w = static_cast<int>(bitmap.width);
    if (glyph_w > g.maxx - g.minx) glyph_w = g.maxx - g.minx;
    xstart += Kerning(font, prev, g.index);
    // A first glyph reaching left of the pen is moved right, into the surface.
    if (first && g.minx < 0) xstart -= g.minx;
    first = false;

    for (int row = 0; row < static_cast<int>(bitmap.rows); ++row) {
      const int y = row + g.yoffset;
      if (y < 0 || y >= textbuf->h) continue;
      Uint8* dst = first_pixel + y * textbuf->pitch + xstart + g.minx;
      const Uint8* src = bitmap.buffer + row * bitmap.pitch;
      for (int col = 0; col < glyph_w && dst < end; ++col, ++dst) {
        // Outside the rows' storage nothing is drawn.
        if (dst < first_pixel) continue;
        const int bit = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (src[col >> 3] >> (7 - (col & 7))) & 1
                                                                : src[col] >= 0x80;
        *dst |= static_cast<Uint8>(bit);
      }
    }
    xstart += g.advance;
    prev = g.index;
  }
  return textbuf;
}
