/*
 * Covers where a building may stand and what building, removing and upgrading do to a player's
 * stock, building list and level. Placement is first checked by calling allowedToBuild directly,
 * then through the build action, which adds the tests for blueprint, river and resources. The
 * starting fire is building 0, and tests cut the list back to it with resize(1). Prices are not
 * read from a table but show in the stock left after each action.
 */
#include <gtest/gtest.h>

#include "action_fixture.h"

namespace orvane::testing {
namespace {

class Building_ : public ::testing::Test {
 protected:
  ActionWorld w;
  Point camp = dryCamp(kSeed);
  Player& p = w.addPlayer("mira", camp);

  Outcome run(Action a) {
    return w.actChecked(p, a);
  }
  Outcome build(const char* item, Point where) {
    // The blueprint travels in Item and the chosen place in the action's point; remove() below
    // names a building by its position in the list instead.
    Action a = at("build", where);
    a.Item = item;
    return run(a);
  }
  Outcome remove(int64_t index) {
    Action a = kind("remove");
    a.Index = index;
    return run(a);
  }
};

TEST_F(Building_, AllowedToBuild) {
  // The starting fire stands at camp + (2, 0).
  const Point north = offset(camp, 0, 4);
  // From here the row 5.01 to the east is about 6.4 from the centre, well inside the camp's 12, so
  // the player's reach is what refuses it. The row near the fire is only 2.64 from the player, so
  // there the gap to the fire decides.
  p.pos = north;
  struct Case {
    const char* label;
    Point at;
    bool allowed;
  } cases[] = {
      {"open ground", offset(camp, 0, 4), true},
      {"1.4 from the centre", offset(camp, 0, -1.4), false},
      {"1.5 from the centre", offset(camp, 0, 1.5), true},
      {"2.29 from the fire", offset(camp, 2, 2.29), false},
      {"5.01 from the player", offset(north, 5.01, 0), false},
      {"outside the world", {-1, 4}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allowedToBuild(p, c.at.X, c.at.Z), c.allowed) << c.label;
  }
  // Exactly 2.3 from the fire.
  Point fireEdge = offset(p.Buildings[0].pos, 0, 2.3);
  // Adding 2.3 to a coordinate can round to a distance slightly below 2.3. Stepping to the next
  // representable value ends at the nearest point that measures at least 2.3; the 3000 only gives
  // the direction.
  while (distance(fireEdge, p.Buildings[0].pos) < 2.3)
    fireEdge.Z = std::nextafter(fireEdge.Z, 3000.0);
  EXPECT_TRUE(allowedToBuild(p, fireEdge.X, fireEdge.Z));
  // Exactly 12 from the centre, with the player next to it.
  const Point edge = eastAt(camp, 12);
  // Standing 1 short of the edge keeps both points within reach, so only the limit of 12 from the
  // centre separates them.
  p.pos = offset(edge, -1, 0);
  EXPECT_TRUE(allowedToBuild(p, edge.X, edge.Z));
  EXPECT_FALSE(allowedToBuild(p, edge.X + 0.01, edge.Z));
  p.Cave = {10.5, 10.5};
  EXPECT_FALSE(allowedToBuild(p, camp.X, camp.Z + 4));
}

TEST_F(Building_, BuildRefusalsInOrder) {
  p.pos = camp;
  // A valid place: 4 from the centre and about 4.47 from the fire. Rows that use it can only be
  // refused for their blueprint, the building count or the stock.
  const Point good = offset(camp, 0, 4);
  // Rows with two faults show the order: blueprint and count, then place, then resources. An
  // unknown blueprint 50 away gets the blueprint answer, and a tent 1.4 from the centre with an
  // empty stock gets the place answer. The filler fires are put straight into the list far outside
  // the camp, so they count towards 28 without crowding the good place.
  struct Case {
    const char* label;
    const char* item;
    Point at;
    std::function<void()> setup;
    const char* error;
  } cases[] = {
      {"unknown blueprint", "castle", good, [] {},
       "Достигнут лимит построек или неизвестный чертёж"},
      {"kind in other case", "Tent", good, [] {},
       "Достигнут лимит построек или неизвестный чертёж"},
      {"28 buildings", "tent", good,
       [&] {
         while (p.Buildings.size() < 28) p.Buildings.push_back({"fire", offset(camp, 40, 40)});
       },
       "Достигнут лимит построек или неизвестный чертёж"},
      {"blueprint before place", "castle", offset(camp, 50, 0), [] {},
       "Достигнут лимит построек или неизвестный чертёж"},
      {"bad place", "tent", offset(camp, 0, 1.4), [] {},
       "Освободите место в пределах лагеря и подойдите ближе"},
      {"place before resources", "tent", offset(camp, 0, 1.4), [&] { p.Stock.clear(); },
       "Освободите место в пределах лагеря и подойдите ближе"},
      {"one item short", "forge", good, [&] { p.Stock["stone"] = 19; }, "Не хватает ресурсов"},
      {"forge needs no food", "forge", good,
       [&] {
         p.Stock = {{"wood", 16}, {"stone", 20}};
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Taken before the row's setup and assigned back through the reference, so that neither the
    // setup nor a finished forge reaches the next row.
    const Player saved = p;
    c.setup();
    EXPECT_EQ(build(c.item, c.at).error, c.error);
    p = saved;
  }
}

TEST_F(Building_, BuildSpendsAndAppends) {
  p.pos = camp;
  EXPECT_EQ(build("tent", offset(camp, 0, 4)).notice, "Постройка готова.");
  ASSERT_EQ(p.Buildings.size(), 2u);
  EXPECT_EQ(p.Buildings[1].Kind, "tent");
  EXPECT_EQ(p.Buildings[1].pos, offset(camp, 0, 4));
  // What is left after paying, so these numbers depend on the starting stock as well as on the
  // tent's price.
  EXPECT_EQ(p.Stock["wood"], 10);
  EXPECT_EQ(p.Stock["food"], 9);
  EXPECT_EQ(p.Stock["stone"], 15);
}

TEST_F(Building_, NoBuildingNearARiver) {
  // A point 3.549 from a river's centre line, reachable from a player standing next to it.
  for (double x = 300; x < 2200; x += 1) {
    const double z = riverAt(3, kSeed, x) + 3.549;
    Player& q = w.addPlayer("q", {x, z - 6});
    q.pos = {x, z - 1};
    q.Buildings.clear();
    // The place is 6 from the camp centre, 1 from the player and has no neighbours. Asserting that
    // allowedToBuild accepts it proves that the refusal below comes from a check made outside that
    // function.
    ASSERT_TRUE(allowedToBuild(q, x, z));
    Action a = at("build", {x, z});
    a.Item = "fire";
    EXPECT_EQ(w.act(q, a).error, "Освободите место в пределах лагеря и подойдите ближе");
    return;
  }
}

TEST_F(Building_, Remove) {
  p.Buildings.push_back({"tent", offset(camp, 0, 4)});
  p.pos = camp;
  // The fire is 0 and the tent 1, so 2 is the first index past the list. The tent is 4 from the
  // centre: standing at 9.01 leaves 5.01 to it, while the cave row is within reach and refused for
  // the cave alone.
  struct Case {
    const char* label;
    int64_t index;
    Point stand;
    bool cave;
    const char* error;
  } cases[] = {
      {"negative index", -1, camp, false, "Подойдите к постройке"},
      {"index past the list", 2, camp, false, "Подойдите к постройке"},
      {"5.01 away", 1, offset(camp, 0, 9.01), false, "Подойдите к постройке"},
      {"in a cave", 1, camp, true, "Подойдите к постройке"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    p.pos = c.stand;
    p.Cave = c.cave ? Point{10.5, 10.5} : Point{};
    EXPECT_EQ(remove(c.index).error, c.error);
  }
  p.pos = camp;
  p.Cave = {};
  // One tent, three units: the squad would lose its beds.
  p.Units.push_back(makeUnit(2, "worker", camp.X, camp.Z));
  EXPECT_EQ(remove(1).error, "В палатке живёт отряд");
  p.Units.pop_back();
  p.Stock = {{"wood", 1}, {"food", 9998}};
  EXPECT_EQ(remove(1).notice, "Место освобождено. Половина ресурсов возвращена.");
  // The tent gives back 7 wood, taking 1 to 8.
  EXPECT_EQ(p.Stock["wood"], 8);
  EXPECT_EQ(p.Stock["food"], 9999);  // the absolute ceiling, not the store's capacity
  // The starting fire: 3 wood and 5 stone back; later buildings move up.
  p.Buildings.push_back({"store", offset(camp, 0, -4)});
  // Index 0 is now the fire, as the tent is already gone.
  EXPECT_EQ(remove(0).notice, "Место освобождено. Половина ресурсов возвращена.");
  ASSERT_EQ(p.Buildings.size(), 1u);
  EXPECT_EQ(p.Buildings[0].Kind, "store");
  // The 8 wood from before plus 3. Stone had no entry in the stock, so the refund creates it.
  EXPECT_EQ(p.Stock["wood"], 11);
  EXPECT_EQ(p.Stock["stone"], 5);
}

TEST_F(Building_, Upgrade) {
  p.Buildings.push_back({"tent", offset(camp, 0, 4)});
  p.pos = camp;
  p.Stock = {{"wood", 1000}, {"stone", 1000}, {"food", 1000}};
  // Each step costs 12 wood, 8 stone and 5 food times the current level. Going from 4 to 5 thus
  // takes 48, 32 and 20, and the four steps together 120, 80 and 50.
  for (int64_t level = 1; level < 5; ++level) {
    EXPECT_EQ(run(kind("upgrade")).notice, "Лагерь вырос! Ваш отряд сильнее в вылазках.");
    EXPECT_EQ(p.Level, level + 1);
  }
  // 12+24+36+48 wood, 8+16+24+32 stone, 5+10+15+20 food.
  EXPECT_EQ(p.Stock["wood"], 880);
  EXPECT_EQ(p.Stock["stone"], 920);
  EXPECT_EQ(p.Stock["food"], 950);
  // Takes away the tent and enters a cave, either of which would refuse an upgrade, to show that
  // the maximum level is tested before both.
  p.Buildings.resize(1);
  p.Cave = {10.5, 10.5};
  EXPECT_EQ(run(kind("upgrade")).error, "Достигнут максимальный уровень");
}

TEST_F(Building_, UpgradeRefusals) {
  p.Buildings.push_back({"tent", offset(camp, 0, 4)});
  // The first row is 6.01 from its tent and has resources to spare, yet is refused: what counts is
  // the distance to the camp centre, at most 10.
  struct Case {
    const char* label;
    Point stand;
    bool tent, cave;
    StockTable stock;
    const char* error;
  } cases[] = {
      {"10.01 from the centre next to a tent",
       offset(camp, 0, 10.01),
       true,
       false,
       {{"wood", 99}, {"stone", 99}, {"food", 99}},
       "Для улучшения нужна палатка. Вернитесь в лагерь"},
      {"no tent",
       camp,
       false,
       false,
       {{"wood", 99}, {"stone", 99}, {"food", 99}},
       "Для улучшения нужна палатка. Вернитесь в лагерь"},
      {"in a cave",
       camp,
       true,
       true,
       {{"wood", 99}, {"stone", 99}, {"food", 99}},
       "Для улучшения нужна палатка. Вернитесь в лагерь"},
      {"food short",
       camp,
       true,
       false,
       {{"wood", 12}, {"stone", 8}, {"food", 4}},
       "Не хватает ресурсов"},
      {"exact cost", eastAt(camp, 10), true, false, {{"wood", 12}, {"stone", 8}, {"food", 5}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    p.Level = 1;
    p.pos = c.stand;
    p.Cave = c.cave ? Point{10.5, 10.5} : Point{};
    p.Buildings.resize(1);
    if (c.tent) p.Buildings.push_back({"tent", offset(camp, 0, 4)});
    p.Stock = c.stock;
    EXPECT_EQ(run(kind("upgrade")).error, c.error);
  }
  // Holds because the accepted row is the last one; a row added after it would set the level back
  // to 1.
  EXPECT_EQ(p.Level, 2);
  EXPECT_EQ(stockOf(p.Stock, "wood") + stockOf(p.Stock, "stone") + stockOf(p.Stock, "food"), 0);
}

}  // namespace
}  // namespace orvane::testing
