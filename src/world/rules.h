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
// True when the whole login is kLoginMin..kLoginMax of ASCII letters, digits, '_' or '-'.
bool loginValid(std::string_view login);
inline constexpr size_t kLoginMin = 3, kLoginMax = 24;

// ---- The numbers of the rules. Each rule reads its numbers from here, and so does the rules
// document that the client draws its buttons from (GET /api/rules), so the two cannot drift.

// The absolute ceiling of every item; no addition goes above it.
inline constexpr int64_t kItemCeiling = 9999;
// The store ceiling of each item: kStoreBase + kStorePerBuilding per "store", at most
// kItemCeiling.
inline constexpr int64_t kStoreBase = 110;
inline constexpr int64_t kStorePerBuilding = 120;
// Beds: kBedsBase + kBedsPerTent per "tent", never more than the number of unit names.
inline constexpr int64_t kBedsBase = 2;
inline constexpr int64_t kBedsPerTent = 2;
inline constexpr int64_t kFullHealth = 100;

// Buildings: at most kMaxBuildings per camp; a new one stands within kBuildReach of the player,
// kCampInner to kCampOuter from the camp centre, at least kBuildingSpacing from every other
// building, on ground whose river gap is at least kBuildRiverGap. Taking one down gives back
// each cost item divided by kRefundDivisor, rounded down.
inline constexpr size_t kMaxBuildings = 28;
inline constexpr double kBuildReach = 5;
inline constexpr double kCampInner = 1.5;
inline constexpr double kCampOuter = 12;
inline constexpr double kBuildingSpacing = 2.3;
inline constexpr double kBuildRiverGap = 3.55;
inline constexpr double kRemoveReach = 5;
inline constexpr int64_t kRefundDivisor = 2;
// The upgrade from level L costs L times each item of upgradeCostPerLevel(); it needs a "tent"
// and the player within kUpgradeReach of the camp centre, and stops at kMaxLevel.
const CostTable& upgradeCostPerLevel();
inline constexpr int64_t kMaxLevel = 5;
inline constexpr double kUpgradeReach = 10;

// Services at the camp's buildings, each within its reach of the player.
inline constexpr double kServiceReach = 3.7;  // "cook" at a kitchen, "rest" at a fire, "smelt"
inline constexpr double kAlertReach = 3.8;    // "alert" at a tower
inline constexpr double kRecruitReach = 4;    // "recruit" at a tent or barracks
inline constexpr int64_t kCookWood = 1, kCookFood = 5;
inline constexpr int64_t kRestFood = 1, kRestHealth = 35;
inline constexpr int64_t kEatFood = 2, kEatHealth = 25;
inline constexpr int64_t kSmeltOre = 2, kSmeltWood = 1, kSmeltMetal = 1;
// The ores a forge smelts.
const std::vector<std::string>& smeltOres();
// Recruiting a role with price `coins` costs kRecruitFood food and the coins, and a soldier
// kSoldierMetal metal too; workers are hired at a "tent", every other role at "barracks".
inline constexpr int64_t kRecruitFood = 2;
inline constexpr int64_t kSoldierMetal = 1;
CostTable recruitCost(std::string_view role, int64_t coins);
std::string_view recruitPlace(std::string_view role);
// The jobs a role may take: workers the jobs of jobResources, "idle" and "cook"; every other
// role the defenders' jobs.
const std::vector<std::string>& workerJobs();
const std::vector<std::string>& defenderJobs();

// Cool-downs, in seconds. The stored moments: a rest at a fire waits kRestPause after LastRest,
// a raid on a post kPostRaidPause after LastRaid; a raid on the camp ends with NextDefense
// kCampRaidPause ahead, and the first is due kFirstRaidDelay after the first simulation step.
// The hits (steady clock, memory only): gathering, defending and duels.
inline constexpr int64_t kRestPause = 12;
inline constexpr int64_t kPostRaidPause = 45;
inline constexpr int64_t kCampRaidPause = 90;
inline constexpr int64_t kFirstRaidDelay = 100;
inline constexpr double kHarvestPause = 0.26;
inline constexpr double kDefendPause = 0.55;
inline constexpr double kStrikePause = 1.2;

// Frontier posts: within kFrontierReach; "buy" kBuyCoins coins for kBuyFood food, "sell"
// kSellWood wood for kSellCoins coins; a raid wins with chance kRaidChancePerLevel x level +
// kRaidChanceBase (kRaidChanceTower with a tower) + kRaidChancePerSoldier per soldier nearer than
// kRaidSoldierRange, paying kRaidWinCoins coins and kRaidWinStone stone, and costs
// kRaidLossHealth health when lost.
inline constexpr double kFrontierReach = 4.5;
inline constexpr int64_t kBuyCoins = 3, kBuyFood = 5;
inline constexpr int64_t kSellWood = 5, kSellCoins = 3;
inline constexpr int64_t kRaidChancePerLevel = 8;
inline constexpr int64_t kRaidChanceBase = 45;
inline constexpr int64_t kRaidChanceTower = 55;
inline constexpr int64_t kRaidChancePerSoldier = 9;
inline constexpr double kRaidSoldierRange = 9;
inline constexpr int64_t kRaidWinCoins = 8, kRaidWinStone = 6;
inline constexpr int64_t kRaidLossHealth = 35;
// The market board: amounts and prices 1..kOfferMax, at most kBoardSize offers, kOffersPerPlayer
// each.
inline constexpr int64_t kOfferMax = 999;
inline constexpr size_t kBoardSize = 80;
inline constexpr int64_t kOffersPerPlayer = 4;
// Alliances are offered within kAllyReach of the other camp's centre; duel and defence hits
// reach kHitReach.
inline constexpr double kAllyReach = 42;
inline constexpr double kHitReach = 2.8;

// The movement budget: kMoveStart on the first poll after a load, refilled by kMoveRefill world
// units a second of real time, holding at most kMoveCap.
inline constexpr double kMoveStart = 1;
inline constexpr double kMoveRefill = 6;
inline constexpr double kMoveCap = 4;
// The camp simulation: polls closer than kMinStep seconds advance nothing; longer gaps than
// kMaxStep are not caught up.
inline constexpr double kMinStep = 0.22;
inline constexpr double kMaxStep = 0.75;

}  // namespace orvane
