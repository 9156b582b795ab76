// The player's own actions: the one table of action kinds, its dispatcher and the rules of the
// kinds this library answers. Call with the server lock held.
#pragma once

#include <string>

#include "expedition/expedition.h"

namespace orvane {

// Runs one action for one player: the rule of the kind equal to a.Kind (exact, case-sensitive)
// in the table of every kind (apply.cpp); any other kind, the empty one too, is refused with
// "Неизвестное действие". A refusal leaves the world exactly as it was.
Outcome apply(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// Placement test for a new building at (x, z). (building.cpp)
bool allowedToBuild(const Player& p, double x, double z);

// The rules of the kinds this library answers; each returns a refusal or a notice, and a refusal
// changes nothing.
// "build": places a building of blueprint a.Item at a.pos and pays for it. (building.cpp)
Outcome buildAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "remove": takes down building a.Index and returns half its cost.
Outcome removeAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "upgrade": raises the camp level by one, at the camp with a tent.
Outcome upgradeAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "job": gives unit a.Index the job a.Job and restarts its work. (squad.cpp)
Outcome jobAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "eat": two food for 25 health.
Outcome eatAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "frontier": buys, sells or raids (a.Item) at the frontier post at a.pos. (trade.cpp)
Outcome frontierAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "offer": puts a.Amount of a.Item on the market board for a.Price of a.Other.
Outcome offerAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "accept": takes another player's offer a.ID.
Outcome acceptAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "cancel": withdraws one's own offer a.ID, goods back to the stock.
Outcome cancelAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "pvp": switches duels on or off (a.Enabled). (duel.cpp)
Outcome pvpAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "ally": invites player a.Other near its camp as an ally, or withdraws (a.Enabled false).
Outcome allyAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "strike": hits player a.Other in a duel.
Outcome strikeAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);

}  // namespace orvane
