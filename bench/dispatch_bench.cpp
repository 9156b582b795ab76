// Cost of finding an action's rule: `apply` for kinds early, midway and last in the order the
// dispatcher tries them, and for a kind it does not know (which tries every row), each with a
// rule that refuses at once or changes one flag, so the lookup is most of what is measured.
#include <benchmark/benchmark.h>

#include <string>

#include "actions/actions.h"

using namespace orvane;

namespace {

struct BenchWorld {
  Server s;
  Player* p = nullptr;

  BenchWorld() {
    Player one;
    one.Login = one.Display = "mira";
    one.HP = 100;
    one.pos = one.Camp = {1250.5, 1250.5};
    p = &s.world.Players.insert_or_assign("mira", std::move(one)).first->second;
  }
};

void run(benchmark::State& state, const char* kind) {
  BenchWorld w;
  Action a;
  a.Kind = kind;
  a.Other = "nobody";
  for (auto _ : state) {
    Outcome out = apply(w.s, *w.p, 1'700'000'000, a);
    benchmark::DoNotOptimize(out);
  }
}

// "recruit" of an unknown role, "eat" on an empty stock, "pvp" off, "strike" at no one: each
// answers without touching the terrain.
BENCHMARK_CAPTURE(run, recruit_second, "recruit");
BENCHMARK_CAPTURE(run, eat_midway, "eat");
BENCHMARK_CAPTURE(run, pvp_late, "pvp");
BENCHMARK_CAPTURE(run, strike_last, "strike");
BENCHMARK_CAPTURE(run, unknown_kind, "dance");

}  // namespace

BENCHMARK_MAIN();
