// The panel tables and the hit test for mouse presses.
#include "panel/panel.h"

#include <cstddef>

Elemento nboton[NBOTON_SLOTS];
Elemento nentrada[NENTRADA_SLOTS];
Elemento nluz[NLUZ_SLOTS];
Elemento ntexto[NTEXTO_SLOTS];

namespace {

// One row as the panel is laid out; its state byte is not part of the layout.
struct LayoutRow {
  Tipo tipo;
  const char* texto;
  int32_t x, y, w, h;
};

// The rows as the panel is laid out, aligned by hand.
// clang-format off
const LayoutRow textRows[] = {
  // kind    label         x    y   w   h
    {K_TEXT, "FRECUENCY", 40,  70, 89, 25},
    {K_TEXT, "Signal",    40, 137, 89, 25},
};

// Preset k's button is row 5 + k.
const LayoutRow buttonRows[] = {
  // kind      label       x    y   w   h
    {K_BUTTON, "EXIT",    24, 346, 90, 32},
    {K_BUTTON, ">",      120, 208, 90, 25},
    {K_BUTTON, "<",       24, 208, 90, 25},
    {K_BUTTON, "|<",      24, 240, 90, 25},
    {K_BUTTON, ">|",     120, 240, 90, 25},
    {K_BUTTON, "MUTE",    24, 280, 90, 25},
    {K_BUTTON, "M1",     232,  96, 90, 25},
    {K_BUTTON, "M2",     232, 152, 90, 25},
    {K_BUTTON, "M3",     232, 208, 90, 25},
    {K_BUTTON, "M4",     232, 264, 90, 25},
    {K_BUTTON, "M5",     232, 320, 90, 25},
    {K_BUTTON, "M6",     324,  96, 90, 25},
    {K_BUTTON, "M7",     324, 152, 90, 25},
    {K_BUTTON, "M8",     324, 208, 90, 25},
    {K_BUTTON, "M9",     324, 264, 90, 25},
    {K_BUTTON, "M10",    324, 320, 90, 25},
    {K_BUTTON, "MEMORY", 120, 280, 90, 25},
};

// The memory light sits under MEMORY, the mute light under MUTE.
const LayoutRow lightRows[] = {
  // kind           label       x    y   w   h
    {K_LIGHT,       "Stereo",  32, 176, 89, 25},
    {K_LIGHT,       "",       120, 305, 89, 25},
    {K_LIGHT_ALERT, "",        24, 305, 89, 25},
};

// Box k (1..10) shows preset k, 4 pixels right of and 26 below its button.
const LayoutRow boxRows[] = {
  // kind    label    x    y   w   h
    {K_BOX,  "0",    56,  96, 80, 25},
    {K_BOX,  "1",   236, 122, 80, 25},
    {K_BOX,  "2",   236, 178, 80, 25},
    {K_BOX,  "3",   236, 234, 80, 25},
    {K_BOX,  "4",   236, 290, 80, 25},
    {K_BOX,  "5",   236, 346, 80, 25},
    {K_BOX,  "6",   328, 122, 80, 25},
    {K_BOX,  "7",   328, 178, 80, 25},
    {K_BOX,  "8",   328, 234, 80, 25},
    {K_BOX,  "9",   328, 290, 80, 25},
    {K_BOX,  "10",  328, 346, 80, 25},
    {K_TEXT, "00",  114, 135, 32, 25},
};
// clang-format on

// Copies the rows, then the end marker; the state bytes keep the zero they start with.
template <size_t SLOTS, size_t ROWS>
void FillTable(Elemento (&table)[SLOTS], const LayoutRow (&rows)[ROWS]) {
  static_assert(ROWS < SLOTS, "a table keeps a slot for its end marker");
  for (size_t i = 0; i < ROWS; ++i) {
    Elemento& e = table[i];
    e.tipo = rows[i].tipo;
    e.texto = rows[i].texto;
    e.x = rows[i].x;
    e.y = rows[i].y;
    e.w = rows[i].w;
    e.h = rows[i].h;
  }
  table[ROWS].tipo = K_END;
}

static_assert(sizeof buttonRows / sizeof buttonRows[0] == B_MEMORY + 1, "MEMORY is the last button");
static_assert(sizeof boxRows / sizeof boxRows[0] == E_SIGNAL + 1, "the signal box is the last box");
static_assert(sizeof lightRows / sizeof lightRows[0] == L_MUTE + 1, "the mute light is the last light");

}  // namespace

void Initextos() { FillTable(ntexto, textRows); }
void Inibotones() { FillTable(nboton, buttonRows); }
void IniLuces() { FillTable(nluz, lightRows); }
void Inientradas() { FillTable(nentrada, boxRows); }

void FillPanelTables() {
  Initextos();
  Inibotones();
  IniLuces();
  Inientradas();
}

// The hit area is the open rectangle: a press on the left column or top row of a
// button, or on its far edges, is outside it.
int DetecBotones(int x, int y) {
  for (int i = 0; i < NBOTON_SLOTS; ++i) {
    const Elemento& b = nboton[i];
    if (b.tipo == K_END) return -1;
    if (b.estado == HIDDEN) continue;
    if (x > b.x && y > b.y && x < b.x + b.w && y < b.y + b.h) return i;
  }
  return -1;
}
