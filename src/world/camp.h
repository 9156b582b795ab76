// Making and resetting the pieces of a camp. The functions of a Server need its lock held.
#pragma once

#include <string>

#include "world/server.h"

namespace orvane {

// A camp site: up to 80 random candidates on camp ground at least 28 from every camp; the 80th
// candidate when none is good. Draws from server.random.
Point campPoint(Server& server) REQUIRES(server.mu);
// A new player with a camp, the starting stock, a fire and two workers. Not stored in Players.
Player newPlayer(Server& server, const std::string& login, const std::string& display,
                 const std::string& passwordHash, bool admin) REQUIRES(server.mu);
// The same player with its camp at `camp` (newPlayer draws the camp with campPoint).
Player newPlayerAt(Point camp, const std::string& login, const std::string& display,
                   const std::string& passwordHash, bool admin);
// Squad member for place `index` (< 12) with the given role.
Unit makeUnit(int index, const std::string& role, double campX, double campZ);
// Resting spot of squad place `index` on a small spiral around the camp.
Point unitHome(int index, double campX, double campZ);
// Sends a beaten player back to its camp: surface, full health, up to 3 coins lost, movement
// budget emptied as of `now`.
void respawn(Player& p, Time now);

}  // namespace orvane
