// radio-board's close requests: the stop signals are blocked and reach the board only
// while it waits in ppoll with the mask it gets here, so a stop never lands mid-step.
#pragma once

#include <signal.h>

// Catches the close requests; returns the mask to wait with.
sigset_t signals_catch();
// A close request has come: the run loop ends after the current step.
bool signals_stop_requested();
