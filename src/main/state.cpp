// POST /api/state: the client's poll. Refills the movement budget, makes a requested move, runs
// one step of the camp brain and answers the snapshot.
#include <algorithm>

#include "expedition/expedition.h"
#include "main/endpoints.h"
#include "world/rules.h"

namespace orvane {
namespace {

constexpr double kLeastMove = 0.005;  // shorter accepted moves leave the position as it is

void refillBudget(Player& p, Time now) {
  if (p.lastMove == Time{}) {
    p.lastMove = now;
    p.moveCredit = kMoveStart;
  }
  // A wall clock set back (by hand or by time sync) must not drain the budget: real time never
  // runs backwards, so such a gap counts as no time at all.
  const double elapsed = std::max(0.0, secondsBetween(p.lastMove, now));
  p.moveCredit = std::min(kMoveCap, p.moveCredit + kMoveRefill * elapsed);
  p.lastMove = now;
}

// A refused move changes nothing and is not reported.
void tryMove(Server& s, Player& p, Point target) REQUIRES(s.mu) {
  if (!validPoint(target)) return;
  const double d = distance(p.pos, target);
  if (!(p.moveCredit >= d)) return;
  if (!canTravel(s.world.Seed, p.pos.X, p.pos.Z, target.X, target.Z, p.Cave.X, p.Cave.Z)) return;
  p.moveCredit -= d;
  if (d > kLeastMove) {
    p.pos = target;
    p.changed();
    s.dirty = true;
  }
}

}  // namespace

Response state(Server& s, Call& c, const stateInput& in) {
  Player* p = c.player;
  const Time now = s.now();
  refillBudget(*p, now);
  if (in.Move) tryMove(s, *p, in.pos);
  // Even a poll that changes nothing else moves LastSeen, which the next save writes; it needs no
  // changed() (see Player::fileForm).
  p->LastSeen = unixSeconds(now);
  if (brain(s, *p, now)) {
    s.dirty = true;
    p->changed();
  }
  return sendState(s, *p, "");
}

}  // namespace orvane
