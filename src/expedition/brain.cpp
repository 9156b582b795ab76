// The camp brain: one simulation step of a player's camp, run from the player's own polls.
#include <algorithm>
#include <cmath>
#include <limits>

#include "expedition/expedition.h"
#include "world/player_rules.h"
#include "world/rules.h"

namespace orvane {
namespace {

constexpr double kRaidRange = 32;   // the player must be this close to the camp to be raided
constexpr double kAlertWithTower = 14;
constexpr double kAlertWithoutTower = 9;
constexpr double kStrikeReach = 1.5;
constexpr double kFightSpeed = 3.8;
constexpr double kPostSpeed = 3.6;
constexpr double kPostReach = 1.1;
constexpr double kPatrolRadius = 5;
constexpr int64_t kStrikeInterval = 2;
constexpr int64_t kSoldierDamage = 25;
constexpr int64_t kDefenderDamage = 17;

void raidCheck(Server& s, Player& p, int64_t now) REQUIRES(s.mu) {
  if (p.Enemy || p.Level < 2 || now < p.NextDefense || !onSurface(p.Cave)) return;
  if (!(distance(p.pos, p.Camp) < kRaidRange)) return;
  sendInvader(s, p, now);
}

// Where a defender stands when it is not fighting.
Point defenderPost(const Player& p, const Unit& u, int index, int64_t now) {
  if (u.Job == "escort") {
    return onSurface(p.Cave) ? Point{p.pos.X - 1.55, p.pos.Z + 0.8} : p.Camp;
  }
  if (u.Job == "patrol") {
    Point centre = buildingPoint(p, "tower");
    double a = static_cast<double>(now % 90) * 0.26 + index * 1.7;
    return {centre.X + kPatrolRadius * std::cos(a), centre.Z + kPatrolRadius * std::sin(a)};
  }
  return p.Camp;
}

void step(Server& s, Unit& u, Point goal, double speed, double dt) REQUIRES(s.mu) {
  u.pos = stepToward(s.world.Seed, u.pos.X, u.pos.Z, goal.X, goal.Z, speed, dt);
}

// A guard's or soldier's step: fight an invader within the alert radius, else keep the post.
void defenderStep(Server& s, Player& p, Unit& u, int index, int64_t now, double dt) REQUIRES(s.mu) {
  const double alert = hasBuilding(p, "tower") ? kAlertWithTower : kAlertWithoutTower;
  if (p.Enemy && u.Job != "idle") {
    const double d = distance(u.pos, p.Enemy->pos);
    if (d < alert) {
      u.Task = "fight";
      u.Goal = p.Enemy->pos;
      if (d > kStrikeReach) {
        step(s, u, p.Enemy->pos, kFightSpeed, dt);
      } else if (now >= u.Next) {
        u.Next = now + kStrikeInterval;
        p.Enemy->HP -= u.Role == "soldier" ? kSoldierDamage : kDefenderDamage;
        if (p.Enemy->HP <= 0) rewardDefense(p, now);
      }
      return;
    }
  }
  const Point post = defenderPost(p, u, index, now);
  u.Task = u.Job;
  u.Goal = post;
  if (distance(u.pos, post) > kPostReach) step(s, u, post, kPostSpeed, dt);
}

void unitStep(Server& s, Player& p, Unit& u, int index, int64_t now, double dt) REQUIRES(s.mu) {
  if (u.HP <= 0) {
    // Downed units come back at the camp once their time is up.
    if (now >= u.Next) {
      u.HP = kFullHealth;
      u.pos = p.Camp;
    }
    return;
  }
  if (u.Role == "worker") {
    worker(s, p, u, index, now, dt);
  } else {
    defenderStep(s, p, u, index, now, dt);
  }
}

}  // namespace

bool brain(Server& s, Player& p, Time now) {
  const double elapsed = p.lastBrain == Time{} ? std::numeric_limits<double>::max()
                                               : secondsBetween(p.lastBrain, now);
  if (elapsed < 0) {
    // The wall clock was set back. Waiting for it to reach the old instant again would freeze
    // the camp for as long as the clock jumped, so the next step counts from here instead.
    p.lastBrain = now;
    return false;
  }
  if (elapsed < kMinStep) return false;
  p.lastBrain = now;
  const double dt = std::min(elapsed, kMaxStep);
  const int64_t sec = unixSeconds(now);
  if (p.NextDefense == 0) p.NextDefense = sec + kFirstRaidDelay;
  raidCheck(s, p, sec);
  for (size_t i = 0; i < p.Units.size(); ++i) {
    unitStep(s, p, p.Units[i], static_cast<int>(i), sec, dt);
  }
  if (p.Enemy) invaderStep(s, p, sec, dt, now);
  return true;
}

}  // namespace orvane
