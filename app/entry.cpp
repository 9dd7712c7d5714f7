#include "app/app.h"
#include "sim/emulated_port.h"

namespace {
// Before the main routine runs (SDL's entry wrapper calls it on Windows): the module's
// emulator answers behind its reserved port name.
const bool emulator_installed = (radiosim::install_emulated_port(), true);
}  // namespace

#ifndef main
// No SDL entry wrapper on this platform: the process entry calls the main routine.
int main(int argc, char** argv) { return emulator_installed ? SDL_main(argc, argv) : 1; }
#endif
