#include <SDL.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "bench/bench_common.h"
#include "link/port.h"
#include "panel/panel.h"
#include "support/tables.h"
#include "tuner/tuner.h"

namespace bench {
bool pacing = true;
}

// The executable's definition takes the place of SDL's for the program's library, so
// the pauses can be skipped without a switch in the program itself. With pacing on
// it forwards to SDL's own.
extern "C" void SDL_Delay(Uint32 ms) {
  using Delay = void (*)(Uint32);
  static Delay real = reinterpret_cast<Delay>(dlsym(RTLD_NEXT, "SDL_Delay"));
  if (!bench::pacing) return;
  if (real != nullptr) real(ms);
}

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const char* dir = getenv("TOLVENAR_ASSET_DIR");
  if (dir == nullptr) dir = ASSET_DIR;
  if (chdir(dir) != 0) {
    std::fprintf(stderr, "no asset folder %s\n", dir);
    return 1;
  }

  IniDatos();
  ResetPanelTables();
  if (init() == 0 || load_files() == 0) {
    std::fprintf(stderr, "display or assets failed: %s\n", SDL_GetError());
    return 1;
  }
  // Register lines go somewhere that takes them at once and never answers.
  if (OpenSinkRs232() != 0) return 1;

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CloseRs232();
  clean_up();
  return 0;
}
