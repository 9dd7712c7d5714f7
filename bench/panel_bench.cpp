// Drawing costs under the dummy video driver, with the program's pictures and font.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_common.h"
#include "link/port.h"
#include "panel/panel.h"
#include "tuner/tuner.h"

namespace {

// Leaves the pacing out for the benchmark's lifetime, puts it back after.
struct NoPacing {
  NoPacing() { bench::pacing = false; }
  ~NoPacing() { bench::pacing = true; }
};

// The full repaint, retune included: its two register lines go to /dev/null and the
// pauses after them are left out, so what remains is what the user waits for beyond
// the protocol's pauses.
void BM_RepintarPantalla(benchmark::State& state) {
  NoPacing quiet;
  for (auto _ : state) RepintarPantalla();
}
BENCHMARK(BM_RepintarPantalla)->Unit(benchmark::kMicrosecond);

// Each layer of the repaint on its own, to see where the drawing time goes; the
// readouts' layer retunes too, unpaced as in the whole repaint.
void BM_Layer(benchmark::State& state, void (*layer)()) {
  NoPacing quiet;
  for (auto _ : state) layer();
}
void Background() { apply_surface(0, 0, background, screen); }
BENCHMARK_CAPTURE(BM_Layer, background, Background)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Layer, PaintBotones, PaintBotones)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Layer, PaintLuces, PaintLuces)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Layer, PaintEntradas, PaintEntradas)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Layer, PaintTextos, PaintTextos)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Layer, PrintTextAll, PrintTextAll)->Unit(benchmark::kMicrosecond);

// One readout: the signal level after a status reply, and the tuned frequency.
void BM_PrintTextI(benchmark::State& state) {
  int level = 0;
  for (auto _ : state) {
    PrintTextI(E_SIGNAL, level);
    level = (level + 7) % 100;
  }
}
BENCHMARK(BM_PrintTextI)->Unit(benchmark::kMicrosecond);

void BM_TextEntrada(benchmark::State& state) {
  for (auto _ : state) TextEntrada(E_FRECU, "103.50");
}
BENCHMARK(BM_TextEntrada)->Unit(benchmark::kMicrosecond);

// Hit test: the first row, the last row, and a miss that scans the whole table.
void BM_DetecBotones(benchmark::State& state, int x, int y) {
  for (auto _ : state) {
    int hit = DetecBotones(x, y);
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK_CAPTURE(BM_DetecBotones, EXIT_row0, 69, 362);
BENCHMARK_CAPTURE(BM_DetecBotones, MEMORY_row16, 165, 292);
BENCHMARK_CAPTURE(BM_DetecBotones, miss, 5, 5);

// A status reply as the main loop hands it on (the line and its received length):
// recognised, parsed, drawn, flipped. A reply whose value was not read measured nothing.
constexpr uint8_t kUntouched = 0x5a;
void BM_ProcesoEntradas(benchmark::State& state, const char* line, uint8_t* value, uint8_t want) {
  const size_t n = std::strlen(line);
  *value = kUntouched;
  for (auto _ : state) {
    StoreReceivedLine(line, static_cast<int32_t>(n));
    ProcesoEntradas();
  }
  if (*value != want) state.SkipWithError("the reply's value was not read");
}
BENCHMARK_CAPTURE(BM_ProcesoEntradas, RATO4_level, "RATO4=:176\r", &gdato4, 176)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProcesoEntradas, RATO3_stereo, "RATO3=:128\r", &gdato3, 128)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProcesoEntradas, OK_ignored, "OK\r", &gdato4, kUntouched)->Unit(benchmark::kMicrosecond);

}  // namespace
