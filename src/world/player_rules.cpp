// Small rules on one player that many rules share.
#include "world/player_rules.h"

#include <algorithm>

namespace orvane {

int64_t stockOf(const StockTable& stock, std::string_view item) {
  auto it = stock.find(item);
  return it == stock.end() ? 0 : it->second;
}

// Forwards to the inline overload, so callers holding a whole record and those holding only the
// three values apply the same rule.
bool online(const Player& p, int64_t now) { return online(p.LastSeen, p.Blocked, p.Banned, now); }

int64_t countBuilding(const Player& p, std::string_view kind) {
  return std::count_if(p.Buildings.begin(), p.Buildings.end(),
                       [&](const Building& b) { return b.Kind == kind; });
}

bool hasBuilding(const Player& p, std::string_view kind) {
  return std::any_of(p.Buildings.begin(), p.Buildings.end(),
                     [&](const Building& b) { return b.Kind == kind; });
}

Point buildingPoint(const Player& p, std::string_view kind) {
  for (const Building& b : p.Buildings) {
    if (b.Kind == kind) return b.pos;
  }
  return p.Camp;
}

int64_t capacity(const Player& p) {
  return std::min<int64_t>(kStoreBase + kStorePerBuilding * countBuilding(p, "store"),
                           kItemCeiling);
}

// The result views either a literal or the viewer's own stored text, so use it before that entry
// changes or goes.
std::string_view relationOf(const Player& viewer, const Player& other) {
  auto mine = viewer.Relations.find(other.Login);
  std::string_view rel = mine == viewer.Relations.end() ? std::string_view("") : mine->second;
  auto theirs = other.Relations.find(viewer.Login);
  const bool invited = theirs != other.Relations.end() && theirs->second == "invite";
  // An alliance is derived here from two "invite" entries, one on each side. Any other non-empty
  // entry of the viewer's outranks the other's invitation and is returned as it stands.
  if (rel == "invite" && invited) return "ally";
  if (rel.empty() && invited) return "incoming";
  return rel;
}

namespace {

// a + b without signed overflow; the sum saturates at the int64 range.
int64_t addSaturating(int64_t a, int64_t b) {
  int64_t sum;
  // A sum overflows only when both operands have the same sign, so the sign of b tells which end
  // was passed.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

}  // namespace

void add(StockTable& stock, std::string_view item, int64_t n) {
  auto it = stock.find(item);
  if (it == stock.end()) it = stock.emplace(std::string(item), 0).first;
  it->second = std::min(addSaturating(it->second, n), kItemCeiling);
}

bool carry(Player& p, std::string_view item, int64_t n) {
  // Saturating keeps a huge n from wrapping to a negative sum that would pass the test. Stock
  // already above capacity, which add() permits, refuses even n = 0.
  if (addSaturating(stockOf(p.Stock, item), n) > capacity(p)) return false;
  add(p.Stock, item, n);
  return true;
}

bool afford(const StockTable& stock, const CostTable& cost) {
  return std::all_of(cost.begin(), cost.end(),
                     [&](const auto& c) { return stockOf(stock, c.first) >= c.second; });
}

void spend(StockTable& stock, const CostTable& cost) {
  for (const auto& [item, amount] : cost) {
    auto it = stock.find(item);
    // After afford(), an item can be missing here only if its cost is zero or less.
    if (it == stock.end()) it = stock.emplace(item, 0).first;
    it->second -= amount;
  }
}

}  // namespace orvane
