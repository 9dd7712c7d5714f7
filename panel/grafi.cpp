// Painting of buttons, lights, entry boxes and labels, and loading of the panel's
// pictures and font.
#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>

#include "messages/messages.h"
#include "panel/panel.h"

SDL_Surface* screen = nullptr;
SDL_Surface* background = nullptr;
SDL_Surface* dots = nullptr;
TTF_Font* font = nullptr;
const SDL_Color textColor = {25, 25, 25, 0};

namespace {

constexpr int FONT_SIZE = 20;
constexpr int BUTTON_HALF = 45;  // labels centre on a fixed half-width, not on the row's w

// Sprite-sheet regions, every one 89x25.
constexpr SDL_Rect BUTTON_UP = {0, 0, 89, 25};
constexpr SDL_Rect BUTTON_DOWN = {89, 0, 89, 25};
constexpr SDL_Rect LIGHT_OFF = {0, 25, 89, 25};
constexpr SDL_Rect LIGHT_ON_ALERT = {89, 25, 89, 25};
constexpr SDL_Rect LIGHT_ON = {0, 75, 89, 25};

// Solid mode, one colour; NULL for an empty text (or with no font open).
SDL_Surface* RenderLabel(const char* text) {
  if (font == nullptr || text == nullptr) return nullptr;
  return TTF_RenderText_Solid(font, text, textColor);
}

// Draws a rendered text and gives it back at once; no picture, nothing drawn.
void DrawLabel(int x, int y, SDL_Surface* label) {
  if (label == nullptr) return;
  apply_surface(x, y, label, screen);
  SDL_FreeSurface(label);
}

}  // namespace

void apply_surface(int x, int y, SDL_Surface* source, SDL_Surface* destination) {
  SDL_Rect offset;
  offset.x = static_cast<Sint16>(x);
  offset.y = static_cast<Sint16>(y);
  SDL_UpperBlit(source, nullptr, destination, &offset);
}

void apply_surfaceB(int x, int y, SDL_Surface* source, SDL_Surface* destination, SDL_Rect* clip) {
  SDL_Rect offset;
  offset.x = static_cast<Sint16>(x);
  offset.y = static_cast<Sint16>(y);
  SDL_UpperBlit(source, clip, destination, &offset);
}

SDL_Surface* load_image(const char* filename) {
  SDL_Surface* loaded = IMG_Load(filename);
  if (loaded == nullptr) {
    printf(msg::kPictureLoad, filename);
    exit(1);
  }
  SDL_Surface* optimized = SDL_DisplayFormat(loaded);
  SDL_FreeSurface(loaded);
  if (optimized != nullptr) {
    // Source key alone: no RLE, so the pixels stay readable as they are.
    SDL_SetColorKey(optimized, SDL_SRCCOLORKEY, SDL_MapRGB(optimized->format, 0, 255, 255));
  }
  return optimized;
}

int load_files() {
  background = load_image("modelo2.png");
  if (background == nullptr) return 0;
  dots = load_image("modelo1.png");
  if (dots == nullptr) return 0;
  font = TTF_OpenFont("seta.ttf", FONT_SIZE);
  if (font == nullptr) {
    printf(msg::kFontLoad);
    return 0;
  }
  return 1;
}

void Paintbutton(int x, int y, int, int, const char* text, uint8_t state) {
  SDL_Rect region = ButtonRegion(state);
  apply_surfaceB(x, y, dots, screen, &region);
  SDL_Surface* label = RenderLabel(text);
  int width = 0;
  int height = 0;
  if (font == nullptr || TTF_SizeText(font, text, &width, &height) != 0) {
    printf(msg::kLabelSize);
    // Centre by what was actually rendered instead.
    width = label != nullptr ? label->w : 0;
  }
  int offset = BUTTON_HALF - width / 2;
  if (offset < 0) offset = 0;
  DrawLabel(x + offset, y + 2, label);
}

SDL_Rect ButtonRegion(uint8_t state) { return state == 0 ? BUTTON_UP : BUTTON_DOWN; }

SDL_Rect LightRegion(int kind, uint8_t state) {
  // No other lit image exists; any other kind lights in the plain look.
  if (state == 0) return LIGHT_OFF;
  return kind == K_LIGHT_ALERT ? LIGHT_ON_ALERT : LIGHT_ON;
}

void PaintLight(int x, int y, int, int, const char* text, uint8_t state, int kind) {
  SDL_Rect region = LightRegion(kind, state);
  apply_surfaceB(x, y, dots, screen, &region);
  DrawLabel(x + 28, y + 2, RenderLabel(text));
}

void PaintInput(int x, int y, int w, int h, const char* text, uint8_t) {
  SDL_Rect box;
  box.x = static_cast<Sint16>(x);
  box.y = static_cast<Sint16>(y);
  box.w = static_cast<Uint16>(w);
  box.h = static_cast<Uint16>(h);
  SDL_FillRect(screen, &box, SDL_MapRGB(screen->format, 255, 255, 255));
  DrawLabel(x + 2, y + 2, RenderLabel(text));
}

void PaintText(int x, int y, int, int, const char* text, uint8_t) { DrawLabel(x, y, RenderLabel(text)); }

void PaintBoton(int i, uint8_t state) {
  const Elemento& e = nboton[i];
  if (e.estado == HIDDEN) return;
  Paintbutton(e.x, e.y, e.w, e.h, e.texto, state);
}

void PaintLuz(int i, uint8_t state) {
  const Elemento& e = nluz[i];
  PaintLight(e.x, e.y, e.w, e.h, e.texto, state, e.tipo);
}

void PaintEntrada(int i, uint8_t state) {
  const Elemento& e = nentrada[i];
  if (e.estado == HIDDEN) return;
  PaintInput(e.x, e.y, e.w, e.h, e.texto, state);
}

void TextEntrada(int i, const char* text) {
  const Elemento& e = nentrada[i];
  if (e.estado == HIDDEN) return;
  PaintInput(e.x, e.y, e.w, e.h, text, 0);
}

void PaintTex(int i, uint8_t state) {
  const Elemento& e = ntexto[i];
  PaintText(e.x, e.y, e.w, e.h, e.texto, state);
}

void PaintBotones() {
  for (int i = 0; i < NBOTON_SLOTS && nboton[i].tipo != K_END; ++i) PaintBoton(i, 0);
}

void PaintLuces() {
  for (int i = 0; i < NLUZ_SLOTS && nluz[i].tipo != K_END; ++i) PaintLuz(i, nluz[i].estado != 0 ? 1 : 0);
}

void PaintEntradas() {
  for (int i = 0; i < NENTRADA_SLOTS && nentrada[i].tipo != K_END; ++i) PaintEntrada(i, 0);
}

void PaintTextos() {
  for (int i = 0; i < NTEXTO_SLOTS && ntexto[i].tipo != K_END; ++i) PaintTex(i, ntexto[i].estado != 0 ? 1 : 0);
}
