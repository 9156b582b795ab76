// Small rules on one player that many rules share: its stock and what it can carry, its
// buildings, whether it is online, and its relation to another player. All must be called with
// the server lock held.
#pragma once

#include <cstdint>
#include <string_view>

#include "world/records.h"
#include "world/rules.h"

namespace orvane {

// The stock of `item`, 0 when missing (never inserts).
int64_t stockOf(const StockTable& stock, std::string_view item);
// now - LastSeen < 12 and neither blocked nor banned.
bool online(const Player& p, int64_t now);
// Inline: a crowd's snapshot asks it of hundreds of players.
inline bool online(int64_t lastSeen, bool blocked, bool banned, int64_t now) {
  return now - lastSeen < 12 && !blocked && !banned;
}
int64_t countBuilding(const Player& p, std::string_view kind);
bool hasBuilding(const Player& p, std::string_view kind);
// Point of the first building of that kind, or the camp point when there is none.
Point buildingPoint(const Player& p, std::string_view kind);
// kStoreBase + kStorePerBuilding x stores, at most kItemCeiling.
int64_t capacity(const Player& p);
// stock[item] = min(stock[item] + n, 9999).
void add(StockTable& stock, std::string_view item, int64_t n);
// add when stock[item] + n <= capacity(p); otherwise change nothing and report false.
bool carry(Player& p, std::string_view item, int64_t n);
// The relation between viewer and other as the viewer sees it: the viewer's own entry, except
// "ally" when both invited each other and "incoming" when only the other did.
std::string_view relationOf(const Player& viewer, const Player& other);
// Every item of the cost table is covered by the stock.
bool afford(const StockTable& stock, const CostTable& cost);
// Subtracts every item of the table (only after afford).
void spend(StockTable& stock, const CostTable& cost);

}  // namespace orvane
