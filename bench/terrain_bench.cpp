// The terrain's hot callers: the straight-line test of every move, a worker's scan of the 9 x 9
// resource cells around it, and the snapshot's 19 x 19 resource keys.
#include <benchmark/benchmark.h>

#include <cmath>

#include "geography/terrain.h"

namespace orvane {
namespace {

constexpr int64_t kSeed = 123456789;

// A 4-unit walk on dry ground: the destination and 8 samples.
void BM_CanTravel4Units(benchmark::State& state) {
  double z = riverAt(6, kSeed, 700) + 30;
  double x = 700;
  for (auto _ : state) {
    benchmark::DoNotOptimize(canTravel(kSeed, x, z, x + 2.4, z + 3.2, 0, 0));
  }
}
BENCHMARK(BM_CanTravel4Units);

// 81 cells: resource, water test and distance, as a worker looking for work does.
void BM_ResourceScan81(benchmark::State& state) {
  Point at{1234.5, 987.25};
  auto ci = static_cast<int64_t>(at.X / 5);
  auto cj = static_cast<int64_t>(at.Z / 5);
  for (auto _ : state) {
    double best = 1e9;
    for (int64_t i = ci - 4; i <= ci + 4; ++i) {
      for (int64_t j = cj - 4; j <= cj + 4; ++j) {
        Resource r = resource(i, j, kSeed);
        if (r.kind != "wood" || riverGap(kSeed, r.at.X, r.at.Z) < 3.35) continue;
        best = std::min(best, distance(at, r.at));
      }
    }
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_ResourceScan81);

// The 361 keys of the snapshot, formatted without allocating.
void BM_ResourceKeys361(benchmark::State& state) {
  char buf[48];
  for (auto _ : state) {
    size_t total = 0;
    for (int64_t i = 237; i < 256; ++i) {
      for (int64_t j = 190; j < 209; ++j) total += resourceKeyInto(buf, i, j);
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ResourceKeys361);

// A full 4.5-unit walking step that has to turn around water.
void BM_StepTowardBlocked(benchmark::State& state) {
  double x = 700;
  double z = riverAt(6, kSeed, x) - 3;
  for (auto _ : state) {
    benchmark::DoNotOptimize(stepToward(kSeed, x, z, x, z + 20, 6, 0.75));
  }
}
BENCHMARK(BM_StepTowardBlocked);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
