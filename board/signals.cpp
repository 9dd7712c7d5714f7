/*
 * Turns a stop signal into a flag that, once set, is not cleared here.
 */
#include "board/signals.h"

#include "sim/tool.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

}  // namespace

sigset_t signals_catch() { return tool::catch_stop_signals(on_signal); }

bool signals_stop_requested() { return g_stop != 0; }
