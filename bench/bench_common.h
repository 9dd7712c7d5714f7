// Shared by the in-process benchmarks: the display is up under the dummy driver with
// the program's own pictures and font, and the retune's pacing can be left out.
#pragma once

namespace bench {
// While false, SDL_Delay returns at once: the 80 ms after every line is the
// protocol's, not drawing, so the drawing figures leave it out.
extern bool pacing;
}  // namespace bench
