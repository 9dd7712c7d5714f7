#include "app/app.h"

#ifndef main
// No SDL entry wrapper on this platform: the process entry calls the main routine.
int main(int argc, char** argv) { return SDL_main(argc, argv); }
#endif
