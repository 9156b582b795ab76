// Cost of one poll in-process: a world of 2000 accounts of which 200 are online and within sight
// of each other, every camp with a full squad of 12 units (BM_PollCrowd: the same with all 2000
// online on one spiral, where the viewer at its centre sees about 250 players). Measures the
// whole state endpoint (decode, session lookup, movement, brain, snapshot, JSON) and its two big
// parts on their own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "expedition/expedition.h"
#include "main/answer_buffers.h"
#include "main/endpoints.h"
#include "world/camp.h"

using namespace orvane;

namespace {

constexpr int kAccounts = 2000;
constexpr int kOnline = 200;  // the usual crowd
constexpr int64_t kSeed = 424242;
constexpr int64_t kStart = 1'700'000'000;

// A dry stretch of camp ground, far from rivers, for the crowded cluster.
Point clusterCentre() {
  for (double x = 300.5; x < 2200; x += 13.25) {
    for (double z = 300.5; z < 2200; z += 7.75) {
      if (campGround(kSeed, x, z) && riverGap(kSeed, x, z) > 40) return {x, z};
    }
  }
  return {1250, 1250};
}

Player makePlayer(const std::string& login, Point camp, Point at) {
  static const char* roles[] = {"worker", "worker", "worker", "guard", "soldier", "worker"};
  static const char* jobs[] = {"gather", "mine", "forage", "patrol", "escort", "cook"};
  Player p;
  p.Login = login;
  p.Display = login;
  p.HP = 100;
  p.Level = 3;
  p.pos = at;
  p.Camp = camp;
  p.Stock = {{"wood", 60}, {"stone", 40}, {"food", 80}, {"coins", 30}};
  p.Buildings = {{"fire", {camp.X + 2, camp.Z}}, {"store", {camp.X - 3, camp.Z}},
                 {"cook", {camp.X, camp.Z + 3}}, {"tower", {camp.X + 3, camp.Z + 3}}};
  for (int i = 0; i < 12; ++i) {
    Unit u = makeUnit(i, roles[i % 6], camp.X, camp.Z);
    u.Job = jobs[i % 6];
    p.Units.push_back(u);
  }
  p.NextDefense = kStart + 1'000'000;  // no raids: keep the figures steady
  return p;
}

struct BenchWorld {
  Server s;
  Time clock = WallClock::from_time_t(kStart);
  Player* viewer = nullptr;
  Request req;

  explicit BenchWorld(int online = kOnline) {
    s.world.Seed = kSeed;
    s.now = [this] { return clock; };
    const Point c = clusterCentre();
    for (int n = 0; n < kAccounts; ++n) {
      char login[16];
      std::snprintf(login, sizeof login, "player%04d", n);
      Point camp, at;
      if (n < online) {
        // The crowd: camps on a tight spiral, players standing among them.
        double a = n * 2.399, r = 3 + std::sqrt(n) * 2.2;
        camp = {c.X + r * std::cos(a), c.Z + r * std::sin(a)};
        at = {c.X + 0.8 * r * std::cos(a + 0.5), c.Z + 0.8 * r * std::sin(a + 0.5)};
      } else {
        camp = {50.5 + (n % 45) * 53.0, 50.5 + (n / 45) * 53.0};
        at = camp;
      }
      Player p = makePlayer(login, camp, at);
      // The crowd stays online for the whole run although only the viewer polls.
      p.LastSeen = n < online ? kStart + 1'000'000'000 : kStart - 1000;
      s.world.Players.emplace(login, std::move(p));
    }
    viewer = &s.world.Players.at("player0000");
    s.sessions["bench"] = {"player0000", clock + std::chrono::hours(1000)};
    for (int n = 0; n < online; ++n) {
      char login[16];
      std::snprintf(login, sizeof login, "player%04d", n);
      s.sessions["bench" + std::to_string(n)] = {login, clock + std::chrono::hours(1000)};
    }
    req.method = "POST";
    req.target = req.path = "/api/state";
    req.headers = {{"Authorization", "Bearer bench"}};
    req.body = "{}";
  }
  // Polls come 0.3 s apart: every poll runs a brain step and stays under the request limit.
  void tick() { clock += std::chrono::milliseconds(300); }
};

BenchWorld& world() {
  static auto* w = new BenchWorld();
  return *w;
}

void BM_Poll(benchmark::State& st) {
  BenchWorld& w = world();
  size_t bytes = 0;
  for (auto _ : st) {
    w.tick();
    Response r = call(w.s, state, w.req);
    bytes = r.body.size();
    benchmark::DoNotOptimize(r);
    answer_buffers::giveBack(r.body);  // as a connection does once the answer is sent
  }
  st.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_PollCrowd(benchmark::State& st) {
  static auto* w = new BenchWorld(kAccounts);
  size_t bytes = 0;
  for (auto _ : st) {
    w->tick();
    Response r = call(w->s, state, w->req);
    bytes = r.body.size();
    benchmark::DoNotOptimize(r);
    answer_buffers::giveBack(r.body);  // as a connection does once the answer is sent
  }
  st.counters["answer_bytes"] = static_cast<double>(bytes);
}

// The crowd as the server sees it: every online player polls in turn, 0.3 s apart each, so that
// a poll meets the others' data where the last 2000 polls left it rather than hot in the cache.
void BM_PollCrowdEach(benchmark::State& st) {
  // A world of its own for every run, and a fixed number of polls: the squads' moves and so the
  // answers then follow the same course in every run.
  BenchWorld w(kAccounts);
  std::vector<Request> reqs;
  for (int n = 0; n < kAccounts; ++n) {
    Request r = w.req;
    r.headers = {{"Authorization", "Bearer bench" + std::to_string(n)}};
    reqs.push_back(std::move(r));
  }
  size_t next = 0;
  auto poll = [&] {
    w.clock += std::chrono::microseconds(300'000 / kAccounts);
    Response r = call(w.s, state, reqs[next]);
    next = (next + 1) % reqs.size();
    return r;
  };
  for (int n = 0; n < kAccounts; ++n) poll();  // everyone online, every entry written once
  size_t bytes = 0;
  for (auto _ : st) {
    Response r = poll();
    bytes += r.body.size();
    benchmark::DoNotOptimize(r);
    answer_buffers::giveBack(r.body);  // as a connection does once the answer is sent
  }
  st.counters["answer_bytes"] = static_cast<double>(bytes) / static_cast<double>(st.iterations());
}

void BM_Snapshot(benchmark::State& st) {
  BenchWorld& w = world();
  size_t bytes = 0;
  for (auto _ : st) {
    Response r = sendState(w.s, *w.viewer, "");
    bytes = r.body.size();
    benchmark::DoNotOptimize(r);
    answer_buffers::giveBack(r.body);  // as a connection does once the answer is sent
  }
  st.counters["answer_bytes"] = static_cast<double>(bytes);
}

// The same snapshot in an old world: 60000 felled trees and 5000 regrowing points all over the map,
// a few hundred of them around the viewer.
void BM_SnapshotOldWorld(benchmark::State& st) {
  BenchWorld& w = world();
  World& wd = w.s.world;
  const int64_t now = unixSeconds(w.clock);
  uint64_t h = 88172645463325252ull;
  auto next = [&h] {
    h ^= h << 13;
    h ^= h >> 7;
    h ^= h << 17;
    return h;
  };
  const int64_t vx = static_cast<int64_t>(w.viewer->pos.X / 5);
  const int64_t vz = static_cast<int64_t>(w.viewer->pos.Z / 5);
  for (int n = 0; n < 60000; ++n) {
    const bool near = n % 200 == 0;
    int64_t i = near ? vx - 9 + static_cast<int64_t>(next() % 19) : static_cast<int64_t>(next() % 500);
    int64_t j = near ? vz - 9 + static_cast<int64_t>(next() % 19) : static_cast<int64_t>(next() % 500);
    wd.Felled[resourceKey(i, j)] = true;
    if (n % 12 == 0) wd.Harvested[resourceKey(j, i)] = now + 40;
  }
  size_t bytes = 0;
  for (auto _ : st) {
    Response r = sendState(w.s, *w.viewer, "");
    bytes = r.body.size();
    benchmark::DoNotOptimize(r);
    answer_buffers::giveBack(r.body);  // as a connection does once the answer is sent
  }
  st.counters["answer_bytes"] = static_cast<double>(bytes);
  wd.Felled.clear();
  wd.Harvested.clear();
}

// One read of GET /api/news beside the poll in the same world: every relation entry of the 2000
// accounts is looked at; the viewer has 3 relations and, with `since` 0, a full feed of events.
void BM_News(benchmark::State& st) {
  BenchWorld& w = world();
  for (const char* other : {"player0001", "player0002", "player1500"}) {
    w.s.world.Players.at(other).Relations["player0000"] = "invite";
  }
  for (size_t i = 0; i < NewsFeed::kPerPlayer; ++i) {
    NewsEvent e;
    e.kind = "gift";
    e.item = "wood";
    e.amount = 5;
    w.s.news.tell("player0000", e);
  }
  Request req = w.req;
  req.method = "GET";
  req.path = "/api/news";
  req.target = st.range(0) == 0 ? "/api/news"
                                : "/api/news?since=" + w.s.news.instance() + ":" +
                                      std::to_string(w.s.news.last());
  size_t bytes = 0;
  for (auto _ : st) {
    w.tick();
    Response r = call(w.s, news, req);
    bytes = r.body.size();
    benchmark::DoNotOptimize(r);
    answer_buffers::giveBack(r.body);  // as a connection does once the answer is sent
  }
  st.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_Brain(benchmark::State& st) {
  BenchWorld& w = world();
  for (auto _ : st) {
    w.tick();
    benchmark::DoNotOptimize(brain(w.s, *w.viewer, w.clock));
  }
}

}  // namespace

BENCHMARK(BM_Poll);
BENCHMARK(BM_PollCrowd);
BENCHMARK(BM_PollCrowdEach)->Iterations(3 * kAccounts);
BENCHMARK(BM_Snapshot);
BENCHMARK(BM_SnapshotOldWorld);
BENCHMARK(BM_Brain);
BENCHMARK(BM_News)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
