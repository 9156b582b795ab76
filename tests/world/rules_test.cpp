// The rule tables, the login pattern, the stock helpers and randomness.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "world/player_rules.h"
#include "world/random.h"
#include "world/rules.h"

namespace orvane {
namespace {

// Each cost table is compared as a whole, so an extra item fails the test as much as a wrong
// amount.
TEST(Rules, BlueprintCosts) {
  const struct {
    const char* kind;
    CostTable cost;
  } cases[] = {
      {"tent", {{"wood", 14}, {"food", 3}}},      {"fire", {{"wood", 6}, {"stone", 10}}},
      {"cook", {{"wood", 15}, {"stone", 12}}},    {"tower", {{"wood", 24}, {"stone", 18}}},
      {"store", {{"wood", 20}, {"stone", 10}}},   {"barracks", {{"wood", 24}, {"stone", 12}}},
      {"forge", {{"wood", 16}, {"stone", 20}}},
  };
  // With the lookups below, the equal size proves that there are no other kinds: seven different
  // names found among seven entries.
  EXPECT_EQ(blueprints().size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto it = blueprints().find(c.kind);
    // Must stop the test here, because the next line reads through the iterator.
    ASSERT_NE(it, blueprints().end());
    EXPECT_EQ(it->second, c.cost);
  }
  EXPECT_EQ(blueprints().count("wall"), 0u);
}

TEST(Rules, RecruitingTradingJobsAndNames) {
  // std::less<> is part of the container's type, so the expected value must name it too for the
  // comparison to compile.
  EXPECT_EQ(recruitCosts(), (std::map<std::string, int64_t, std::less<>>{
                                {"worker", 6}, {"guard", 9}, {"soldier", 13}}));
  EXPECT_EQ(goods(), (std::set<std::string, std::less<>>{"wood", "stone", "food", "coins", "iron",
                                                         "copper", "metal"}));
  EXPECT_EQ(goods().count("cache"), 0u);
  EXPECT_EQ(jobResources(), (std::map<std::string, std::string, std::less<>>{
                                {"gather", "wood"}, {"mine", "stone"}, {"forage", "food"}}));
  // This is a list, so the order of the names is fixed as well as their spelling.
  EXPECT_EQ(unitNames(), (std::vector<std::string>{"Мира", "Лес", "Рута", "Яр", "Нора", "Тео",
                                                   "Зоя", "Бран", "Эда", "Рен", "Тара", "Дан"}));
}

TEST(Rules, LoginPattern) {
  // The length limits are 3 and 24, both allowed. "мир" has 3 letters and 6 bytes, so it fits by
  // either count and must be refused for its characters. The NUL case gives its length of 4, or
  // the string would end after "ab".
  const struct {
    const char* label;
    std::string login;
    bool valid;
  } cases[] = {
      {"3 characters", "abc", true},
      {"24 characters", std::string(24, 'Z'), true},
      {"all allowed kinds", "a-Z_09", true},
      {"starts with a dash", "-ab", true},
      {"starts with an underscore", "_9_", true},
      {"2 characters", "ab", false},
      {"25 characters", std::string(25, 'a'), false},
      {"empty", "", false},
      {"dot", "a.bc", false},
      {"blank", "ab c", false},
      {"trailing line feed", "abc\n", false},
      {"Cyrillic", "миро", false},
      {"Cyrillic counted in bytes would fit", "мир", false},
      {"NUL byte", std::string("ab\0c", 4), false},
      {"plus", "a+bc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(loginValid(c.login), c.valid);
  }
}

// Places the buildings at (1, 7), (2, 7) and so on in the order given, so a test can tell two of
// the same kind apart. The camp at (50, 60) lies away from these spots, which makes a fallback to
// it easy to recognise.
Player withBuildings(std::initializer_list<const char*> kinds) {
  Player p;
  p.Camp = {50, 60};
  double x = 0;
  for (const char* k : kinds) p.Buildings.push_back({k, {x += 1, 7}});
  return p;
}

TEST(Helpers, ReadingAStockNeverInsertsAKey) {
  StockTable stock = {{"wood", 5}};
  EXPECT_EQ(stockOf(stock, "wood"), 5);
  // A missing good reads as 0. A lookup with the map's operator[] would give the same number but
  // add the key.
  EXPECT_EQ(stockOf(stock, "iron"), 0);
  EXPECT_FALSE(afford(stock, {{"iron", 1}}));
  EXPECT_TRUE(afford(stock, {{"wood", 5}}));
  Player p;
  p.Stock = stock;
  // 1000 is over the 110 that a player without stores can hold. The refusal must not leave a
  // "stone" entry of 0 behind, which the comparison of the whole table would show.
  EXPECT_FALSE(carry(p, "stone", 1000));
  EXPECT_EQ(p.Stock, stock);
}

TEST(Helpers, AddStopsAtTheCeiling) {
  // The ceiling is 9999, and what goes over it is dropped without an error. In the last case 5 +
  // INT64_MAX does not fit in int64_t, so add() has to respect the ceiling without forming that
  // sum.
  const struct {
    const char* label;
    int64_t have, n, want;
  } cases[] = {
      {"plain", 10, 5, 15},
      {"exactly the ceiling", 9990, 9, 9999},
      {"over the ceiling", 9990, 100, 9999},
      {"huge", 5, INT64_MAX, 9999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    StockTable stock = {{"food", c.have}};
    add(stock, "food", c.n);
    EXPECT_EQ(stock["food"], c.want);
  }
  StockTable empty;
  // Unlike the reading helpers, add() creates the key when the good is missing.
  add(empty, "coins", 3);
  EXPECT_EQ(empty, (StockTable{{"coins", 3}}));
}

TEST(Helpers, CarryRespectsTheStoreCapacity) {
  // The capacity is 110 plus 120 for each store, so two stores give 350. Other buildings, such as
  // the fire, add nothing.
  const struct {
    const char* label;
    Player p;
    int64_t have, n;
    bool ok;
  } cases[] = {
      {"no store: up to 110", withBuildings({"fire"}), 100, 10, true},
      {"no store: 111 refused", withBuildings({"fire"}), 100, 11, false},
      {"two stores: up to 350", withBuildings({"store", "fire", "store"}), 340, 10, true},
      {"two stores: 351 refused", withBuildings({"store", "store"}), 341, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Player p = c.p;
    p.Stock["wood"] = c.have;
    EXPECT_EQ(carry(p, "wood", c.n), c.ok);
    // A load is taken whole or not at all: 341 + 10 is one over 350, so the stock stays at 341
    // instead of being filled up to the limit.
    EXPECT_EQ(p.Stock["wood"], c.ok ? c.have + c.n : c.have);
  }
  Player many;
  // 83 is the smallest number of stores that reaches the ceiling: 110 + 83 * 120 = 10070 is cut to
  // 9999, while 82 stores give 9950.
  many.Buildings.assign(83, Building{"store", {}});
  EXPECT_EQ(capacity(many), 9999);
}

TEST(Helpers, BuildingsOfAKind) {
  Player p = withBuildings({"fire", "store", "tent", "store"});
  EXPECT_EQ(countBuilding(p, "store"), 2);
  EXPECT_EQ(countBuilding(p, "forge"), 0);
  EXPECT_TRUE(hasBuilding(p, "tent"));
  EXPECT_FALSE(hasBuilding(p, "forge"));
  EXPECT_EQ(buildingPoint(p, "store"), (Point{2, 7}));  // the first one
  // Without a building of the kind the answer is the camp, so callers get a usable point but
  // cannot tell from it whether the building exists. hasBuilding() tells that.
  EXPECT_EQ(buildingPoint(p, "forge"), p.Camp);
}

TEST(Helpers, SpendTakesEveryItem) {
  StockTable stock = {{"wood", 30}, {"stone", 10}, {"food", 1}};
  const CostTable& fire = blueprints().at("fire");
  // The stock is checked before spending, the order in which the two helpers are meant to work
  // here.
  ASSERT_TRUE(afford(stock, fire));
  spend(stock, fire);
  // A fire costs 6 wood and 10 stone. The used-up stone stays in the table as 0 instead of being
  // removed, and food, which is not in the cost, is untouched.
  EXPECT_EQ(stock, (StockTable{{"wood", 24}, {"stone", 0}, {"food", 1}}));
  EXPECT_FALSE(afford(stock, fire));
}

TEST(Helpers, Online) {
  // Times are in seconds against a current time of 1000. A player counts as online for less than
  // 12 seconds after being seen, and either flag overrides even a visit this very second.
  const struct {
    const char* label;
    int64_t lastSeen;
    bool blocked, banned, want;
  } cases[] = {
      {"seen 11 s ago", 989, false, false, true},
      {"seen 12 s ago", 988, false, false, false},
      {"seen just now but blocked", 1000, true, false, false},
      {"seen just now but banned", 1000, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Player p;
    p.LastSeen = c.lastSeen;
    p.Blocked = c.blocked;
    p.Banned = c.banned;
    EXPECT_EQ(online(p, 1000), c.want);
  }
}

TEST(Random, TokensAndBounds) {
  std::string t = token();
  EXPECT_EQ(t.size(), 48u);
  EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two tokens in a row must differ. With 48 hex digits a chance match is too unlikely to matter.
  EXPECT_NE(token(), t);
  // The length is given because the first byte is NUL, which would otherwise end the string at
  // once. The result also shows that 0x0f keeps its leading zero.
  EXPECT_EQ(hexEncode(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(randBytes(0), "");
  EXPECT_EQ(randBytes(100).size(), 100u);

  // The bound itself is excluded, so a bound of 1 leaves 0 as the one possible result.
  EXPECT_EQ(randomBelow(1), 0);
  std::set<int64_t> seen;
  // With even odds, the chance that 300 draws miss one of the three values is about 3 * (2/3)^300,
  // far too small to make the test fail at random.
  for (int i = 0; i < 300; ++i) {
    int64_t v = randomBelow(3);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 3);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 3u);
  for (int i = 0; i < 100; ++i) {
    // The largest bound the type allows checks that the range arithmetic does not overflow into
    // negative results.
    int64_t v = randomBelow(INT64_MAX);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, INT64_MAX);
  }
}

}  // namespace
}  // namespace orvane
