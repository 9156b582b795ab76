// Caves and the camp's services, and the dispatch of every kind that the expedition rules answer
// before the general action table looks at the kind.
#include <algorithm>
#include <array>
#include <string_view>

#include "expedition/expedition.h"
#include "world/camp.h"
#include "world/helpers.h"
#include "world/rules.h"

namespace orvane {

// The two defence kinds live in defence.cpp.
Outcome alertAction(Server& s, Player& p, int64_t now, const ActionInput& a);
Outcome defendAction(Server& s, Player& p, int64_t now, const ActionInput& a);

namespace {

Outcome refuse(std::string_view text) { return {"", std::string(text)}; }
Outcome done(std::string_view text) { return {std::string(text), ""}; }

// Into the cave whose mouth is at (x, z), or back out of the current one.
Outcome caveAction(Server& s, Player& p, int64_t, const ActionInput& a) REQUIRES(s.mu) {
  if (onSurface(p.Cave)) {
    CaveHit hit = findCave(s.world.Seed, a.pos.X, a.pos.Z);
    if (!hit.found || distance(p.pos, hit.mouth) > 3) return refuse("Подойдите ко входу в пещеру");
    p.Cave = hit.mouth;
    p.pos = {hit.mouth.X, hit.mouth.Z + 1};
    p.moveCredit = 0;
    return done("Вы вошли в пещеру.");
  }
  if (distance(p.pos, offset(p.Cave, 0, 1)) > 3) return refuse("Вернитесь к выходу");
  p.pos = p.Cave;
  p.Cave = Point{};
  p.moveCredit = 0;
  return done("Вы вышли на поверхность.");
}

Outcome cookAction(Server&, Player& p, int64_t, const ActionInput&) {
  if (!nearBuilding(p, "cook", 3.7) || stockOf(p.Stock, "wood") < 1 ||
      stockOf(p.Stock, "food") >= capacity(p) - 4) {
    return refuse("Нужны кухня, дерево и место на складе");
  }
  p.Stock["wood"] -= 1;
  carry(p, "food", 5);
  return done("Приготовлено пять порций еды.");
}

Outcome restAction(Server&, Player& p, int64_t now, const ActionInput&) {
  if (!nearBuilding(p, "fire", 3.7) || stockOf(p.Stock, "food") < 1 || p.HP >= 100 ||
      now < p.LastRest + 12) {
    return refuse("Нужны костёр, одна еда и время на отдых");
  }
  p.Stock["food"] -= 1;
  p.HP = std::min<int64_t>(p.HP + 35, 100);
  p.LastRest = now;
  return done("Отдых у костра восстановил здоровье.");
}

Outcome smeltAction(Server&, Player& p, int64_t, const ActionInput& a) {
  const bool ore = a.Item == "copper" || a.Item == "iron";
  if (!ore || !nearBuilding(p, "forge", 3.7) || stockOf(p.Stock, a.Item) < 2 ||
      stockOf(p.Stock, "wood") < 1 || stockOf(p.Stock, "metal") >= capacity(p)) {
    return refuse("Нужны кузница, две единицы руды, дерево и место на складе");
  }
  p.Stock[a.Item] -= 2;
  p.Stock["wood"] -= 1;
  carry(p, "metal", 1);
  return done("Кузница выплавила слиток.");
}

Outcome recruitAction(Server&, Player& p, int64_t, const ActionInput& a) {
  auto price = recruitCosts().find(a.Item);
  if (price == recruitCosts().end()) return refuse("Неизвестная роль");
  const std::string_view place = a.Item == "worker" ? "tent" : "barracks";
  if (!nearBuilding(p, place, 4)) return refuse("Подойдите к палатке или казарме нужного типа");
  // Every two units need a tent's beds; the squad never outgrows the list of names.
  const int64_t beds =
      std::min<int64_t>(2 * countBuilding(p, "tent") + 2, static_cast<int64_t>(unitNames().size()));
  if (static_cast<int64_t>(p.Units.size()) >= beds) {
    return refuse("Для нового бойца нужна свободная койка в палатке");
  }
  CostTable cost{{"food", 2}, {"coins", price->second}};
  if (a.Item == "soldier") cost["metal"] = 1;
  if (!afford(p.Stock, cost)) return refuse("Не хватает припасов для найма");
  spend(p.Stock, cost);
  p.Units.push_back(makeUnit(static_cast<int>(p.Units.size()), a.Item, p.Camp.X, p.Camp.Z));
  return done("Новый участник присоединился к отряду.");
}

using Rule = Outcome (*)(Server&, Player&, int64_t, const ActionInput&);
struct KindRule {
  std::string_view kind;
  Rule rule;
};

constexpr std::array<KindRule, 7> kRules{{
    {"cave", caveAction},
    {"recruit", recruitAction},
    {"rest", restAction},
    {"cook", cookAction},
    {"smelt", smeltAction},
    {"alert", alertAction},
    {"defend", defendAction},
}};

}  // namespace

bool nearBuilding(const Player& p, std::string_view kind, double radius) {
  if (!onSurface(p.Cave)) return false;
  return std::any_of(p.Buildings.begin(), p.Buildings.end(), [&](const Building& b) {
    return b.Kind == kind && distance(b.pos, p.pos) <= radius;
  });
}

Outcome expeditionAction(Server& s, Player& p, int64_t now, const ActionInput& a, bool& handled) {
  for (const KindRule& r : kRules) {
    if (r.kind == a.Kind) {
      handled = true;
      return r.rule(s, p, now, a);
    }
  }
  handled = false;
  return {};
}

}  // namespace orvane
