/*
 * Checks the gather action: how many hits a resource takes, what it pays, when it can be taken
 * again and which refusal wins when several apply. Tests find a resource by kind from the fixed
 * seed, put the player on it and call hit(), which first lets the cool-down pass. The count of
 * hits lives in the player as hitKey and hits, while taken resources are recorded in the world's
 * Felled and Harvested, so one test can follow both through a sequence of hits. Refusals that must
 * leave no trace go through refused().
 */
#include <gtest/gtest.h>

#include "../actions/action_fixture.h"
#include "expedition/expedition.h"

namespace orvane::testing {
namespace {

class Harvest : public ::testing::Test {
 protected:
  ActionWorld w;
  Player& p = w.addPlayer("mira", dryCamp(kSeed));

  // Stands on the resource and hits it once, after the cool-down.
  Outcome hit(Point target, int64_t index = 0) {
    // The step is just over the cool-down, so consecutive calls are accepted. Tests that want a
    // shorter gap turn the clock back before calling.
    w.advance(0.26);
    Action a = at("gather", target);
    a.Index = index;
    return w.act(p, a);
  }
  // Hits once, expecting an error, and checks that the encoded world and the player's harvest
  // state are as before. It does not suit a refusal for lack of room, because that one still
  // counts the hit.
  Outcome refused(Point target, int64_t index = 0) {
    const std::string before = w.encoded();
    const std::string key = p.hitKey;
    const int64_t hits = p.hits;
    const Steady last = p.lastHarvest;
    Outcome out = hit(target, index);
    EXPECT_EQ(w.encoded(), before);
    EXPECT_EQ(p.lastHarvest, last);
    EXPECT_EQ(p.hitKey, key);
    EXPECT_EQ(p.hits, hits);
    return out;
  }
};

TEST(ProgressText, ByKindAndHit) {
  EXPECT_EQ(progressText("wood", 1), "Кора надрублена. Ещё два удара.");
  EXPECT_EQ(progressText("wood", 2), "Дерево трещит. Остался один удар.");
  EXPECT_EQ(progressText("iron", 1), "В жиле появилась трещина.");
  EXPECT_EQ(progressText("copper", 2), "Жила почти расколота.");
  EXPECT_EQ(progressText("stone", 1), "Камень пошёл трещинами.");
}

TEST_F(Harvest, HitSequencesByKind) {
  struct Case {
    const char* kind;
    std::vector<std::string> notices;
    const char* item;
    int64_t draw;  // the injected random(3)
    int64_t gain;
  } cases[] = {
      {"wood",
       {"Кора надрублена. Ещё два удара.", "Дерево трещит. Остался один удар.",
        "Дерево повалено. Древесина в рюкзаке."},
       "wood",
       2,
       5},
      {"stone", {"Камень пошёл трещинами.", "Камень добыт."}, "stone", 0, 3},
      {"food", {"Ягоды собраны."}, "food", 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    FoundResource r = findResource(kSeed, c.kind);
    p.pos = r.at;
    const int64_t before = stockOf(p.Stock, c.item);
    // The gain is 3 plus the injected draw: 2 gives 5 wood, 0 gives 3 stone and 1 gives 4 food.
    w.draws = {c.draw};
    for (const std::string& n : c.notices) EXPECT_EQ(hit(r.at).notice, n);
    EXPECT_EQ(stockOf(p.Stock, c.item), before + c.gain);
    EXPECT_EQ(hit(r.at).error, "Этот ресурс уже добыт");
  }
  FoundResource tree = findResource(kSeed, "wood");
  // A felled tree is kept as a flag with no time, whereas stone stores the second at which it is
  // available again.
  EXPECT_TRUE(w.s.world.Felled[tree.key]);
  FoundResource stone = findResource(kSeed, "stone");
  EXPECT_EQ(w.s.world.Harvested[stone.key], w.now + 85);
}

TEST_F(Harvest, CachePaysCoinsAndFoodIfTheyFit) {
  FoundResource r = findResource(kSeed, "cache");
  p.pos = r.at;
  const int64_t cap = capacity(p);
  // A cache pays 7 coins and 3 food. With room for 6 coins it is refused whole and stays
  // available; with room for exactly 7 and 3 it fills both to the capacity.
  p.Stock["coins"] = cap - 6;
  EXPECT_EQ(hit(r.at).error, "На складе нет места");
  EXPECT_EQ(p.Stock["coins"], cap - 6);
  EXPECT_TRUE(w.s.available(r.key, w.now));
  p.Stock["coins"] = cap - 7;
  p.Stock["food"] = cap - 3;
  EXPECT_EQ(hit(r.at).notice, "Тайник открыт. В нём монеты и еда.");
  EXPECT_EQ(p.Stock["coins"], cap);
  EXPECT_EQ(p.Stock["food"], cap);
  EXPECT_EQ(w.s.world.Harvested[r.key], w.now + 85);
}

TEST_F(Harvest, FullStoreKeepsTheLastHitPending) {
  FoundResource r = findResource(kSeed, "stone");
  p.pos = r.at;
  // Even the smallest gain, 3, does not fit into room for 2. The second hit is refused but stays
  // counted, so after the store is emptied a single hit finishes the stone.
  p.Stock["stone"] = capacity(p) - 2;
  EXPECT_EQ(hit(r.at).notice, "Камень пошёл трещинами.");
  EXPECT_EQ(hit(r.at).error, "На складе нет места");
  EXPECT_EQ(p.hits, 2);
  p.Stock["stone"] = 0;
  w.draws = {1};
  EXPECT_EQ(hit(r.at).notice, "Камень добыт.");
  EXPECT_EQ(p.Stock["stone"], 4);
}

TEST_F(Harvest, OreVeinInACave) {
  const Point mouth = findCaveMouth(kSeed);
  p.Cave = mouth;
  for (int index = 0; index < kOreSpots; ++index) {
    SCOPED_TRACE(index);
    Ore ore = oreAt(index, kSeed, mouth.X, mouth.Z);
    p.pos = ore.at;
    w.draws = {0};
    EXPECT_EQ(hit(ore.at, index).notice, "В жиле появилась трещина.");
    EXPECT_EQ(hit(ore.at, index).notice, "Жила почти расколота.");
    EXPECT_EQ(hit(ore.at, index).notice, "Руда добыта.");
    EXPECT_EQ(w.s.world.Harvested[oreKey(index, mouth.X, mouth.Z)], w.now + 85);
  }
  // Iron and copper are summed because a vein may hold either. With a draw of 0 each of the 8
  // veins gives 3, so 24 in all, and valid indices run from 0 to 7.
  EXPECT_EQ(stockOf(p.Stock, "iron") + stockOf(p.Stock, "copper"), 8 * 3);
  EXPECT_EQ(refused(p.pos, 8).error, "Такая жила не найдена");
  EXPECT_EQ(refused(p.pos, -1).error, "Такая жила не найдена");
}

TEST_F(Harvest, RefusalsInOrder) {
  FoundResource tree = findResource(kSeed, "wood");
  p.pos = tree.at;
  EXPECT_EQ(refused({-0.1, 10}).error, "Место вне мира");
  // The upper edge is exclusive: 2500 itself is already outside.
  EXPECT_EQ(refused({2500, 10}).error, "Место вне мира");
  // The player stands on the tree here, so it is the target point that lies too far from the
  // resource. The next check keeps the target exact and moves the player away instead; both give
  // the same error.
  EXPECT_EQ(refused(offset(tree.at, 0.17, 0)).error, "Подойдите к ресурсу ближе");
  p.pos = offset(tree.at, 2.96, 0);
  EXPECT_EQ(refused(tree.at).error, "Подойдите к ресурсу ближе");
  p.pos = tree.at;
  // On the surface the index is ignored.
  Outcome out = hit(tree.at, 99);
  EXPECT_EQ(out.notice, "Кора надрублена. Ещё два удара.");
  // Cool-down: a hit 0.2 s later does not count.
  w.advance(-0.06);
  // The helper adds 0.26 s to the 0.06 s taken back, which leaves a net 0.2 s since the accepted
  // hit.
  EXPECT_EQ(refused(tree.at).error, "Подождите до следующего удара");
  // A taken resource is reported before the cool-down.
  w.s.world.Felled[tree.key] = true;
  w.advance(-0.26);
  // Taking back 0.26 s cancels the helper's step, so the cool-down is still running and both
  // refusals apply.
  EXPECT_EQ(refused(tree.at).error, "Этот ресурс уже добыт");
}

TEST_F(Harvest, RiverResourcesAreNotThere) {
  // The first cell in the river whose resource stands in the water.
  for (int64_t cx = 100; cx < 300; ++cx) {
    for (int64_t cz = 0; cz < 40; ++cz) {
      Resource r = resource(cx, cz, kSeed);
      if (riverGap(kSeed, r.at.X, r.at.Z) >= 3.35) continue;
      p.pos = r.at;
      // Player and target are both exactly on the resource, so distance cannot be the reason for
      // the refusal.
      EXPECT_EQ(refused(r.at).error, "Здесь нет доступного ресурса");
      return;
    }
  }
  FAIL() << "no wet resource";
}

TEST_F(Harvest, SwitchingResourceRestartsTheCount) {
  FoundResource tree = findResource(kSeed, "wood");
  FoundResource stone = findResource(kSeed, "stone");
  p.pos = tree.at;
  EXPECT_EQ(hit(tree.at).notice, "Кора надрублена. Ещё два удара.");
  p.pos = stone.at;
  EXPECT_EQ(hit(stone.at).notice, "Камень пошёл трещинами.");
  // Only one resource's count is remembered. Had the tree's first hit survived the visit to the
  // stone, this would report the second one.
  p.pos = tree.at;
  EXPECT_EQ(hit(tree.at).notice, "Кора надрублена. Ещё два удара.");
}

TEST_F(Harvest, TakenStoneRegrowsAfter85Seconds) {
  FoundResource stone = findResource(kSeed, "stone");
  p.pos = stone.at;
  hit(stone.at);
  EXPECT_EQ(hit(stone.at).notice, "Камень добыт.");
  const int64_t taken = w.now;
  w.now = taken + 84;
  EXPECT_EQ(refused(stone.at).error, "Этот ресурс уже добыт");
  // The stone is free as soon as the time equals the stored second, and its count starts again
  // from the first hit.
  w.now = taken + 85;
  EXPECT_EQ(hit(stone.at).notice, "Камень пошёл трещинами.");
}

}  // namespace
}  // namespace orvane::testing
