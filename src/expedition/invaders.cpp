// Invaders: a raider's arrival, its step inside the camp brain, and the end of a raid won by the
// camp.
#include <array>

#include "expedition/expedition.h"
#include "world/camp.h"
#include "world/player_rules.h"

namespace orvane {
namespace {

constexpr double kArrivalDistance = 13;
constexpr int64_t kInvaderHealth = 72;
constexpr int64_t kStrikeInterval = 2;
constexpr double kChaseRadius = 6;       // the player this close draws the invader
constexpr double kOpponentRadius = 2.45; // defenders this close are engaged
constexpr double kStrikeReach = 1.8;
constexpr double kTargetReach = 1.1;
constexpr double kPlayerReach = 2.4;
constexpr double kApproachSpeed = 2.3;
constexpr double kWalkSpeed = 2.05;
constexpr int64_t kDefenderDamage = 21;
constexpr int64_t kPlayerDamage = 15;
constexpr int64_t kTheftWear = 15;       // each theft costs the invader this much health
constexpr int64_t kDownTime = 14;
constexpr int64_t kDefenseReward = 3;

void endRaid(Player& p, int64_t now) {
  p.Enemy.reset();
  p.NextDefense = now + kCampRaidPause;
}

// The nearest defender within reach that can still be hit; the earlier in the squad on a tie.
Unit* opponentOf(Player& p, Point at) {
  Unit* best = nullptr;
  double bestDistance = 0;
  for (Unit& u : p.Units) {
    if (u.Role == "worker" || u.HP <= 0) continue;
    double d = distance(u.pos, at);
    if (d >= kOpponentRadius) continue;
    if (!best || d < bestDistance) {
      best = &u;
      bestDistance = d;
    }
  }
  return best;
}

void fightDefender(Server& s, Enemy& inv, Unit& u, int64_t now, double dt) REQUIRES(s.mu) {
  if (distance(u.pos, inv.pos) >= kStrikeReach) {
    inv.pos = stepToward(s.world.Seed, inv.pos.X, inv.pos.Z, u.pos.X, u.pos.Z, kApproachSpeed, dt);
    return;
  }
  if (now < inv.Next) return;
  u.HP -= kDefenderDamage;
  if (u.HP <= 0) {
    u.Task = "down";
    u.Next = now + kDownTime;
  }
  inv.Next = now + kStrikeInterval;
}

// No defender in reach: walk to the target, then strike the player if near, else steal food.
void raidCamp(Server& s, Player& p, int64_t now, double dt, Time instant) REQUIRES(s.mu) {
  Enemy& inv = *p.Enemy;
  const bool playerOnSurface = onSurface(p.Cave);
  Point target = p.Camp;
  if (playerOnSurface && distance(p.pos, inv.pos) < kChaseRadius) target = p.pos;
  if (distance(target, inv.pos) > kTargetReach) {
    inv.pos = stepToward(s.world.Seed, inv.pos.X, inv.pos.Z, target.X, target.Z, kWalkSpeed, dt);
    return;
  }
  if (now < inv.Next) return;
  inv.Next = now + kStrikeInterval;
  if (playerOnSurface && distance(p.pos, inv.pos) < kPlayerReach) {
    p.HP -= kPlayerDamage;
    if (p.HP <= 0) {
      respawn(p, instant);
      endRaid(p, now);
    }
    return;
  }
  auto food = p.Stock.find("food");
  if (food != p.Stock.end() && food->second > 0) --food->second;
  inv.HP -= kTheftWear;
  if (inv.HP <= 0) endRaid(p, now);
}

}  // namespace

void sendInvader(Server& s, Player& p, int64_t now) {
  const int64_t seed = s.world.Seed;
  const Point c = p.Camp;
  const std::array<Point, 4> candidates = {{{c.X, c.Z + kArrivalDistance},
                                            {c.X + kArrivalDistance, c.Z},
                                            {c.X - kArrivalDistance, c.Z},
                                            {c.X, c.Z - kArrivalDistance}}};
  Point arrival = candidates[0];
  for (const Point& cand : candidates) {
    if (canTravel(seed, cand.X, cand.Z, c.X, c.Z, 0, 0)) {
      arrival = cand;
      break;
    }
  }
  Enemy e;
  e.pos = leaveWater(seed, arrival.X, arrival.Z);
  e.HP = kInvaderHealth;
  e.Next = now + kStrikeInterval;
  p.Enemy = e;
}

void invaderStep(Server& s, Player& p, int64_t now, double dt, Time instant) {
  if (!p.Enemy) return;
  if (Unit* opponent = opponentOf(p, p.Enemy->pos)) {
    fightDefender(s, *p.Enemy, *opponent, now, dt);
  } else {
    raidCamp(s, p, now, dt, instant);
  }
}

void rewardDefense(Player& p, int64_t now) {
  endRaid(p, now);
  carry(p, "coins", kDefenseReward);
}

}  // namespace orvane
