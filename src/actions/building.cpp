// Shaping the camp: placing buildings from their blueprints, taking them down for half their
// cost, and raising the camp level.
#include <algorithm>

#include "actions/actions.h"
#include "world/player_rules.h"
#include "world/rules.h"

namespace orvane {

// The reach is measured from the player, while the camp limits form a ring around its centre, so a
// spot right beside the centre is refused too. Both limits are inclusive, and a spot exactly
// kBuildingSpacing from another building passes. Rivers are left to buildAction, which has the
// world seed.
bool allowedToBuild(const Player& p, double x, double z) {
  if (!onSurface(p.Cave) || !validPoint(x, z)) return false;
  const Point at{x, z};
  if (distance(at, p.pos) > kBuildReach) return false;
  const double fromCamp = distance(at, p.Camp);
  if (fromCamp > kCampOuter || fromCamp < kCampInner) return false;
  return std::none_of(p.Buildings.begin(), p.Buildings.end(),
                      [&](const Building& b) { return distance(at, b.pos) < kBuildingSpacing; });
}

Outcome buildAction(Server& s, Player& p, int64_t, const ActionInput& a) REQUIRES(s.mu) {
  auto blueprint = blueprints().find(a.Item);
  if (blueprint == blueprints().end() || p.Buildings.size() >= kMaxBuildings) {
    return {"", "Достигнут лимит построек или неизвестный чертёж"};
  }
  if (!allowedToBuild(p, a.pos.X, a.pos.Z) ||
      riverGap(s.world.Seed, a.pos.X, a.pos.Z) < kBuildRiverGap) {
    return {"", "Освободите место в пределах лагеря и подойдите ближе"};
  }
  // Payment is all or nothing: the whole cost is checked before spend touches the stock.
  if (!afford(p.Stock, blueprint->second)) return {"", "Не хватает ресурсов"};
  spend(p.Stock, blueprint->second);
  p.Buildings.push_back({a.Item, a.pos});
  return {"Постройка готова.", ""};
}

Outcome removeAction(Server&, Player& p, int64_t, const ActionInput& a) {
  // The order matters: both index bounds are settled before the subscript in the distance test.
  // The size is cast to signed so that a negative index compares correctly.
  if (!onSurface(p.Cave) || a.Index < 0 || a.Index >= static_cast<int64_t>(p.Buildings.size()) ||
      distance(p.Buildings[static_cast<size_t>(a.Index)].pos, p.pos) > kRemoveReach) {
    return {"", "Подойдите к постройке"};
  }
  const auto at = p.Buildings.begin() + a.Index;
  // Without this tent the camp keeps the beds of one tent fewer; the squad must still fit.
  const int64_t bedsAfter = kBedsBase + kBedsPerTent * (countBuilding(p, "tent") - 1);
  if (at->Kind == "tent" && static_cast<int64_t>(p.Units.size()) > bedsAfter) {
    return {"", "В палатке живёт отряд"};
  }
  auto blueprint = blueprints().find(at->Kind);
  if (blueprint != blueprints().end()) {
    // Integer division rounds each item down separately: with a divisor of 2, a cost of 5 gives
    // back 2 and a cost of 1 gives back nothing. A kind without a blueprint is still removed, with
    // no refund.
    for (const auto& [item, amount] : blueprint->second) {
      add(p.Stock, item, amount / kRefundDivisor);
    }
  }
  // Erasing comes last because `at` is read above and is invalid afterwards. Later buildings move
  // down one index.
  p.Buildings.erase(at);
  return {"Место освобождено. Половина ресурсов возвращена.", ""};
}

Outcome upgradeAction(Server&, Player& p, int64_t, const ActionInput&) {
  if (p.Level >= kMaxLevel) return {"", "Достигнут максимальный уровень"};
  if (!onSurface(p.Cave) || !hasBuilding(p, "tent") || distance(p.pos, p.Camp) > kUpgradeReach) {
    return {"", "Для улучшения нужна палатка. Вернитесь в лагерь"};
  }
  const int64_t level = p.Level;
  CostTable cost = upgradeCostPerLevel();
  // The table is a local copy, so scaling it leaves the shared prices alone. An entry of 10 costs
  // 30 when going from level 3 to 4.
  for (auto& [item, amount] : cost) amount *= level;
  if (!afford(p.Stock, cost)) return {"", "Не хватает ресурсов"};
  spend(p.Stock, cost);
  p.Level = level + 1;
  return {"Лагерь вырос! Ваш отряд сильнее в вылазках.", ""};
}

}  // namespace orvane
