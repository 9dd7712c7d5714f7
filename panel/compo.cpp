// The panel tables and the hit test for mouse presses.
#include "panel/panel.h"

Elemento nboton[NBOTON_SLOTS];
Elemento nentrada[NENTRADA_SLOTS];
Elemento nluz[NLUZ_SLOTS];
Elemento ntexto[NTEXTO_SLOTS];

namespace {

// Only the listed fields are written; the state byte keeps the zero it starts with.
void Fila(Elemento& e, int32_t tipo, const char* texto, int32_t x, int32_t y, int32_t w, int32_t h) {
  e.tipo = tipo;
  e.texto = texto;
  e.x = x;
  e.y = y;
  e.w = w;
  e.h = h;
}

}  // namespace

void Initextos() {
  Fila(ntexto[0], 5, "FRECUENCY", 40, 70, 89, 25);
  Fila(ntexto[1], 5, "Signal", 40, 137, 89, 25);
  ntexto[2].tipo = -1;
}

void Inibotones() {
  Fila(nboton[0], 1, "EXIT", 24, 346, 90, 32);
  Fila(nboton[1], 1, ">", 120, 208, 90, 25);
  Fila(nboton[2], 1, "<", 24, 208, 90, 25);
  Fila(nboton[3], 1, "|<", 24, 240, 90, 25);
  Fila(nboton[4], 1, ">|", 120, 240, 90, 25);
  Fila(nboton[5], 1, "MUTE", 24, 280, 90, 25);
  Fila(nboton[6], 1, "M1", 232, 96, 90, 25);
  Fila(nboton[7], 1, "M2", 232, 152, 90, 25);
  Fila(nboton[8], 1, "M3", 232, 208, 90, 25);
  Fila(nboton[9], 1, "M4", 232, 264, 90, 25);
  Fila(nboton[10], 1, "M5", 232, 320, 90, 25);
  Fila(nboton[11], 1, "M6", 324, 96, 90, 25);
  Fila(nboton[12], 1, "M7", 324, 152, 90, 25);
  Fila(nboton[13], 1, "M8", 324, 208, 90, 25);
  Fila(nboton[14], 1, "M9", 324, 264, 90, 25);
  Fila(nboton[15], 1, "M10", 324, 320, 90, 25);
  Fila(nboton[16], 1, "MEMORY", 120, 280, 90, 25);
  nboton[17].tipo = -1;
}

void IniLuces() {
  Fila(nluz[0], 3, "Stereo", 32, 176, 89, 25);
  Fila(nluz[1], 3, "", 120, 305, 89, 25);
  Fila(nluz[2], 2, "", 24, 305, 89, 25);
  nluz[3].tipo = -1;
}

void Inientradas() {
  Fila(nentrada[0], 4, "0", 56, 96, 80, 25);
  Fila(nentrada[1], 4, "1", 236, 122, 80, 25);
  Fila(nentrada[2], 4, "2", 236, 178, 80, 25);
  Fila(nentrada[3], 4, "3", 236, 234, 80, 25);
  Fila(nentrada[4], 4, "4", 236, 290, 80, 25);
  Fila(nentrada[5], 4, "5", 236, 346, 80, 25);
  Fila(nentrada[6], 4, "6", 328, 122, 80, 25);
  Fila(nentrada[7], 4, "7", 328, 178, 80, 25);
  Fila(nentrada[8], 4, "8", 328, 234, 80, 25);
  Fila(nentrada[9], 4, "9", 328, 290, 80, 25);
  Fila(nentrada[10], 4, "10", 328, 346, 80, 25);
  Fila(nentrada[11], 5, "00", 114, 135, 32, 25);
  nentrada[12].tipo = -1;
}

// The hit area is the open rectangle: a press on the left column or top row of a
// button, or on its far edges, is outside it.
int DetecBotones(int x, int y) {
  for (int i = 0; i < NBOTON_SLOTS; ++i) {
    const Elemento& b = nboton[i];
    if (b.tipo == -1) return -1;
    if (b.estado == HIDDEN) continue;
    if (x > b.x && y > b.y && x < b.x + b.w && y < b.y + b.h) return i;
  }
  return -1;
}
