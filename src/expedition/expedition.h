// The camp's own life and the expedition rules: load-time repair, the camp brain with its
// workers, defenders and invaders, harvesting, caves, camp services and defence. Every function
// must be called with the server lock held, except openServer.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "world/server.h"

namespace orvane {

// The answer of every action rule, a player's or an administrator's: (notice, error), exactly one
// non-empty. A non-empty error is a refusal; for an admin rule the notice is its line in the log.
struct Outcome {
  std::string notice;
  std::string error;
};

// Load-time repair of a freshly read or new world (normalize.cpp).
void normalize(World& world);

// Creates the data folder (mode 700, parents too), draws a seed, loads world.json over the
// default world when it exists, and repairs it (normalize). On failure returns null and sets
// `error` to the folder or read error as is, or "world.json: " + the parser's reason; else
// `error` is ok. Takes the
// new server's lock only to satisfy the checks: nothing else knows the server yet.
// (open_server.cpp)
std::unique_ptr<Server> openServer(const std::string& dataFolder, bool lan, Status& error);
// mkdir -p with `mode` for every folder it makes; an existing folder is fine, an existing file
// or a path that cannot be looked up is not. Fails with "mkdir <path>: <reason>".
// (open_server.cpp)
Status makeFolders(const std::string& path, mode_t mode);

// One simulation step of the player's camp at `now`; false when skipped (< 0.22 s since the last
// step). The caller marks the world dirty on true. (brain.cpp)
bool brain(Server& s, Player& p, Time now) REQUIRES(s.mu);
// One step of one worker (unit.HP > 0). (worker.cpp)
void worker(Server& s, Player& p, Unit& u, int index, int64_t now, double dt) REQUIRES(s.mu);
// Nearest free resource point of `kind` for the unit; sets Goal and WorkKey when found.
bool workTarget(Server& s, Player& p, Unit& u, std::string_view kind, int64_t now) REQUIRES(s.mu);
// A new invader for a player without one. (invaders.cpp)
void sendInvader(Server& s, Player& p, int64_t now) REQUIRES(s.mu);
// The invader's step inside the brain.
void invaderStep(Server& s, Player& p, int64_t now, double dt, Time instant) REQUIRES(s.mu);
// End of a raid won by the camp: invader gone, NextDefense = now + 90, 3 coins if they fit.
void rewardDefense(Player& p, int64_t now);

// The fields of one action request, as apply and its rules see them.
using ActionInput = Action;

// The rules of the action kinds that this library answers; the table of every kind lives in the
// actions library. Each returns a refusal or a notice, and a refusal changes nothing.
// "cave": into the cave whose mouth is near a.pos, or back out of the current one. (services.cpp)
Outcome caveAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "recruit": pays for a new unit of role a.Item at a tent (workers) or barracks.
Outcome recruitAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "rest": one food for 35 health at a fire, once per 12 s.
Outcome restAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "cook": one wood for five food at a kitchen.
Outcome cookAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "smelt": two of the ore a.Item and one wood for one metal at a forge.
Outcome smeltAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "alert": calls the next invader now, at a tower. (defence.cpp)
Outcome alertAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "defend": one hit on the invader threatening the camp.
Outcome defendAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);
// "gather": one hit on the resource at a.pos, or on ore spot a.Index inside a cave. (harvest.cpp)
Outcome harvest(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu);

// The notice after a hit that is not the last.
std::string progressText(std::string_view kind, int64_t hits);
// False in a cave; else true when one of the player's buildings of that kind is within radius.
bool nearBuilding(const Player& p, std::string_view kind, double radius);
// True when at least `seconds` have passed from `last` to `current` on the steady clock; a zero
// `last` (never) always passes. The hit cool-downs of gathering, defending and duels. (defence.cpp)
bool cooledDown(Steady last, Steady current, double seconds);

}  // namespace orvane
