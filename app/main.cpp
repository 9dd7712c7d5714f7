#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdio>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "app/app.h"
#include "link/port.h"
#include "panel/panel.h"
#include "tuner/tuner.h"

SDL_Event event;
int boton = -1;
uint8_t modoMemoria, modoMute;

static uint32_t next_time = 0;

uint32_t TimeLeft() {
  uint32_t now = SDL_GetTicks();
  if (next_time > now) return next_time - now;
  next_time = now + TICK_INTERVAL;
  return 0;
}

int init() {
  if (SDL_Init(SDL_INIT_EVERYTHING) == -1) return 0;
  // SDL 1.2's timer subsystem keeps a thread that wakes every millisecond, about 1% of
  // a core while the panel idles. The program sets no SDL timers, and ticks and delays
  // work without it, so it is given back at once.
  SDL_QuitSubSystem(SDL_INIT_TIMER);
  screen = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BPP, 0);
  if (screen == nullptr) return 0;
  if (TTF_Init() == -1) {
    printf("TTF_Init: %s\n", SDL_GetError());
    return 0;
  }
  return 1;
}

void clean_up() {
  SDL_FreeSurface(background);
  SDL_FreeSurface(dots);
  background = nullptr;
  dots = nullptr;
  SDL_Quit();
}

void StandBySequence(const char* message) {
  StandBy();
  printf("%s", message);
}

int CommonShutdown() {
  clean_up();
  SDL_Delay(CLOSE_PAUSE_MS);
  CloseRs232();
  return 0;
}

// Full screen or window again. A mode that cannot be set must not leave `screen`
// without a surface: fall back to the window, and give up only if even that fails.
static bool SwitchMode(Uint32 flags) {
  SDL_Surface* s = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BPP, flags);
  if (s == nullptr) {
    printf("Error video mode: %s\n", SDL_GetError());
    s = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BPP, 0);
    if (s == nullptr) {
      printf("Error video mode: %s\n", SDL_GetError());
      return false;
    }
  }
  screen = s;
  RepintarPantalla();
  return true;
}

static int MainLoop() {
  int salir = 0;
  for (;;) {
    if (salir == 1) return CommonShutdown();
    SDL_Delay(TURN_PAUSE_MS);

    const uint32_t deadline = DrainDeadline();
    while (ReadPort(deadline) == 1) ProcesoEntradas();

    if (TimeLeft() == 0) {
      PrintPort("RATO4=\n");
      PrintPort("RATO3=\n");
    }

    while (SDL_PollEvent(&event)) {
      // The keyboard state, not the event: Escape counts while it is held down.
      const Uint8* keys = SDL_GetKeyState(nullptr);
      if (keys[SDLK_ESCAPE]) {
        StandBySequence("Fin programa...Stand-by\n");
        return CommonShutdown();
      }
      switch (event.type) {
        case SDL_QUIT:
          salir = 1;
          break;
        case SDL_KEYDOWN:
          if (event.key.keysym.sym == SDLK_f || event.key.keysym.sym == SDLK_m) {
            Uint32 flags = event.key.keysym.sym == SDLK_f ? SDL_FULLSCREEN : 0;
            if (!SwitchMode(flags)) return CommonShutdown();
          }
          break;
        case SDL_MOUSEBUTTONDOWN:
          boton = DetecBotones(event.button.x, event.button.y);
          if (boton != -1 && BotonAction(boton)) return 0;
          break;
        case SDL_MOUSEBUTTONUP:
          if (boton != -1) {
            SDL_Delay(RELEASE_PAUSE_MS);
            PaintBotones();
            PaintLuces();
            SDL_Flip(screen);
          }
          boton = -1;
          break;
        default:
          break;
      }
    }
  }
}

extern "C" int SDL_main(int argc, char** argv) {
  modoMemoria = 0;
  modoMute = 0;
  boton = -1;
  IniDatos();

  // Every message shows at once, also through a pipe.
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  printf("Tolvenar\n");
#if defined(_WIN32)
  // Later messages go to the console window. A process without one (output piped, say)
  // would lose its streams to a failed reopen, so it keeps them.
  if (GetConsoleWindow() != nullptr) {
    freopen("CON", "w", stdout);
    freopen("CON", "w", stderr);
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
  }
#endif
  printf("%s\n", argv[0]);

  if (argc == 2) {
    printf("%s\n", argv[1]);
    MODEMDEVICE = argv[1];
  } else {
    int found = SearchPort();
    if (found == -1) {
      printf("No RADIO %d\n", found);
      return CommonShutdown();
    }
    MODEMDEVICE = myport[found];
  }
  if (IniRs232() != 0) {
    printf("No RADIO.\n");
    return CommonShutdown();
  }

  Initextos();
  Inibotones();
  IniLuces();
  Inientradas();

  if (init() == 0) return 1;
  if (load_files() == 0) return 2;
  RepintarPantalla();
  if (SDL_Flip(screen) == -1) return 3;
  printf("MODO WINDOWS\n");

  PurgeRs232();
  SDL_Delay(WAKE_PAUSE_MS);
  PrintPort("RADIO1=\n");
  SendDatos();
  RepintarPantalla();
  ContadorI = 0;

  return MainLoop();
}
