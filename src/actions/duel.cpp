// Duels between players who both switched them on, and the alliances that keep two players from
// striking each other.
#include "actions/actions.h"
#include "world/camp.h"
#include "world/player_rules.h"
#include "world/rules.h"
#include "world/tell.h"

namespace orvane {

namespace {

// Both players must hold an "invite" for each other; a one-sided invite protects nobody. Lookups
// use find, so asking adds no entry.
bool allies(const Player& a, const Player& b) {
  auto ab = a.Relations.find(b.Login);
  auto ba = b.Relations.find(a.Login);
  return ab != a.Relations.end() && ab->second == "invite" && ba != b.Relations.end() &&
         ba->second == "invite";
}

// A tower shelters its owner near the camp centre.
int64_t damage(const Player& attacker, const Player& target) {
  // The cover depends on where the target stands, not the attacker. A level 3 attacker deals 2 * 3
  // + 14 = 20 normally and 6 + 9 = 15 to a sheltered target; at exactly 10 from the camp the cover
  // is gone.
  const bool sheltered = hasBuilding(target, "tower") && distance(target.pos, target.Camp) < 10;
  return 2 * attacker.Level + (sheltered ? 9 : 14);
}

}  // namespace

Outcome pvpAction(Server&, Player& p, int64_t, const ActionInput& a) {
  p.PVP = a.Enabled;
  return {a.Enabled ? "Дуэли включены." : "Дуэли отключены.", ""};
}

Outcome allyAction(Server& s, Player& p, int64_t now, const ActionInput& a) {
  auto other = s.world.Players.find(a.Other);
  // The reach is measured to the other player's camp, so that player may be elsewhere.
  if (!onSurface(p.Cave) || other == s.world.Players.end() || &other->second == &p ||
      other->first == p.Login || other->second.Banned ||
      distance(other->second.Camp, p.pos) > kAllyReach) {
    return {"", "Подойдите к лагерю"};
  }
  auto mine = p.Relations.find(a.Other);
  // A copy is needed: the assignment or erase below would change or destroy the string that
  // tellRelation has to compare with.
  const std::string before = mine == p.Relations.end() ? "" : mine->second;
  if (a.Enabled) {
    p.Relations.insert_or_assign(a.Other, "invite");
  } else {
    // This drops just this player's side, which is enough to end the alliance in allies. Erasing a
    // missing entry does nothing.
    p.Relations.erase(a.Other);
  }
  tellRelation(s, p, other->second, before, now);
  return {"Отношения обновлены.", ""};
}

Outcome strikeAction(Server& s, Player& p, int64_t now, const ActionInput& a) {
  constexpr std::string_view kOutOfReach = "Подойдите к игроку. Дуэли должны быть включены у обоих";
  auto it = s.world.Players.find(a.Other);
  if (it == s.world.Players.end() || &it->second == &p || it->first == p.Login) {
    return {"", std::string(kOutOfReach)};
  }
  Player& target = it->second;
  // These tests precede the cool-down, so a strike refused here does not use it up. Two players in
  // a cave must share the same one.
  if (!p.PVP || !target.PVP || !online(target, now) || !(p.Cave == target.Cave) ||
      distance(p.pos, target.pos) > kHitReach || allies(p, target)) {
    return {"", std::string(kOutOfReach)};
  }
  const Steady current = s.steadyNow();
  if (!cooledDown(p.lastHit, current, kStrikePause)) return {"", "Подождите перед новым ударом"};
  // defendAction stamps the same field, so a hit on an invader also delays the next duel strike.
  p.lastHit = current;
  target.HP -= damage(p, target);
  // Marked before the health test, so a surviving target is flagged as well as a beaten one.
  target.changed();
  if (target.HP > 0) return {"Попадание.", ""};
  respawn(target, s.now());
  // Refiling follows respawn so that s.nearby works from the state respawn leaves behind.
  s.nearby.refile(target);
  tellDuel(s, p, target, now);
  return {"Соперник отступил в лагерь.", ""};
}

}  // namespace orvane
