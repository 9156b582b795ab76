// The player's own upkeep: eating, and giving the squad's units their jobs.
#include <algorithm>
#include <string_view>

#include "actions/actions.h"
#include "world/player_rules.h"
#include "world/rules.h"

namespace orvane {

Outcome eatAction(Server&, Player& p, int64_t, const ActionInput&) {
  if (stockOf(p.Stock, "food") < kEatFood) return {"", "Нужно две единицы еды"};
  // Full health is refused before the food is taken, so a needless meal costs nothing.
  if (p.HP == kFullHealth) return {"", "У вас полное здоровье"};
  p.Stock["food"] -= kEatFood;
  // Healing stops at kFullHealth and the surplus is lost, though the food price stays the same.
  p.HP = std::min<int64_t>(p.HP + kEatHealth, kFullHealth);
  return {"Здоровье восстановлено.", ""};
}

Outcome jobAction(Server&, Player& p, int64_t now, const ActionInput& a) {
  if (a.Index < 0 || a.Index >= static_cast<int64_t>(p.Units.size())) {
    return {"", "Неизвестный участник отряда"};
  }
  Unit& u = p.Units[static_cast<size_t>(a.Index)];
  // A unit still carrying goods keeps its job until the cargo is delivered, so a change cannot
  // interrupt the haul.
  if (!u.Cargo.empty()) return {"", "Сначала поселенцу нужно отнести груз на склад"};
  if (a.Job == "cook" && !hasBuilding(p, "cook")) return {"", "Сначала постройте кухню"};
  // Any role other than "worker" gets the defender list.
  const auto& jobs = u.Role == "worker" ? workerJobs() : defenderJobs();
  const bool allowed = std::find(jobs.begin(), jobs.end(), a.Job) != jobs.end();
  if (!allowed) return {"", "Это задание недоступно для роли"};
  u.Job = a.Job;
  u.Task = "rest";
  // The key belongs to the resource point chosen for the old job, so the new one starts without
  // it.
  u.WorkKey.clear();
  u.Next = now;
  return {"Задание назначено.", ""};
}

}  // namespace orvane
