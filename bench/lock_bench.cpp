// Cost of the world lock's annotated types against the standard ones they wrap: one uncontended
// take and release, and one release and retake inside a held scope. The two kinds are registered
// in turn, several rounds, so that a noisy machine drifts over both alike.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>

#include "world/mutex.h"

namespace {

template <typename M, typename L>
void takeAndRelease(benchmark::State& state) {
  M mu;
  int64_t guarded = 0;
  for (auto _ : state) {
    L lock(mu);
    benchmark::DoNotOptimize(++guarded);
  }
}

template <typename M, typename L>
void releaseAndRetake(benchmark::State& state) {
  M mu;
  int64_t guarded = 0;
  L lock(mu);
  for (auto _ : state) {
    lock.unlock();
    lock.lock();
    benchmark::DoNotOptimize(++guarded);
  }
}

using StdLock = std::unique_lock<std::mutex>;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int round = 1; round <= 4; ++round) {
    const std::string r = "/round:" + std::to_string(round);
    benchmark::RegisterBenchmark(("TakeAndRelease/std" + r).c_str(),
                                 takeAndRelease<std::mutex, StdLock>);
    benchmark::RegisterBenchmark(("TakeAndRelease/world" + r).c_str(),
                                 takeAndRelease<orvane::Mutex, orvane::Lock>);
    benchmark::RegisterBenchmark(("ReleaseAndRetake/std" + r).c_str(),
                                 releaseAndRetake<std::mutex, StdLock>);
    benchmark::RegisterBenchmark(("ReleaseAndRetake/world" + r).c_str(),
                                 releaseAndRetake<orvane::Mutex, orvane::Lock>);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
