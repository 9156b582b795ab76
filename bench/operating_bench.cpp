// Costs of the operator's features: one automatic backup of an 8 MB world file by hard link
// against the copy fallback (rotation included), and one scrape of the metrics port of a
// 2000-player server (the gauges are read under the world lock). Runs in a new folder under the
// current one, so that the copy's fsync hits a real disk rather than a tmpfs /tmp.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "main/backups.h"
#include "main/metrics.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

struct Folder {
  fs::path root = fs::current_path() / ("orvane-operating-bench-" + std::to_string(::getpid()));
  Folder() {
    fs::create_directories(root);
    std::ofstream(root / "world.json", std::ios::binary) << std::string(8 << 20, 'w');
  }
  ~Folder() { fs::remove_all(root); }
};

void backup(benchmark::State& state, bool refuseLinks) {
  Folder f;
  Backups b((f.root / "world.json").string(), (f.root / "backups").string(), 4);
  if (refuseLinks) b.link = [](const std::string&, const std::string&) { return EXDEV; };
  int64_t second = 1'700'000'000;
  for (auto _ : state) {
    std::string error = b.make(Time{} + std::chrono::seconds(second++)).text();
    if (!error.empty()) state.SkipWithError(error.c_str());
  }
}

void BM_BackupByLink(benchmark::State& state) { backup(state, false); }
BENCHMARK(BM_BackupByLink)->Unit(benchmark::kMicrosecond);

void BM_BackupByCopy(benchmark::State& state) { backup(state, true); }
BENCHMARK(BM_BackupByCopy)->Unit(benchmark::kMicrosecond);

void BM_ScrapeMetrics(benchmark::State& state) {
  Server s;
  int64_t now = s.unixNow();
  for (int i = 0; i < 2000; ++i) s.world.Players["p" + std::to_string(i)].LastSeen = now - i % 30;
  for (int i = 0; i < 500; ++i) s.sessions["t" + std::to_string(i)] = {"p" + std::to_string(i), {}};
  Metrics m;
  for (const char* route : {"GET /api/status", "POST /api/state", "POST /api/action", "none"}) {
    Metrics::observeRequest(m.route(route), 200, 0.002);
  }
  for (auto _ : state) benchmark::DoNotOptimize(m.render(gaugesOf(s, 10)));
}
BENCHMARK(BM_ScrapeMetrics)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
