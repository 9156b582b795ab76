// Caves and the camp's services: resting, cooking, smelting and recruiting.
#include <algorithm>
#include <string_view>

#include "expedition/expedition.h"
#include "world/camp.h"
#include "world/player_rules.h"
#include "world/rules.h"

namespace orvane {

namespace {

// An Outcome holds the success text first and the refusal text second; these two helpers fill one
// and leave the other empty.
Outcome refuse(std::string_view text) { return {"", std::string(text)}; }
Outcome done(std::string_view text) { return {std::string(text), ""}; }

}  // namespace

// One action both enters and leaves, chosen by whether p.Cave is (0, 0). The requested point
// matters only on entry, where findCave must match it to a mouth within 0.12; leaving ignores it.
Outcome caveAction(Server& s, Player& p, int64_t, const ActionInput& a) {
  if (onSurface(p.Cave)) {
    CaveHit hit = findCave(s.world.Seed, a.pos.X, a.pos.Z);
    if (!hit.found || distance(p.pos, hit.mouth) > 3) return refuse("Подойдите ко входу в пещеру");
    p.Cave = hit.mouth;
    // One unit in from the mouth lies on the entrance passage's floor: a mouth at (100.5, 80.5)
    // puts the player at (100.5, 81.5).
    p.pos = {hit.mouth.X, hit.mouth.Z + 1};
    p.moveCredit = 0;
    return done("Вы вошли в пещеру.");
  }
  if (distance(p.pos, offset(p.Cave, 0, 1)) > 3) return refuse("Вернитесь к выходу");
  // The mouth must be copied before p.Cave is cleared, or the player would land at (0, 0).
  p.pos = p.Cave;
  p.Cave = Point{};
  p.moveCredit = 0;
  return done("Вы вышли на поверхность.");
}

Outcome cookAction(Server&, Player& p, int64_t, const ActionInput&) {
  // The five portions must fit under the store ceiling.
  if (!nearBuilding(p, "cook", kServiceReach) || stockOf(p.Stock, "wood") < kCookWood ||
      stockOf(p.Stock, "food") + kCookFood > capacity(p)) {
    return refuse("Нужны кухня, дерево и место на складе");
  }
  p.Stock["wood"] -= kCookWood;
  // The check above has already compared food plus the batch with the capacity, so the result of
  // carry is not examined.
  carry(p, "food", kCookFood);
  return done("Приготовлено пять порций еды.");
}

Outcome restAction(Server&, Player& p, int64_t now, const ActionInput&) {
  // Refusing at full health keeps food from being spent for nothing.
  if (!nearBuilding(p, "fire", kServiceReach) || stockOf(p.Stock, "food") < kRestFood ||
      p.HP >= kFullHealth || now < p.LastRest + kRestPause) {
    return refuse("Нужны костёр, одна еда и время на отдых");
  }
  p.Stock["food"] -= kRestFood;
  // Healing stops at full health, yet the whole food price is paid even when little is missing.
  p.HP = std::min<int64_t>(p.HP + kRestHealth, kFullHealth);
  p.LastRest = now;
  return done("Отдых у костра восстановил здоровье.");
}

Outcome smeltAction(Server&, Player& p, int64_t, const ActionInput& a) {
  const auto& ores = smeltOres();
  const bool ore = std::find(ores.begin(), ores.end(), a.Item) != ores.end();
  // The ore test comes first, so an item name from the input reaches the stock only if it is in
  // the ore list.
  if (!ore || !nearBuilding(p, "forge", kServiceReach) || stockOf(p.Stock, a.Item) < kSmeltOre ||
      stockOf(p.Stock, "wood") < kSmeltWood ||
      stockOf(p.Stock, "metal") + kSmeltMetal > capacity(p)) {
    return refuse("Нужны кузница, две единицы руды, дерево и место на складе");
  }
  p.Stock[a.Item] -= kSmeltOre;
  p.Stock["wood"] -= kSmeltWood;
  carry(p, "metal", kSmeltMetal);
  return done("Кузница выплавила слиток.");
}

Outcome recruitAction(Server&, Player& p, int64_t, const ActionInput& a) {
  auto price = recruitCosts().find(a.Item);
  if (price == recruitCosts().end()) return refuse("Неизвестная роль");
  if (!nearBuilding(p, recruitPlace(a.Item), kRecruitReach)) {
    return refuse("Подойдите к палатке или казарме нужного типа");
  }
  // Every two units need a tent's beds; the squad never outgrows the list of names.
  const int64_t beds = std::min<int64_t>(kBedsBase + kBedsPerTent * countBuilding(p, "tent"),
                                         static_cast<int64_t>(unitNames().size()));
  // With 6 beds, a squad of 5 may hire once more and a squad of 6 is refused.
  if (static_cast<int64_t>(p.Units.size()) >= beds) {
    return refuse("Для нового бойца нужна свободная койка в палатке");
  }
  const CostTable cost = recruitCost(a.Item, price->second);
  if (!afford(p.Stock, cost)) return refuse("Не хватает припасов для найма");
  spend(p.Stock, cost);
  // The size before the push is the new unit's zero-based index, and the bed limit keeps it below
  // the number of names. The unit starts from the camp's position, not the player's.
  p.Units.push_back(makeUnit(static_cast<int>(p.Units.size()), a.Item, p.Camp.X, p.Camp.Z));
  return done("Новый участник присоединился к отряду.");
}

bool nearBuilding(const Player& p, std::string_view kind, double radius) {
  // Cave positions share the surface's coordinates, so without this test a player underground
  // could use a building overhead.
  if (!onSurface(p.Cave)) return false;
  return std::any_of(p.Buildings.begin(), p.Buildings.end(), [&](const Building& b) {
    return b.Kind == kind && distance(b.pos, p.pos) <= radius;
  });
}

}  // namespace orvane
