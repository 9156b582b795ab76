// Working a resource by hand: trees, stones, berries and caches on the ground, ore veins in
// caves. Each request is one hit; the last hit pays out and marks the resource as taken.
#include <cmath>
#include <string>

#include "expedition/expedition.h"
#include "world/player_rules.h"

namespace orvane {

namespace {

struct Target {
  std::string kind;
  Point at;
  std::string key;
};

struct KindYield {
  std::string_view kind;
  int64_t hits;
  std::string_view notice;
};

// Hits needed and the last hit's notice; any kind not listed is picked like berries.
constexpr KindYield kYields[] = {
    {"wood", 3, "Дерево повалено. Древесина в рюкзаке."},
    {"stone", 2, "Камень добыт."},
    {"iron", 3, "Руда добыта."},
    {"copper", 3, "Руда добыта."},
    {"cache", 1, "Тайник открыт. В нём монеты и еда."},
};
constexpr KindYield kBerries{"food", 1, "Ягоды собраны."};

const KindYield& yieldOf(std::string_view kind) {
  for (const KindYield& y : kYields) {
    if (y.kind == kind) return y;
  }
  return kBerries;
}

}  // namespace

std::string progressText(std::string_view kind, int64_t hits) {
  if (kind == "wood") {
    return hits == 1 ? "Кора надрублена. Ещё два удара." : "Дерево трещит. Остался один удар.";
  }
  if (kind == "iron" || kind == "copper") {
    return hits == 1 ? "В жиле появилась трещина." : "Жила почти расколота.";
  }
  return "Камень пошёл трещинами.";
}

Outcome harvest(Server& s, Player& p, int64_t now, const ActionInput& a) {
  const int64_t seed = s.world.Seed;
  const double x = a.pos.X, z = a.pos.Z;
  if (!validPoint(x, z)) return {"", "Место вне мира"};

  Target t;
  if (!onSurface(p.Cave)) {
    if (a.Index < 0 || a.Index >= kOreSpots) return {"", "Такая жила не найдена"};
    const int index = static_cast<int>(a.Index);
    Ore ore = oreAt(index, seed, p.Cave.X, p.Cave.Z);
    t = {std::move(ore.kind), ore.at, oreKey(index, p.Cave.X, p.Cave.Z)};
  } else {
    const auto cx = static_cast<int64_t>(std::trunc(x / 5));
    const auto cz = static_cast<int64_t>(std::trunc(z / 5));
    Resource r = resource(cx, cz, seed);
    t = {std::string(r.kind), r.at, resourceKey(cx, cz)};
    if (riverGap(seed, t.at.X, t.at.Z) < 3.35) return {"", "Здесь нет доступного ресурса"};
  }

  if (distance(t.at, a.pos) > 0.16 || distance(t.at, p.pos) > 2.95 ||
      !canTravel(seed, p.pos.X, p.pos.Z, t.at.X, t.at.Z, p.Cave.X, p.Cave.Z)) {
    return {"", "Подойдите к ресурсу ближе"};
  }
  if (!s.available(t.key, now)) return {"", "Этот ресурс уже добыт"};
  const KindYield& y = yieldOf(t.kind);

  const Steady current = s.steadyNow();
  if (!cooledDown(p.lastHarvest, current, kHarvestPause)) {
    return {"", "Подождите до следующего удара"};
  }
  p.lastHarvest = current;
  if (t.key != p.hitKey) {
    p.hitKey = t.key;
    p.hits = 0;
  }
  p.hits += 1;
  if (p.hits < y.hits) return {progressText(t.kind, p.hits), ""};

  // A last hit without room keeps its count, so the next hit after the cool-down pays again.
  if (t.kind == "cache") {
    const int64_t cap = capacity(p);
    if (cap < stockOf(p.Stock, "coins") + 7 || cap < stockOf(p.Stock, "food") + 3) {
      return {"", "На складе нет места"};
    }
    carry(p, "coins", 7);
    carry(p, "food", 3);
  } else {
    const int64_t amount = 3 + s.random(3);
    if (!carry(p, t.kind, amount)) return {"", "На складе нет места"};
  }
  p.hits = 0;
  s.exhaust(t.key, t.kind, now);
  return {std::string(y.notice), ""};
}

}  // namespace orvane
