// Deleting accounts that never played.
#include "main/account_removal.h"

#include <algorithm>
#include <string_view>

#include "main/endpoints.h"
#include "world/player_rules.h"

namespace orvane {

namespace {

// The stock newPlayer gives; an account holding more of any item, or any other item, has played.
constexpr std::pair<std::string_view, int64_t> kStartingStock[] = {
    {"wood", 24}, {"stone", 15}, {"food", 12}, {"coins", 6}};

bool startingStockOnly(const StockTable& stock) {
  for (const auto& entry : stock) {
    if (entry.second <= 0) continue;
    auto start = std::find_if(std::begin(kStartingStock), std::end(kStartingStock),
                              [&](const auto& row) { return row.first == entry.first; });
    if (start == std::end(kStartingStock) || entry.second > start->second) return false;
  }
  return true;
}

}  // namespace

bool neverPlayed(const Server& s, const Player& p) {
  if (p.Admin || p.Level != 1 || p.PVP || p.LastRaid != 0 || p.LastRest != 0) return false;
  if (p.Buildings.size() != 1 || p.Buildings.front().Kind != "fire") return false;
  if (p.Units.size() > 2) return false;
  for (const Unit& u : p.Units) {
    if (u.Role != "worker") return false;
  }
  if (!p.Relations.empty() || !startingStockOnly(p.Stock)) return false;
  for (const auto& [id, offer] : s.world.Offers) {
    if (offer.Owner == p.Login) return false;
  }
  return true;
}

void deleteAccount(Server& s, const std::string& name) {
  const std::string login = name;  // `name` may live in the record erased below
  dropSessions(s, login);
  s.gameLimits.erase(login);
  s.readLimits.erase(login);
  // A later account of the same name must not read this one's events.
  s.news.forget(login);
  for (auto& [key, other] : s.world.Players) {
    if (key != login && other.Relations.erase(login) > 0) other.changed();
  }
  if (auto gone = s.world.Players.find(login); gone != s.world.Players.end()) {
    s.nearby.forget(gone->second);
    s.world.Players.erase(gone);
  }
}

}  // namespace orvane
