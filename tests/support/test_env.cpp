// Every in-process test draws on SDL's in-memory display and needs no sound device.
#include <cstdlib>

namespace {
struct TestEnvironment {
  TestEnvironment() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
} const test_environment;
}  // namespace
