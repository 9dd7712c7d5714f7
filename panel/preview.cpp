// panel-preview: the panel as the program draws it at start-up, from the pictures and
// the font in the working directory, with a sample signal level, saved as a BMP, so an
// artwork change can be judged without a radio. With --layout it prints the panel's
// rectangles and the sprite-sheet regions they are painted from instead, as JSON, for the
// tests that read the panel's pixels.
// Usage: panel-preview OUT.bmp [LIGHTS 0|1] [PRESSED BUTTON ROW] | panel-preview --layout

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/port.h"
#include "panel/panel.h"
#include "tuner/tuner.h"

namespace {

void PrintRegion(const char* key, SDL_Rect r) {
  std::printf("\"%s\": [%d, %d, %d, %d]", key, r.x, r.y, r.w, r.h);
}

// One object per row until the end marker: its label, if named, and its rectangle.
void PrintRows(const char* key, const Elemento* rows, int slots, bool labels) {
  std::printf("  \"%s\": [", key);
  for (int i = 0; i < slots && rows[i].tipo != K_END; ++i) {
    const Elemento& e = rows[i];
    std::printf("%s\n    {", i ? "," : "");
    if (labels) std::printf("\"label\": \"%s\", ", e.texto);
    std::printf("\"x\": %d, \"y\": %d, \"w\": %d, \"h\": %d}", e.x, e.y, e.w, e.h);
  }
  std::printf("],\n");
}

void PrintLayout() {
  std::printf("{\n");
  PrintRows("buttons", nboton, NBOTON_SLOTS, true);
  PrintRows("boxes", nentrada, NENTRADA_SLOTS, false);
  const struct {
    Luz row;
    const char* name;
  } lights[] = {{L_STEREO, "stereo"}, {L_MEMORY, "memory"}, {L_MUTE, "mute"}};
  std::printf("  \"lights\": {");
  for (const auto& l : lights) {
    const Elemento& e = nluz[l.row];
    std::printf("%s\n    \"%s\": {\"x\": %d, \"y\": %d, ", l.row ? "," : "", l.name, e.x, e.y);
    PrintRegion("off", LightRegion(e.tipo, 0));
    std::printf(", ");
    PrintRegion("lit", LightRegion(e.tipo, 1));
    std::printf("}");
  }
  std::printf("},\n  ");
  PrintRegion("button_up", ButtonRegion(0));
  std::printf(",\n  ");
  PrintRegion("button_pressed", ButtonRegion(1));
  std::printf("\n}\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.bmp [LIGHTS 0|1] [PRESSED BUTTON ROW] | --layout\n", argv[0]);
    return 2;
  }
  if (std::strcmp(argv[1], "--layout") == 0) {
    FillPanelTables();
    PrintLayout();
    return 0;
  }
  const bool lit = argc > 2 && std::atoi(argv[2]) != 0;
  const int pressed = argc > 3 ? std::atoi(argv[3]) : -1;

  IniDatos();
  FillPanelTables();
  for (int i = 0; i < NLUZ_SLOTS && nluz[i].tipo != -1; ++i) nluz[i].estado = lit ? 1 : 0;

  if (SDL_Init(SDL_INIT_VIDEO) == -1) return 1;
  screen = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BPP, 0);
  if (screen == nullptr || TTF_Init() == -1 || load_files() == 0) {
    std::fprintf(stderr, "panel-preview: %s\n", SDL_GetError());
    return 1;
  }
  // The repaint retunes; its register lines go nowhere.
  OpenSinkRs232();
  RepintarPantalla();
  PrintTextI(E_SIGNAL, 99);
  if (pressed >= 0 && pressed < NBOTON_SLOTS && nboton[pressed].tipo != -1) PaintBoton(pressed, 1);
  const int status = SDL_SaveBMP(screen, argv[1]) == 0 ? 0 : 1;

  CloseRs232();
  SDL_Quit();
  return status;
}
