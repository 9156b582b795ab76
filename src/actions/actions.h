// The player's own actions and the administrator's rules. Call with the server lock held.
#pragma once

#include <string>

#include "expedition/expedition.h"

namespace orvane {

// Runs one action for one player: expeditionAction first, then the kinds of this table
// ("gather", "build", "remove", "job", "eat", "upgrade", "frontier", "offer", "accept",
// "cancel", "pvp", "ally", "strike"); any other kind is "Неизвестное действие". A refusal
// leaves the world exactly as it was. (apply.cpp)
Outcome apply(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// Placement test for a new building at (x, z). (building.cpp)
bool allowedToBuild(const Player& p, double x, double z);

}  // namespace orvane
