// Cost of meeting other players at 2000 accounts: the player directory (GET /api/players), the
// chat's cursor read with nothing new (what every client asks every few seconds), a read from the
// start with both channels full (500 messages each), a post, and the chat file's encoding that
// the save writer adds under the world lock when the chat changed. The yardstick is the news
// route, the per-player read the client already asks beside its polls.
//
//   build/social_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <string>

#include "main/endpoints.h"

using namespace orvane;

namespace {

constexpr int kAccounts = 2000;
constexpr int64_t kStart = 1'700'000'000;

struct BenchWorld {
  Server s;
  Time clock = WallClock::from_time_t(kStart);
  Player* reader = nullptr;

  BenchWorld() {
    s.world.Seed = 424242;
    s.now = [this] { return clock; };
    for (int n = 0; n < kAccounts; ++n) {
      char login[16];
      std::snprintf(login, sizeof login, "player%04d", n);
      Player p;
      p.Login = login;
      p.Display = "Игрок " + std::to_string(n);
      p.Level = 1 + n % 5;
      p.Camp = {50.5 + (n % 45) * 53.25, 50.5 + (n / 45) * 53.75};
      p.pos = p.Camp;
      p.LastSeen = n % 10 == 0 ? kStart : kStart - 1000;  // a tenth online
      // A few alliances and invitations each, as in a grown world.
      for (int r = 1; r <= 3; ++r) {
        char other[16];
        std::snprintf(other, sizeof other, "player%04d", (n + r * 97) % kAccounts);
        p.Relations[other] = "invite";
      }
      s.world.Players.emplace(login, std::move(p));
    }
    reader = &s.world.Players.at("player0000");
    s.sessions["bench"] = {"player0000", clock + std::chrono::hours(1000)};
    // Both channels full: 500 messages each of 60 to 120 characters.
    for (int i = 0; i < 1000; ++i) {
      char from[16];
      std::snprintf(from, sizeof from, "player%04d", (i * 37) % kAccounts);
      s.chat.post(ChatMessage{0, kStart - 1000 + i, i % 2 ? "alliance" : "world", from, "Игрок",
                              std::string(60 + i % 60, 'x')});
    }
  }
  Request get(const std::string& target) {
    Request r;
    r.method = "GET";
    r.target = target;
    r.path = target.substr(0, target.find('?'));
    r.headers = {{"Authorization", "Bearer bench"}};
    return r;
  }
  // Reads stay under the read allowance of 220 a minute.
  void tick() {
    clock += std::chrono::milliseconds(300);
    s.readLimits.clear();
    s.gameLimits.clear();
  }
};

BenchWorld& world() {
  static auto* w = new BenchWorld();
  return *w;
}

void readRoute(benchmark::State& st, Endpoint endpoint, const std::string& target) {
  BenchWorld& w = world();
  const Request req = w.get(target);
  size_t bytes = 0;
  for (auto _ : st) {
    w.tick();
    Response r = call(w.s, endpoint, req);
    if (r.status != 200) st.SkipWithError(r.body.c_str());
    bytes = r.body.size();
    benchmark::DoNotOptimize(r);
  }
  st.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_NewsYardstick(benchmark::State& st) { readRoute(st, news, "/api/news"); }
void BM_Directory(benchmark::State& st) { readRoute(st, directory, "/api/players"); }
void BM_ChatNothingNew(benchmark::State& st) {
  readRoute(st, chatRead, "/api/chat?since=" + std::to_string(world().s.chat.revision()));
}
void BM_ChatFromStart(benchmark::State& st) { readRoute(st, chatRead, "/api/chat"); }

void BM_ChatPost(benchmark::State& st) {
  BenchWorld& w = world();
  Request req = w.get("/api/chat");
  req.method = "POST";
  req.body = R"({"channel":"world","text":"Идём к реке, кто с нами? Встречаемся у моста на закате."})";
  for (auto _ : st) {
    w.clock += std::chrono::seconds(2);  // within the pace
    w.s.gameLimits.clear();
    Response r = call(w.s, chatPost, req);
    if (r.status != 200) st.SkipWithError(r.body.c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_ChatFileEncode(benchmark::State& st) {
  BenchWorld& w = world();
  size_t bytes = 0;
  for (auto _ : st) {
    Lock lock(w.s.mu);
    std::string out = w.s.chat.encode(kStart);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  st.counters["file_bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_NewsYardstick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Directory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatNothingNew)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatFromStart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatPost)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatFileEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
