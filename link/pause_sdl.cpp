// The link's pause in the panel: SDL's, as every other wait of the panel is.
#include <SDL_timer.h>

#include "link/port.h"

void LinkPause(uint32_t ms) { SDL_Delay(ms); }
