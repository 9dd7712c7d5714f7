// The program frame: start-up, main loop, shutdown and the panel's button actions.
#pragma once
#include <SDL.h>
#include <cstdint>

constexpr int TICK_INTERVAL = 4000;         // ms between status polls
constexpr uint32_t TURN_PAUSE_MS = 200;     // pause at the top of every loop turn
constexpr uint32_t RELEASE_PAUSE_MS = 100;  // before a release redraws the buttons
constexpr uint32_t WAKE_PAUSE_MS = 1500;    // after the purge, before the wake-up line
constexpr uint32_t CLOSE_PAUSE_MS = 1000;   // between SDL's shutdown and closing the port
constexpr uint32_t STOP_CHECK_MS = 10;      // how soon the wake pause ends on a close request

extern SDL_Event event;
extern int boton;
extern uint8_t modoMemoria, modoMute;

// SDL 1.2's entry wrapper calls this where the platform has one; otherwise main() does.
extern "C" int SDL_main(int argc, char** argv);
int init();
void clean_up();
uint32_t TimeLeft();
void StandBySequence(const char* message);
int CommonShutdown();  // returns the exit status, 0

// Button actions. BotonAction runs the action of button i and returns 1 when the
// program is to end (EXIT), with the stand-by sequence and shutdown already done.
int BotonAction(int i);
float TuneStep(float f, int i);  // new frequency after tuning button i (1..4), clamped
