// The full repaint, the number readouts in the entry boxes, and what a status reply shows.
#include <cstdio>

#include "link/port.h"
#include "panel/panel.h"
#include "tuner/tuner.h"

namespace {
// The readouts' own text: the link's VARI is its line buffer alone. Room for any float.
char readout[64];
}  // namespace

// Nothing reaches the window before the flip, so the retune's pauses pass first.
void RepintarPantalla() {
  SDL_WM_SetCaption("Tolvenar", nullptr);
  apply_surface(0, 0, background, screen);
  PaintBotones();
  PaintLuces();
  PaintEntradas();
  PaintTextos();
  PrintTextAll();
  SDL_Flip(screen);
}

void PrintTextAll() {
  // Box k shows preset k.
  for (int k = 1; k <= NUM_PRESETS; ++k) PrintTextF(k, mem[k - 1]);
  formatFrecu();
}

void formatFrecu() {
  PrintTextF(E_FRECU, frecuency);
  Frecu_Change();
}

void PrintTextF(int box, float value) {
  snprintf(readout, sizeof readout, "%.2f", static_cast<double>(value));
  TextEntrada(box, readout);
}

void PrintTextI(int box, int value) {
  snprintf(readout, sizeof readout, "%d", value);
  TextEntrada(box, readout);
}

void ProcesoEntradas() {
  switch (ReadReply(VARI, receivedLength)) {
    case LEVEL_REPLY:
      PrintTextI(E_SIGNAL, SignalLevel(gdato4));
      SDL_Flip(screen);
      break;
    case STEREO_REPLY:
      nluz[L_STEREO].estado = Stereo(gdato3) ? 1 : 0;
      PaintLuces();
      SDL_Flip(screen);
      break;
    case NO_REPLY: break;
  }
}
