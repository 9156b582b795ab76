// The player's own fight against the camp's invader: raising the alert at a tower and striking
// the invader by hand.
#include <chrono>

#include "expedition/expedition.h"
#include "world/player_rules.h"
#include "world/rules.h"

namespace orvane {

// True when at least `seconds` have passed since `last` on the steady clock; a zero instant
// (never hit) always passes.
bool cooledDown(Steady last, Steady current, double seconds) {
  if (last == Steady{}) return true;
  return std::chrono::duration<double>(current - last).count() >= seconds;
}

Outcome alertAction(Server& s, Player& p, int64_t now, const ActionInput&) REQUIRES(s.mu) {
  if (!nearBuilding(p, "tower", kAlertReach)) return {"", "Подойдите к вышке"};
  if (p.Enemy || now < p.NextDefense) {
    return {"", "Охрана уже на посту, тревога скоро станет доступна"};
  }
  sendInvader(s, p, now);
  return {"Вышка засекла лазутчика. Готовьтесь защищать лагерь.", ""};
}

Outcome defendAction(Server& s, Player& p, int64_t now, const ActionInput&) {
  if (!onSurface(p.Cave) || !p.Enemy || distance(p.pos, p.Enemy->pos) > kHitReach) {
    return {"", "Подойдите к лазутчику"};
  }
  const Steady current = s.steadyNow();
  if (!cooledDown(p.lastHit, current, kDefendPause)) return {"", "Дождитесь следующего удара"};
  p.lastHit = current;
  p.Enemy->HP -= 21;
  if (p.Enemy->HP > 0) return {"Попадание.", ""};
  rewardDefense(p, now);
  return {"Лагерь защищён. Отряд получил три монеты.", ""};
}

}  // namespace orvane
