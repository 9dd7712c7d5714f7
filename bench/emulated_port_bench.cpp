// The emulated port's line (sim/emulated_port.cpp): a status request and its reply, written
// and read through the link's backend as the panel does, take what 7 + 10 bytes at 9600
// baud 8N1 take on a board's line ("RATO4=\n", then "RATO4=:0\r\n" from the module as it
// boots), 17.7 ms, where radio-sim's pseudo-terminal answers in a few microseconds.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "link/serial.h"
#include "module/words.h"
#include "sim/emulated_port.h"

namespace {

void BM_EmulatedStatusRoundTrip(benchmark::State& state) {
  radiosim::install_emulated_port();
  PortHandle port = serial::NO_PORT;
  if (serial::Open(radiosim::kEmulatedPortName, &port) != 0) {
    state.SkipWithError("the emulated port does not open");
    return;
  }
  serial::SetTimeouts(port, TIME_OUTS);
  for (auto _ : state) {
    uint32_t n = 0;
    serial::Write(port, radiomod::kLevelRequest, sizeof radiomod::kLevelRequest - 1, &n);
    char byte = 0;
    do {
      serial::Read(port, &byte, 1, &n);
    } while (byte != '\n');
  }
  serial::Close(port);
}
BENCHMARK(BM_EmulatedStatusRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

}  // namespace
