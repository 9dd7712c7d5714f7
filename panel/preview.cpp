// panel-preview: the panel as the program draws it at start-up, from the pictures and
// the font in the working directory, with a sample signal level, saved as a BMP, so an
// artwork change can be judged without a radio.
// Usage: panel-preview OUT.bmp [LIGHTS 0|1] [PRESSED BUTTON ROW]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "link/port.h"
#include "panel/panel.h"
#include "tuner/tuner.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.bmp [LIGHTS 0|1] [PRESSED BUTTON ROW]\n", argv[0]);
    return 2;
  }
  const bool lit = argc > 2 && std::atoi(argv[2]) != 0;
  const int pressed = argc > 3 ? std::atoi(argv[3]) : -1;

  IniDatos();
  IniTablas();
  for (int i = 0; i < NLUZ_SLOTS && nluz[i].tipo != -1; ++i) nluz[i].estado = lit ? 1 : 0;

  if (SDL_Init(SDL_INIT_VIDEO) == -1) return 1;
  screen = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BPP, 0);
  if (screen == nullptr || TTF_Init() == -1 || load_files() == 0) {
    std::fprintf(stderr, "panel-preview: %s\n", SDL_GetError());
    return 1;
  }
  // The repaint retunes; its register lines go nowhere.
  hSerial = open("/dev/null", O_WRONLY | O_CLOEXEC);
  RepintarPantalla();
  PrintTextI(E_SIGNAL, 99);
  if (pressed >= 0 && pressed < NBOTON_SLOTS && nboton[pressed].tipo != -1) PaintBoton(pressed, 1);
  const int status = SDL_SaveBMP(screen, argv[1]) == 0 ? 0 : 1;

  CloseRs232();
  SDL_Quit();
  return status;
}
