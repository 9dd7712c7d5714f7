// The panel: tables of buttons, boxes, lights and labels, the hit test, painting,
// picture and font loading, the full repaint and the number readouts.
#pragma once
#include <SDL.h>
#include <SDL_ttf.h>
#include <cstdint>

constexpr int SCREEN_WIDTH = 450;
constexpr int SCREEN_HEIGHT = 480;
constexpr int SCREEN_BPP = 32;

// Kind codes of the table rows. Only the lights' kinds are read, for their lit look.
enum Tipo : int32_t {
  K_END = -1,  // the end marker of every table
  K_BUTTON = 1,
  K_LIGHT_ALERT = 2,  // lights in the alert look: the mute light
  K_LIGHT = 3,        // lights in the plain look: stereo, memory
  K_BOX = 4,          // a frequency's entry box
  K_TEXT = 5,         // the signal box and the labels
};

struct Elemento {
  int32_t tipo;
  const char* texto;
  uint8_t estado;
  int32_t x, y, w, h;
};

constexpr int NBOTON_SLOTS = 24;
constexpr int NENTRADA_SLOTS = 20;
constexpr int NLUZ_SLOTS = 20;
constexpr int NTEXTO_SLOTS = 20;
constexpr uint8_t HIDDEN = 0xFF;

// Rows used by index.
enum Boton {
  B_EXIT = 0,
  B_UP = 1,
  B_DOWN = 2,
  B_DOWN1 = 3,
  B_UP1 = 4,
  B_MUTE = 5,
  B_M1 = 6,
  B_M10 = 15,
  B_MEMORY = 16
};
enum Luz { L_STEREO = 0, L_MEMORY = 1, L_MUTE = 2 };
constexpr int E_FRECU = 0;
constexpr int E_SIGNAL = 11;

extern Elemento nboton[NBOTON_SLOTS];
extern Elemento nentrada[NENTRADA_SLOTS];
extern Elemento nluz[NLUZ_SLOTS];
extern Elemento ntexto[NTEXTO_SLOTS];

void Initextos();
void Inibotones();
void IniLuces();
void Inientradas();
void FillPanelTables();  // the four fills above, in that order
int DetecBotones(int x, int y);

extern SDL_Surface* screen;
extern SDL_Surface* background;
extern SDL_Surface* dots;
extern TTF_Font* font;
extern const SDL_Color textColor;

void apply_surface(int x, int y, SDL_Surface* source, SDL_Surface* destination);
void apply_surfaceB(int x, int y, SDL_Surface* source, SDL_Surface* destination, SDL_Rect* clip);
SDL_Surface* load_image(const char* filename);
int load_files();

// The region of the sprite sheet (dots) a button or a light of the given kind is painted from.
SDL_Rect ButtonRegion(uint8_t state);
SDL_Rect LightRegion(int kind, uint8_t state);
void Paintbutton(int x, int y, int w, int h, const char* text, uint8_t state);
void PaintLight(int x, int y, int w, int h, const char* text, uint8_t state, int kind);
void PaintInput(int x, int y, int w, int h, const char* text, uint8_t state);
void PaintText(int x, int y, int w, int h, const char* text, uint8_t state);
void PaintBoton(int i, uint8_t state);
void PaintLuz(int i, uint8_t state);
void PaintEntrada(int i, uint8_t state);
void TextEntrada(int i, const char* text);
void PaintTex(int i, uint8_t state);
void PaintBotones();
void PaintLuces();
void PaintEntradas();
void PaintTextos();

void RepintarPantalla();
void PrintTextAll();
void formatFrecu();
void PrintTextF(int box, float value);
void PrintTextI(int box, int value);
// Shows what the status reply line standing in VARI said: the level in box 11, or the
// stereo light; any other line changes nothing.
void ProcesoEntradas();
