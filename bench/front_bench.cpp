// Costs of the HTTP front's per-request work outside the socket layer: strict body decoding,
// the route decision with its security headers, a static file answer, and the rate limiter.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "main/api.h"
#include "main/request_handler.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

Request request(std::string method, std::string target, std::string body = "") {
  Request r;
  r.method = std::move(method);
  r.target = r.path = std::move(target);
  r.body = std::move(body);
  r.peer = "127.0.0.1:5000";
  return r;
}

void BM_DecodeAction(benchmark::State& state) {
  Request r = request("POST", "/api/action",
                      R"({"kind":"build","item":"store","x":1234.5,"z":876.25,"amount":3,"enabled":true})");
  for (auto _ : state) {
    Action a;
    Response err;
    benchmark::DoNotOptimize(decode(r, a, err));
  }
}
BENCHMARK(BM_DecodeAction);

// What the HTTP layer does with a request: route it once, answer on the spot when that needs no
// waiting, else (on the pool there) answer with waiting allowed.
Response serveOnce(const Handler& h, const Request& r) {
  Job job = h.dispatch(r);
  std::optional<Response> answer = job(false);
  return answer ? std::move(*answer) : *job(true);
}

struct Site {
  fs::path root = fs::temp_directory_path() / ("orvane-front-bench-" + std::to_string(::getpid()));
  Site() {
    fs::create_directories(root / "assets");
    std::ofstream(root / "assets/app.js") << std::string(4096, 'a');
    std::ofstream(root / "index.html") << "<p>hi</p>";
  }
  ~Site() { fs::remove_all(root); }
};

void BM_ServeStatus(benchmark::State& state) {
  Server s;
  // The players are counted with the world lock held, on the I/O thread when it is free.
  for (int64_t i = 0; i < state.range(0); ++i) {
    s.world.Players["p" + std::to_string(i)].LastSeen = s.unixNow();
  }
  Handler h(s, "", "");
  Request r = request("GET", "/api/status");
  for (auto _ : state) benchmark::DoNotOptimize(serveOnce(h, r));
}
BENCHMARK(BM_ServeStatus)->Arg(100)->Arg(2000);

void BM_ServeNotFound(benchmark::State& state) {
  Server s;
  Site site;
  Handler h(s, site.root.string(), site.root.string());
  Request r = request("GET", "/no/such/page");
  for (auto _ : state) benchmark::DoNotOptimize(h.serve(r));
}
BENCHMARK(BM_ServeNotFound);

void BM_ServeAsset(benchmark::State& state) {
  Server s;
  Site site;
  Handler h(s, site.root.string(), site.root.string());
  Request r = request("GET", "/assets/app.js");
  for (auto _ : state) benchmark::DoNotOptimize(serveOnce(h, r));
}
BENCHMARK(BM_ServeAsset);

void BM_AllowFullTable(benchmark::State& state) {
  LimiterTable table;
  Time now = WallClock::now();
  for (int i = 0; i < 10000; ++i) table["10.0." + std::to_string(i)] = limiter{now, 1};
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(allow(table, "10.0." + std::to_string(i++ % 10000), 1 << 30,
                                   std::chrono::seconds(60), now));
  }
}
BENCHMARK(BM_AllowFullTable);

}  // namespace

BENCHMARK_MAIN();
