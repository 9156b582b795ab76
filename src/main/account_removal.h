// Deleting accounts that never played: the operator's way back from a registration flood.
#pragma once

#include <string>

#include "world/records.h"
#include "world/server.h"

namespace orvane {

// True when nothing of the account shows that it was played: it is an ordinary account (not an
// administrator) and everything its owner's own actions change is still as registration left it
// (newPlayer): level 1; the one starting building (the fire) and no other; at most the two
// starting workers and no other unit; no item beyond the starting stock (24 wood, 15 stone,
// 12 food, 6 coins; workers' harvest, trades, raids and rewards all add to it); no offer of its
// own on the market board; no duel invitation sent (no relation); duels not switched on; never
// raided a post nor rested at camp. Polls without actions, messages from administrators, a ban
// or a block do not count as play. Call with the server lock held.
bool neverPlayed(const Server& s, const Player& p) REQUIRES(s.mu);

// Removes the account `login` from the world, with its sessions and its request counter, and
// the duel invitations other players sent it (a later account of the same name must not
// inherit them). Call with the server lock held; the caller persists the world.
void deleteAccount(Server& s, const std::string& login) REQUIRES(s.mu);

}  // namespace orvane
