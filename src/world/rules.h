// The game's fixed rule tables. Built at start-up before anything else runs and read-only
// afterwards, so any thread may read them without the server lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

inline constexpr std::string_view kVersion = "0.2.0";

using CostTable = std::map<std::string, int64_t, std::less<>>;

// Building kind -> cost. The keys are the only building kinds that exist.
const std::map<std::string, CostTable, std::less<>>& blueprints();
// Unit role -> price in coins. The keys are the only roles that can be recruited.
const std::map<std::string, int64_t, std::less<>>& recruitCosts();
// Items that may be traded on the board and granted by administrators.
const std::set<std::string, std::less<>>& goods();
// Worker job -> the item it gathers ("gather" wood, "mine" stone, "forage" food).
const std::map<std::string, std::string, std::less<>>& jobResources();
// The twelve unit names, by squad place.
const std::vector<std::string>& unitNames();
// True when the whole login is 3..24 of ASCII letters, digits, '_' or '-'.
bool loginValid(std::string_view login);

}  // namespace orvane
