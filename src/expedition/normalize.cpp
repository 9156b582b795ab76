#include "expedition/expedition.h"
#include "geography/terrain.h"

namespace orvane {

namespace {

// Files from before units had roles put camps too close to rivers: move such a camp (along z
// only) to dry ground, its buildings with it, and the player too when standing in the camp.
void moveOldCamp(int64_t seed, Player& p) {
  if (p.Units.empty() || !p.Units.front().Role.empty()) return;
  const Point old = p.Camp;
  const Point camp = dryPoint(seed, old.X, old.Z, 9);
  const double dz = camp.Z - old.Z;
  p.Camp = camp;
  for (Building& b : p.Buildings) b.pos.Z += dz;
  if (distance(p.pos, camp) < 28) p.pos.Z += dz;
}

}  // namespace

void normalize(World& world) {
  const int64_t seed = world.Seed;
  for (auto& [login, p] : world.Players) {
    moveOldCamp(seed, p);
    if (onSurface(p.Cave)) p.pos = leaveWater(seed, p.pos.X, p.pos.Z);
    for (Unit& u : p.Units) {
      if (!u.Role.empty()) continue;
      u.Role = "worker";
      u.Task = "rest";
      u.HP = 100;
      u.pos = p.Camp;
    }
  }
}

}  // namespace orvane
