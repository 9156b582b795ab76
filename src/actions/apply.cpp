// The dispatcher of player actions and the small kinds that need no place: eating, jobs, the
// duel switch and alliances.
#include <algorithm>
#include <array>
#include <string_view>

#include "actions/actions.h"
#include "world/helpers.h"
#include "world/rules.h"

namespace orvane {

// The larger kinds, each in its own file of this library.
Outcome buildAction(Server& s, Player& p, int64_t now, const ActionInput& a);     // building.cpp
Outcome removeAction(Server& s, Player& p, int64_t now, const ActionInput& a);    // building.cpp
Outcome upgradeAction(Server& s, Player& p, int64_t now, const ActionInput& a);   // building.cpp
Outcome frontierAction(Server& s, Player& p, int64_t now, const ActionInput& a);  // trade.cpp
Outcome offerAction(Server& s, Player& p, int64_t now, const ActionInput& a);     // trade.cpp
Outcome acceptAction(Server& s, Player& p, int64_t now, const ActionInput& a);    // trade.cpp
Outcome cancelAction(Server& s, Player& p, int64_t now, const ActionInput& a);    // trade.cpp
Outcome strikeAction(Server& s, Player& p, int64_t now, const ActionInput& a);    // duel.cpp

namespace {

// Both refusals come before any change, so a failed meal costs nothing. An Outcome holds the
// notice first and the refusal second, and one of the two stays empty.
Outcome eatAction(Server&, Player& p, int64_t, const ActionInput&) {
  if (stockOf(p.Stock, "food") < 2) return {"", "Нужно две единицы еды"};
  if (p.HP == 100) return {"", "У вас полное здоровье"};
  p.Stock["food"] -= 2;
  // Health is capped at 100 while the price stays two food: at 90 the sum is 115, so the player
  // gains only 10.
  p.HP = std::min<int64_t>(p.HP + 25, 100);
  return {"Здоровье восстановлено.", ""};
}

bool oneOf(std::string_view v, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

Outcome jobAction(Server&, Player& p, int64_t now, const ActionInput& a) {
  // The signed index is checked at both ends before the cast to size_t, so a negative one cannot
  // turn into a huge position; an empty squad refuses every index.
  if (a.Index < 0 || a.Index >= static_cast<int64_t>(p.Units.size())) {
    return {"", "Неизвестный участник отряда"};
  }
  Unit& u = p.Units[static_cast<size_t>(a.Index)];
  if (!u.Cargo.empty()) return {"", "Сначала поселенцу нужно отнести груз на склад"};
  // This runs before the role test, so a guard asked to cook without a kitchen hears about the
  // kitchen, and with one is refused for its role.
  if (a.Job == "cook" && !hasBuilding(p, "cook")) return {"", "Сначала постройте кухню"};
  // Any role other than "worker" falls into the second list.
  const bool allowed = u.Role == "worker"
                           ? jobResources().count(a.Job) > 0 || oneOf(a.Job, {"idle", "cook"})
                           : oneOf(a.Job, {"idle", "patrol", "escort"});
  if (!allowed) return {"", "Это задание недоступно для роли"};
  u.Job = a.Job;
  // The old task and work key belong to the previous job; clearing them and setting Next to now
  // lets the unit start afresh without waiting out its old timer.
  u.Task = "rest";
  u.WorkKey.clear();
  u.Next = now;
  return {"Задание назначено.", ""};
}

Outcome pvpAction(Server&, Player& p, int64_t, const ActionInput& a) {
  p.PVP = a.Enabled;
  return {a.Enabled ? "Дуэли включены." : "Дуэли отключены.", ""};
}

Outcome allyAction(Server& s, Player& p, int64_t, const ActionInput& a) REQUIRES(s.mu) {
  auto other = s.world.Players.find(a.Other);
  // The end() test must precede every use of other. Distance runs from the player's own position
  // to the other's camp; exactly 42 still passes, and withdrawing needs the same closeness.
  if (!onSurface(p.Cave) || other == s.world.Players.end() || &other->second == &p ||
      other->first == p.Login || other->second.Banned || distance(other->second.Camp, p.pos) > 42) {
    return {"", "Подойдите к лагерю"};
  }
  if (a.Enabled) {
    // Only this player's side is written; repeating an invitation or withdrawing an absent one
    // changes nothing and still succeeds.
    p.Relations.insert_or_assign(a.Other, "invite");
  } else {
    p.Relations.erase(a.Other);
  }
  return {"Отношения обновлены.", ""};
}

Outcome gatherAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu) {
  return harvest(s, p, now, a);
}

using Rule = Outcome (*)(Server&, Player&, int64_t, const ActionInput&);
struct KindRule {
  std::string_view kind;
  Rule rule;
};

// One row per kind, matched exactly (case-sensitive).
constexpr std::array<KindRule, 13> kRules{{
    {"gather", gatherAction},
    {"build", buildAction},
    {"remove", removeAction},
    {"job", jobAction},
    {"eat", eatAction},
    {"upgrade", upgradeAction},
    {"frontier", frontierAction},
    {"offer", offerAction},
    {"accept", acceptAction},
    {"cancel", cancelAction},
    {"pvp", pvpAction},
    {"ally", allyAction},
    {"strike", strikeAction},
}};

}  // namespace

Outcome apply(Server& s, Player& p, int64_t now, const ActionInput& a) {
  bool handled = false;
  // The expedition rules go first: once they set handled, their outcome is final, even a refusal,
  // and the table is not searched.
  Outcome out = expeditionAction(s, p, now, a, handled);
  if (handled) return out;
  for (const KindRule& r : kRules) {
    if (r.kind == a.Kind) return r.rule(s, p, now, a);
  }
  return {"", "Неизвестное действие"};
}

}  // namespace orvane
