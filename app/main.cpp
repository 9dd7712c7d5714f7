#include <SDL.h>
#include <SDL_ttf.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "app/desktop.h"
#include "app/platform.h"
#include "link/port.h"
#include "messages/messages.h"
#include "module/words.h"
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

// SDL 1.2's queue holds 128 events and drops what comes while it is full, a close request
// too. The event filter sees every event before it is queued, so the two ways out are
// noted there and cannot be lost. A close request also comes as a signal.
static volatile sig_atomic_t closeRequested = 0;
static volatile sig_atomic_t exitPressed = 0;

// Set just before the wake-up line goes out.
static volatile sig_atomic_t waking = 0;

// A close request before the module is woken ends the start-up where it is, with nothing
// more written to the module; after, the main loop takes it as it takes the window's.
static void CloseRequest(int) {
  closeRequested = 1;
  if (!waking) stopStartUp = 1;
}

// The pause before the wake-up line, cut short by a close request. False when it was.
static bool WakePause() {
  const uint32_t start = SDL_GetTicks();
  for (uint32_t waited = 0; waited < WAKE_PAUSE_MS; waited = SDL_GetTicks() - start) {
    if (stopStartUp) return false;
    const uint32_t left = WAKE_PAUSE_MS - waited;
    SDL_Delay(left < STOP_CHECK_MS ? left : STOP_CHECK_MS);
  }
  return !stopStartUp;
}

static int SDLCALL EventFilter(const SDL_Event* e) {
  switch (e->type) {
    case SDL_QUIT: closeRequested = 1; return 1;
    case SDL_MOUSEBUTTONDOWN:
      if (DetecBotones(e->button.x, e->button.y) == B_EXIT) exitPressed = 1;
      return 1;
    case SDL_MOUSEMOTION:
    case SDL_ACTIVEEVENT:
      // Unused, so they take no queue space; but any event taken while Escape is held
      // down ends the program, so then they are kept.
      return SDL_GetKeyState(nullptr)[SDLK_ESCAPE] ? 1 : 0;
    default: return 1;
  }
}

// With no display and no driver chosen, SDL falls back to drawing the panel as text in
// the console (classic SDL 1.2), or into memory (sdl12-compat over SDL 2), where nobody
// can use it. A driver the user names is used as asked.
static bool TextModeFallback() {
  const char* chosen = getenv("SDL_VIDEODRIVER");
  if (chosen != nullptr && chosen[0] != '\0') return false;
  char name[32];
  if (SDL_VideoDriverName(name, sizeof name) == nullptr) return false;
  return std::strcmp(name, "aalib") == 0 || std::strcmp(name, "caca") == 0 ||
         std::strcmp(name, "offscreen") == 0;
}

// Connecting to the display takes longer than anything else before the first line and
// shows nothing, so it runs while IniRs232 looks for other holders of the port; init()
// then finds it done. Not where SDL would fall back to a text-mode driver: that takes
// over the terminal, which a port found held must not see.
static void StartVideo() {
  const char* chosen = getenv("SDL_VIDEODRIVER");
  if (chosen != nullptr && chosen[0] != '\0') {
    if (std::strcmp(chosen, "aalib") == 0 || std::strcmp(chosen, "caca") == 0) return;
  } else {
    const char* display = getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') return;
  }
  SDL_InitSubSystem(SDL_INIT_VIDEO);
}

int init() {
  if (SDL_Init(SDL_INIT_EVERYTHING) == -1) return 0;
  if (TextModeFallback()) {
    SDL_Quit();  // gives the console back as the text driver found it
    return 0;
  }
  SDL_SetEventFilter(EventFilter);
  // SDL 1.2's timer subsystem keeps a thread that wakes every millisecond, about 1% of
  // a core while the panel idles. The program sets no SDL timers, and ticks and delays
  // work without it, so it is given back at once.
  SDL_QuitSubSystem(SDL_INIT_TIMER);
  SetWindowIcon();
  screen = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BPP, 0);
  if (screen == nullptr) return 0;
  if (TTF_Init() == -1) {
    printf(msg::kTtfInit, SDL_GetError());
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
    printf(msg::kVideoMode, SDL_GetError());
    s = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BPP, 0);
    if (s == nullptr) {
      printf(msg::kVideoMode, SDL_GetError());
      return false;
    }
  }
  screen = s;
  RepintarPantalla();
  return true;
}

// One taken event, tested as the loop's event step does. 1 when the program has ended.
static int HandleEvent(int* salir) {
  // The keyboard state, not the event: Escape counts while it is held down.
  const Uint8* keys = SDL_GetKeyState(nullptr);
  if (keys[SDLK_ESCAPE]) {
    StandBySequence(msg::kEndEscape);
    CommonShutdown();
    return 1;
  }
  switch (event.type) {
    case SDL_QUIT: *salir = 1; break;
    case SDL_KEYDOWN:
      if (event.key.keysym.sym == SDLK_f || event.key.keysym.sym == SDLK_m) {
        Uint32 flags = event.key.keysym.sym == SDLK_f ? SDL_FULLSCREEN : 0;
        if (!SwitchMode(flags)) {
          CommonShutdown();
          return 1;
        }
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
      boton = DetecBotones(event.button.x, event.button.y);
      if (boton != -1 && BotonAction(boton)) return 1;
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
    default: break;
  }
  return 0;
}

// Every pending event, then what a full queue may have dropped: an EXIT press comes after
// all that was queued before it, and a close request ends the loop as its event would.
static int HandleEvents(int* salir) {
  while (SDL_PollEvent(&event)) {
    if (HandleEvent(salir)) return 1;
  }
  if (exitPressed) return BotonAction(B_EXIT);
  if (closeRequested) *salir = 1;
  return 0;
}

static int MainLoop() {
  int salir = 0;
  for (;;) {
    if (salir == 1) return CommonShutdown();
    SDL_Delay(TURN_PAUSE_MS);

    const uint32_t deadline = DrainDeadline();
    while (ReadPort(deadline) == 1) ProcesoEntradas();

    if (TimeLeft() == 0) {
      PrintPort(radiomod::kLevelRequest);
      PrintPort(radiomod::kStereoRequest);
    }

    if (HandleEvents(&salir)) return 0;
  }
}

extern "C" int SDL_main(int argc, char** argv) {
  TakeWindowFd();
  CatchCloseRequests(CloseRequest);
  OpenStandardDescriptors();
  modoMemoria = 0;
  modoMute = 0;
  boton = -1;
  IniDatos();

  // Every message shows at once, also through a pipe.
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  printf(msg::kBanner);
  OpenConsole();
  printf(msg::kEcho, argv[0]);
  if (!EnoughDescriptors()) return 1;

  if (argc == 2) {
    printf(msg::kEcho, argv[1]);
    portName = argv[1];
  } else {
    int found = SearchPort();
    if (found == -1 && closeRequested) return CommonShutdown();
    if (found == -1) {
      printf(msg::kNoRadioSearch, found);
      return CommonShutdown();
    }
    portName = portNames[found];
  }
  if (PrepareRs232()) StartVideo();
  if (IniRs232() != 0) {
    if (stopStartUp) return CommonShutdown();
    printf(msg::kNoRadioOpen);
    return CommonShutdown();
  }
  if (stopStartUp) return CommonShutdown();

  FillPanelTables();

  if (init() == 0) return 1;
  if (stopStartUp) return CommonShutdown();
  if (load_files() == 0) return 2;
  if (stopStartUp) return CommonShutdown();
  RepintarPantalla();
  if (SDL_Flip(screen) == -1) return 3;
  if (stopStartUp) return CommonShutdown();
  TellWindowOpen();
  printf(msg::kWindowShown);

  PurgeRs232();
  if (!WakePause()) return CommonShutdown();
  waking = 1;
  if (stopStartUp) return CommonShutdown();
  PrintPort(radiomod::kWakeLine);
  SendDatos();
  RepintarPantalla();
  ContadorI = 0;

  return MainLoop();
}
