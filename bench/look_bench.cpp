// The held-port look on its own, in-process: the threaded pass (look::Start + Finish, as
// the panel runs it) beside one pass in the caller's thread (look::FindHolders, as
// tolvenar-ctl ports runs it), over the same processes and the same per-process work.
// Run it where the crowd is (bench/look_bench.py starts one in a private /proc).
//
//   look-bench RUNS     prints "threaded MEDIAN MAX single MEDIAN MAX" in ms
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "link/held_look.h"

namespace {
double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 5;
  int master = -1, slave = -1;
  char name[64];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
  std::vector<double> threaded, single;
  for (int i = 0; i < runs; ++i) {
    const double a = NowMs();
    const look::Result r = look::Finish(look::Start(slave, name), slave);
    const double b = NowMs();
    look::Holder holders[4];
    const int n = look::FindHolders(name, holders, 4);
    const double c = NowMs();
    if (r.verdict != look::Verdict::FREE || n != 0)
      fprintf(stderr, "look-bench: verdict %d, holders %d\n", static_cast<int>(r.verdict), n);
    threaded.push_back(b - a);
    single.push_back(c - b);
  }
  printf("threaded %.1f %.1f single %.1f %.1f\n", Median(threaded),
         *std::max_element(threaded.begin(), threaded.end()), Median(single),
         *std::max_element(single.begin(), single.end()));
  return 0;
}
