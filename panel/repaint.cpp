// The full repaint and the number readouts in the entry boxes.
#include <cstdio>

#include "link/port.h"
#include "panel/panel.h"
#include "tuner/tuner.h"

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
  PrintTextF(1, mem1);
  PrintTextF(2, mem2);
  PrintTextF(3, mem3);
  PrintTextF(4, mem4);
  PrintTextF(5, mem5);
  PrintTextF(6, mem6);
  PrintTextF(7, mem7);
  PrintTextF(8, mem8);
  PrintTextF(9, mem9);
  PrintTextF(10, mem10);
  formatFrecu();
}

// The text is drawn before the retune formats its register lines into VARI.
void formatFrecu() {
  snprintf(VARI, BUFFER_SIZE, "%.2f", static_cast<double>(frecuency));
  TextEntrada(E_FRECU, VARI);
  Frecu_Change();
}

void PrintTextF(int box, float value) {
  snprintf(VARI, BUFFER_SIZE, "%.2f", static_cast<double>(value));
  TextEntrada(box, VARI);
}

void PrintTextI(int box, int value) {
  snprintf(VARI, BUFFER_SIZE, "%d", value);
  TextEntrada(box, VARI);
}
