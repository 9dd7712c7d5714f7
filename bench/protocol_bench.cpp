// Costs of the tuner arithmetic and the line protocol, without a port.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "link/port.h"
#include "tuner/tuner.h"

namespace {

// Every 0.1 MHz step of the band, as the tuning buttons reach them.
void BM_PllWord(benchmark::State& state) {
  float f = BAND_LOW;
  for (auto _ : state) {
    int32_t word = PllWord(f);
    benchmark::DoNotOptimize(word);
    f = f >= BAND_HIGH ? BAND_LOW : f + 0.1f;
  }
}
BENCHMARK(BM_PllWord);

void BM_ReplyValue(benchmark::State& state, const char* line) {
  for (auto _ : state) {
    uint8_t v = ReplyValue(line, static_cast<int32_t>(std::strlen(line)));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK_CAPTURE(BM_ReplyValue, RATO4_level, "RATO4=:176\r");
BENCHMARK_CAPTURE(BM_ReplyValue, long_digit_run, "RATO4=99999999999999999999");
BENCHMARK_CAPTURE(BM_ReplyValue, short_line, "RATO4");

// Received bytes assembled into lines, one byte per call as ReadPort feeds them.
void BM_FrameByte(benchmark::State& state, std::string bytes) {
  char buf[BUFFER_SIZE];
  char out[BUFFER_SIZE];
  int32_t count = 0;
  int lines = 0;
  for (auto _ : state) {
    for (char c : bytes) lines += FrameByte(buf, &count, c, out) > 0;
    benchmark::DoNotOptimize(out);
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK_CAPTURE(BM_FrameByte, status_reply, std::string("RATO4=:176\r\n"));
BENCHMARK_CAPTURE(BM_FrameByte, overlong_300, std::string(300, 'x') + "\n");

}  // namespace
