// Duels between players who both switched them on.
#include "actions/actions.h"
#include "world/camp.h"
#include "world/helpers.h"

namespace orvane {

Outcome strikeAction(Server& s, Player& p, int64_t now, const ActionInput& a);

namespace {

bool allies(const Player& a, const Player& b) {
  auto ab = a.Relations.find(b.Login);
  auto ba = b.Relations.find(a.Login);
  return ab != a.Relations.end() && ab->second == "invite" && ba != b.Relations.end() &&
         ba->second == "invite";
}

// A tower shelters its owner near the camp centre.
int64_t damage(const Player& attacker, const Player& target) {
  const bool sheltered = hasBuilding(target, "tower") && distance(target.pos, target.Camp) < 10;
  return 2 * attacker.Level + (sheltered ? 9 : 14);
}

}  // namespace

Outcome strikeAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu) {
  constexpr std::string_view kOutOfReach = "Подойдите к игроку. Дуэли должны быть включены у обоих";
  auto it = s.world.Players.find(a.Other);
  if (it == s.world.Players.end() || &it->second == &p || it->first == p.Login) {
    return {"", std::string(kOutOfReach)};
  }
  Player& target = it->second;
  if (!p.PVP || !target.PVP || !online(target, now) || !(p.Cave == target.Cave) ||
      distance(p.pos, target.pos) > 2.8 || allies(p, target)) {
    return {"", std::string(kOutOfReach)};
  }
  const Steady current = s.steadyNow();
  if (!cooledDown(p.lastHit, current, 1.2)) return {"", "Подождите перед новым ударом"};
  p.lastHit = current;
  target.HP -= damage(p, target);
  target.changed();
  if (target.HP > 0) return {"Попадание.", ""};
  respawn(target, s.now());
  return {"Соперник отступил в лагерь.", ""};
}

}  // namespace orvane
