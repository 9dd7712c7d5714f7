// IMG_Load for PNG files on libpng, for the Windows build, where SDL_image 1.2 cannot be
// had. It keeps the real library's results: the same surface formats, colour key, palette
// and error texts (checked against it on Linux by tests/render/sdlmini_compare.py).
#include <SDL.h>
#include <SDL_image.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace {

// A file that ends early is a read error, not a picture made of whatever the buffer held.
void ReadData(png_structp png, png_bytep area, png_size_t size) {
  SDL_RWops* src = static_cast<SDL_RWops*>(png_get_io_ptr(png));
  // One block of size bytes is asked for, so the result is 1 only if all of it arrived. png_error
  // does not return: it jumps to the setjmp in Decode.
  if (SDL_RWread(src, area, static_cast<int>(size), 1) != 1) png_error(png, "Read error");
}

// Looks at four bytes and puts the position back, since libpng must read the signature itself.
bool IsPng(SDL_RWops* src) {
  const int start = SDL_RWtell(src);
  Uint8 magic[4];
  const bool is = SDL_RWread(src, magic, 1, sizeof magic) == sizeof magic && magic[0] == 0x89 &&
                  magic[1] == 'P' && magic[2] == 'N' && magic[3] == 'G';
  SDL_RWseek(src, start, RW_SEEK_SET);
  return is;
}

// Everything that setjmp may return into lives here, outside the jumped-over frame.
struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  SDL_Surface* surface = nullptr;
  std::vector<png_bytep> rows;
  const char* error = nullptr;
};

// Whatever it has created stays in r on every return, and LoadPng does the freeing; a null error
// means success.
void Decode(PngRead* r, SDL_RWops* src) {
  r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (r->png == nullptr) {
    r->error = "Couldn't allocate memory for PNG file or incompatible PNG dll";
    return;
  }
  r->info = png_create_info_struct(r->png);
  if (r->info == nullptr) {
    r->error = "Couldn't create image information for PNG file";
    return;
  }
  // Must stand before the first read: a later libpng error, a short read in ReadData included,
  // comes back here as a non-zero result.
  if (setjmp(png_jmpbuf(r->png))) {
    r->error = "Error reading the PNG file.";
    return;
  }
  png_set_read_fn(r->png, src, ReadData);
  png_read_info(r->png, r->info);
  png_uint_32 width, height;
  int bit_depth, color_type, interlace;
  png_get_IHDR(r->png, r->info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);

  // Samples of 16 bits are cut to 8, and those of 1, 2 or 4 bits get a byte each, so the surface
  // below can count on whole bytes.
  png_set_strip_16(r->png);
  png_set_packing(r->png);
  // Grey is also scaled to the full range: a 1-bit white becomes 255, where packing alone would
  // leave 1, almost black on the grey ramp set below.
  if (color_type == PNG_COLOR_TYPE_GRAY) png_set_expand(r->png);

  // One fully transparent palette entry, or the single transparent colour of an RGB or
  // grey picture, becomes the colour key; any other transparency becomes an alpha channel.
  int ckey = -1;
  png_color_16p transv = nullptr;
  if (png_get_valid(r->png, r->info, PNG_INFO_tRNS)) {
    int num_trans;
    png_bytep trans;
    png_get_tRNS(r->png, r->info, &trans, &num_trans, &transv);
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
      int j, t = -1;
      // With alphas 255, 0, 255 the loop runs to the end and entry 1 is the key. With 0, 0 or 0,
      // 128 it stops at j = 1, short of num_trans, and the palette is expanded instead. All 255
      // leaves t at -1: no key.
      for (j = 0; j < num_trans; j++) {
        if (trans[j] == 0) {
          if (t >= 0) break;
          t = j;
        } else if (trans[j] != 255) {
          break;
        }
      }
      if (j == num_trans)
        ckey = t;
      else
        png_set_expand(r->png);
    } else {
      // Only marks that a key exists; its pixel value needs the surface's format, made further
      // down.
      ckey = 0;
    }
  }
  if (color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(r->png);
  png_set_interlace_handling(r->png);
  png_read_update_info(r->png, r->info);
  // Read again because the transformations change the answer: an expanded palette picture is no
  // longer of palette type, and the masks and palette handling follow the new type.
  png_get_IHDR(r->png, r->info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);

  Uint32 rmask = 0, gmask = 0, bmask = 0, amask = 0;
  const int channels = png_get_channels(r->png, r->info);
  if (color_type != PNG_COLOR_TYPE_PALETTE) {
#if SDL_BYTEORDER == SDL_LIL_ENDIAN
    rmask = 0x000000FF;
    gmask = 0x0000FF00;
    bmask = 0x00FF0000;
    amask = channels == 4 ? 0xFF000000 : 0;
#else
    // Three channels fill only the low 24 bits: the shift by 8 takes red from 0xFF000000 to
    // 0x00FF0000 and pushes the alpha mask out to 0.
    const int s = channels == 4 ? 0 : 8;
    rmask = 0xFF000000 >> s;
    gmask = 0x00FF0000 >> s;
    bmask = 0x0000FF00 >> s;
    amask = 0x000000FF >> s;
#endif
  }
  r->surface = SDL_CreateRGBSurface(SDL_SWSURFACE, static_cast<int>(width), static_cast<int>(height),
                                    bit_depth * channels, rmask, gmask, bmask, amask);
  if (r->surface == nullptr) {
    r->error = "Out of memory";
    return;
  }
  if (ckey != -1) {
    if (color_type != PNG_COLOR_TYPE_PALETTE)
      ckey = static_cast<int>(SDL_MapRGB(r->surface->format, static_cast<Uint8>(transv->red),
                                         static_cast<Uint8>(transv->green), static_cast<Uint8>(transv->blue)));
    SDL_SetColorKey(r->surface, SDL_SRCCOLORKEY, static_cast<Uint32>(ckey));
  }

  r->rows.resize(height);
  // libpng writes straight into the surface. Rows lie pitch bytes apart, as SDL pads them: three
  // 24-bit pixels take 9 bytes of a 12-byte row.
  for (png_uint_32 row = 0; row < height; ++row)
    r->rows[row] = static_cast<png_bytep>(r->surface->pixels) + row * r->surface->pitch;
  png_read_image(r->png, r->rows.data());

  SDL_Palette* palette = r->surface->format->palette;
  if (palette != nullptr) {
    int num_palette = 0;
    png_colorp png_palette = nullptr;
    png_get_PLTE(r->png, r->info, &png_palette, &num_palette);
    if (color_type == PNG_COLOR_TYPE_GRAY) {
      palette->ncolors = 256;
      for (int i = 0; i < 256; i++) {
        palette->colors[i].r = static_cast<Uint8>(i);
        palette->colors[i].g = static_cast<Uint8>(i);
        palette->colors[i].b = static_cast<Uint8>(i);
      }
    } else if (num_palette > 0) {
      palette->ncolors = num_palette;
      for (int i = 0; i < num_palette; ++i) {
        palette->colors[i].b = png_palette[i].blue;
        palette->colors[i].g = png_palette[i].green;
        palette->colors[i].r = png_palette[i].red;
      }
    }
  }
}

SDL_Surface* LoadPng(SDL_RWops* src) {
  const int start = SDL_RWtell(src);
  PngRead r;
  Decode(&r, src);
  if (r.png != nullptr) png_destroy_read_struct(&r.png, r.info ? &r.info : nullptr, nullptr);
  if (r.error != nullptr) {
    // A failed decode hands back no half-filled surface and leaves the source where it found it.
    SDL_RWseek(src, start, RW_SEEK_SET);
    SDL_FreeSurface(r.surface);
    IMG_SetError("%s", r.error);
    return nullptr;
  }
  return r.surface;
}

}  // namespace

extern "C" SDL_Surface* IMG_Load(const char* file) {
  SDL_RWops* src = SDL_RWFromFile(file, "rb");
  if (src == nullptr) return nullptr;  // SDL has set "Couldn't open ..."
  // Moves nothing: it tests that the source can seek, which IsPng and LoadPng need to go back.
  if (SDL_RWseek(src, 0, RW_SEEK_CUR) < 0) {
    IMG_SetError("Can't seek in this data source");
    SDL_RWclose(src);
    return nullptr;
  }
  SDL_Surface* image = nullptr;
  if (IsPng(src))
    image = LoadPng(src);
  else
    IMG_SetError("Unsupported image format");
  SDL_RWclose(src);
  return image;
}
