// The fixed rule tables. Each is a function-local static: built once, on first use, in a
// thread-safe way, and never changed afterwards.
#include "world/rules.h"

namespace orvane {

// Hands out the fixed costs, names and job lists by reference, so callers share one copy and a
// reference stays good between calls. recruitCost is different: it builds a fresh table from the
// role and the coin price it is given. workerJobs is derived from jobResources, while the
// remaining tables are written out in full.
const std::map<std::string, CostTable, std::less<>>& blueprints() {
  static const std::map<std::string, CostTable, std::less<>> table = {
      {"tent", {{"wood", 14}, {"food", 3}}},
      {"fire", {{"wood", 6}, {"stone", 10}}},
      {"cook", {{"wood", 15}, {"stone", 12}}},
      {"tower", {{"wood", 24}, {"stone", 18}}},
      {"store", {{"wood", 20}, {"stone", 10}}},
      {"barracks", {{"wood", 24}, {"stone", 12}}},
      {"forge", {{"wood", 16}, {"stone", 20}}},
  };
  return table;
}

// Coin prices alone; recruitCost adds the food and, for a soldier, the metal.
const std::map<std::string, int64_t, std::less<>>& recruitCosts() {
  static const std::map<std::string, int64_t, std::less<>> table = {
      {"worker", 6},
      {"guard", 9},
      {"soldier", 13},
  };
  return table;
}

const std::set<std::string, std::less<>>& goods() {
  static const std::set<std::string, std::less<>> table = {
      "wood", "stone", "food", "coins", "iron", "copper", "metal",
  };
  return table;
}

const std::map<std::string, std::string, std::less<>>& jobResources() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"gather", "wood"},
      {"mine", "stone"},
      {"forage", "food"},
  };
  return table;
}

const std::vector<std::string>& unitNames() {
  static const std::vector<std::string> names = {
      "Мира", "Лес", "Рута", "Яр", "Нора", "Тео", "Зоя", "Бран", "Эда", "Рен", "Тара", "Дан",
  };
  return names;
}

bool loginValid(std::string_view login) {
  // Length is counted in bytes, which equals characters for any login that passes the ASCII test
  // below.
  if (login.size() < kLoginMin || login.size() > kLoginMax) return false;
  for (char c : login) {
    // Explicit ranges keep the result independent of the locale. Upper case passes, and nothing
    // here folds it to the lower case that Player::Login holds.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

const CostTable& upgradeCostPerLevel() {
  // Cost for one level, to be multiplied: leaving level 3 takes 36 wood, 24 stone and 15 food.
  static const CostTable table = {{"wood", 12}, {"stone", 8}, {"food", 5}};
  return table;
}

const std::vector<std::string>& smeltOres() {
  static const std::vector<std::string> ores = {"copper", "iron"};
  return ores;
}

CostTable recruitCost(std::string_view role, int64_t coins) {
  CostTable cost{{"food", kRecruitFood}, {"coins", coins}};
  // A soldier at 13 coins costs 2 food, 13 coins and 1 metal; any other role gets no metal entry.
  if (role == "soldier") cost["metal"] = kSoldierMetal;
  return cost;
}

std::string_view recruitPlace(std::string_view role) {
  // Unknown roles also yield "barracks", so this does not tell whether a role exists.
  return role == "worker" ? "tent" : "barracks";
}

const std::vector<std::string>& workerJobs() {
  static const std::vector<std::string> jobs = [] {
    std::vector<std::string> list;
    // The map is walked in key order, giving forage, gather, mine, then idle and cook; a job added
    // to jobResources appears here by itself.
    for (const auto& [job, item] : jobResources()) list.push_back(job);
    list.push_back("idle");
    list.push_back("cook");
    return list;
  }();
  return jobs;
}

const std::vector<std::string>& defenderJobs() {
  static const std::vector<std::string> jobs = {"idle", "patrol", "escort"};
  return jobs;
}

}  // namespace orvane
