/*
 * Checks the actions a player takes at a cave mouth, kitchen, fire, forge, tent and barracks. A
 * test sets position, cave, stock and buildings by hand, sends an action through run, then
 * compares the notice or error text and the state left behind. Player, stock and clock carry over
 * from one action to the next inside a test, so the order of statements matters. The table tests
 * put back what their cases change, so that one case cannot decide another.
 */
#include <gtest/gtest.h>

#include "../actions/action_fixture.h"
#include "expedition/expedition.h"

namespace orvane::testing {
namespace {

// Members are initialised in declaration order and p is built from w and camp, so it must stay
// below them. gtest makes a new fixture for each test, so nothing carries over between tests.
class Services : public ::testing::Test {
 protected:
  ActionWorld w;
  Point camp = dryCamp(kSeed);
  Player& p = w.addPlayer("mira", camp);

  // The offset counts from camp, not from where the player stands. The returned reference points
  // into a vector and is no longer valid once a later push_back makes it reallocate.
  Building& place(const std::string& k, double dx, double dz) {
    p.Buildings.push_back({k, {camp.X + dx, camp.Z + dz}});
    return p.Buildings.back();
  }
  // Runs the action and checks that a refusal left the world untouched.
  Outcome run(Action a) {
    return w.actChecked(p, a);
  }
};

TEST_F(Services, NearBuildingIsInclusiveAndFalseInsideACave) {
  p.Buildings.push_back({"cook", eastAt(camp, 3.7)});
  p.pos = camp;
  // The cook building stands 3.7 away, so a reach of 3.7 finds it and 3.69 does not.
  EXPECT_TRUE(nearBuilding(p, "cook", 3.7));
  EXPECT_FALSE(nearBuilding(p, "cook", 3.69));
  EXPECT_FALSE(nearBuilding(p, "forge", 100));
  // A non-zero Cave means the player is underground. With a reach of 100, distance cannot be what
  // makes the next answer false.
  p.Cave = {10.5, 10.5};
  EXPECT_FALSE(nearBuilding(p, "cook", 100));
}

TEST_F(Services, EnterAndLeaveACave) {
  const Point mouth = findCaveMouth(kSeed);
  p.pos = offset(mouth, 3, 0);
  // Starts above zero so that the later check for 0 shows that entering clears the credit.
  p.moveCredit = 5;
  Outcome in = run(at("cave", mouth));
  EXPECT_EQ(in.notice, "Вы вошли в пещеру.");
  EXPECT_EQ(p.Cave, mouth);
  EXPECT_EQ(p.pos, offset(mouth, 0, 1));
  EXPECT_EQ(p.moveCredit, 0);

  // Inside, the named point is ignored: any "cave" near the exit leaves.
  p.moveCredit = 5;
  // Entering left the player one unit along Z from the mouth, which is the inner exit, so leaving
  // needs no walk first.
  Outcome out = run(at("cave", {1, 1}));
  EXPECT_EQ(out.notice, "Вы вышли на поверхность.");
  EXPECT_EQ(p.Cave, Point{});
  EXPECT_EQ(p.pos, mouth);
  EXPECT_EQ(p.moveCredit, 0);
}

TEST_F(Services, CaveRefusals) {
  const Point mouth = findCaveMouth(kSeed);
  // The inner exit lies at the mouth plus 1 along Z, so standing at +4 is exactly 3 away and
  // accepted, while +4.01 is 3.01 away and refused.
  struct Case {
    const char* label;
    bool inside;
    Point stand;
    Point named;
    const char* error;  // empty: accepted
  } cases[] = {
      {"3.01 from the mouth", false, offset(mouth, 3.01, 0), mouth, "Подойдите ко входу в пещеру"},
      {"3 from the mouth", false, offset(mouth, 0, -3), mouth, ""},
      {"named point 0.13 off", false, mouth, offset(mouth, 0.13, 0), "Подойдите ко входу в пещеру"},
      {"named point 0.1 off", false, mouth, offset(mouth, 0.1, 0), ""},
      {"no cave at the point", false, camp, camp, "Подойдите ко входу в пещеру"},
      {"3 from the inner exit", true, offset(mouth, 0, 4), {}, ""},
      {"3.01 from the inner exit", true, offset(mouth, 0, 4.01), {}, "Вернитесь к выходу"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An accepted case moves the player into or out of the cave, so cave and position are both set
    // again before the action.
    p.Cave = c.inside ? mouth : Point{};
    p.pos = c.stand;
    Outcome out = run(at("cave", c.named));
    EXPECT_EQ(out.error, c.error);
  }
}

TEST_F(Services, CookRestAndSmelt) {
  place("cook", 0, 3);
  place("forge", 0, -3);
  p.pos = camp;  // fire at +2, kitchen and forge at 3
  const int64_t cap = capacity(p);

  // Cooking makes five portions and needs room for all of them: cap - 5 fills the store exactly,
  // while cap - 4 is refused although four would still fit.
  p.Stock["food"] = cap - 5;
  EXPECT_EQ(run(kind("cook")).notice, "Приготовлено пять порций еды.");
  EXPECT_EQ(p.Stock["food"], cap);
  EXPECT_EQ(p.Stock["wood"], 23);
  p.Stock["food"] = cap - 4;
  EXPECT_EQ(run(kind("cook")).error, "Нужны кухня, дерево и место на складе");

  p.Stock["food"] = 10;
  // Rest restores 35 health but stops at 100: 80 becomes 100 here, not 115, and 50 becomes 85
  // further down.
  p.HP = 80;
  EXPECT_EQ(run(kind("rest")).notice, "Отдых у костра восстановил здоровье.");
  EXPECT_EQ(p.HP, 100);
  EXPECT_EQ(p.Stock["food"], 9);
  EXPECT_EQ(p.LastRest, w.now);
  p.HP = 50;
  // Eleven seconds after a rest is too early; one more second makes twelve, which is enough.
  w.now += 11;
  EXPECT_EQ(run(kind("rest")).error, "Нужны костёр, одна еда и время на отдых");
  w.now += 1;
  EXPECT_EQ(run(kind("rest")).notice, "Отдых у костра восстановил здоровье.");
  EXPECT_EQ(p.HP, 85);
  w.now += 100;
  // The wait is over and food is left, so full health is the one reason for this refusal.
  p.HP = 100;
  EXPECT_EQ(run(kind("rest")).error, "Нужны костёр, одна еда и время на отдых");

  Action smelt = kind("smelt");
  smelt.Item = "iron";
  p.Stock["iron"] = 2;
  EXPECT_EQ(run(smelt).notice, "Кузница выплавила слиток.");
  EXPECT_EQ(p.Stock["iron"], 0);
  EXPECT_EQ(p.Stock["metal"], 1);
  EXPECT_EQ(p.Stock["wood"], 22);
  // None of these names counts as ore, even with 50 in stock, and the match is case-sensitive. The
  // first round also raises wood to 50, so fuel is not what is lacking.
  for (const char* item : {"wood", "metal", "", "Iron"}) {
    smelt.Item = item;
    p.Stock[item] = 50;
    EXPECT_EQ(run(smelt).error, "Нужны кузница, две единицы руды, дерево и место на складе")
        << item;
  }
  smelt.Item = "copper";
  p.Stock["copper"] = 2;
  // Ore and wood are both at hand, so only the full metal store can refuse the smelting.
  p.Stock["metal"] = cap;
  EXPECT_EQ(run(smelt).error, "Нужны кузница, две единицы руды, дерево и место на складе");
}

TEST_F(Services, ServicesNeedTheirBuildingAndTheSurface) {
  p.pos = camp;
  // Low health here and four iron below remove the other grounds for refusing rest and smelting.
  p.HP = 50;
  place("cook", 0, 3);
  place("forge", 0, -3);
  p.Stock["iron"] = 4;
  Action smelt = kind("smelt");
  smelt.Item = "iron";
  const Point mouth = findCaveMouth(kSeed);
  p.Cave = mouth;  // standing on the same coordinates, but underground
  EXPECT_EQ(run(kind("cook")).error, "Нужны кухня, дерево и место на складе");
  EXPECT_EQ(run(kind("rest")).error, "Нужны костёр, одна еда и время на отдых");
  EXPECT_EQ(run(smelt).error, "Нужны кузница, две единицы руды, дерево и место на складе");
  p.Cave = {};
  // The kitchen is at +3 and the player at +7, so they are 4 apart, out of reach.
  p.pos = offset(camp, 0, 7);
  EXPECT_EQ(run(kind("cook")).error, "Нужны кухня, дерево и место на складе");
}

// The role travels in Item, the same field that names the ore for smelting.
Action recruit(const char* role) {
  Action a = kind("recruit");
  a.Item = role;
  return a;
}

TEST_F(Services, RecruitRefusalsInOrder) {
  place("tent", 0, 3);
  // Must be placed last: the case far from the barracks removes it with pop_back and leaves the
  // tent standing.
  place("barracks", 0, -3);
  p.pos = camp;
  p.Stock = {{"food", 20}, {"coins", 50}};
  struct Case {
    const char* label;
    const char* role;
    std::function<void()> setup;
    const char* error;
  } cases[] = {
      {"unknown role", "knight", [] {}, "Неизвестная роль"},
      {"empty role", "", [] {}, "Неизвестная роль"},
      {"role in other case", "Worker", [] {}, "Неизвестная роль"},
      {"far from the barracks", "guard", [&] { p.Buildings.pop_back(); },
       "Подойдите к палатке или казарме нужного типа"},
      {"no free bed", "worker",
       [&] {
         // A new camp has two beds and the tent adds two. The two starting units and these two
         // fill all four.
         p.Units.push_back(makeUnit(2, "worker", camp.X, camp.Z));
         p.Units.push_back(makeUnit(3, "worker", camp.X, camp.Z));
       },
       "Для нового бойца нужна свободная койка в палатке"},
      {"bed before money", "worker",
       [&] {
         // Both beds and stock fail here, so the bed message shows that beds are checked before
         // the price.
         p.Stock = {};
         p.Units.push_back(makeUnit(2, "worker", camp.X, camp.Z));
         p.Units.push_back(makeUnit(3, "worker", camp.X, camp.Z));
       },
       "Для нового бойца нужна свободная койка в палатке"},
      {"soldier without metal", "soldier", [] {}, "Не хватает припасов для найма"},
      {"worker one coin short", "worker", [&] { p.Stock["coins"] = 5; },
       "Не хватает припасов для найма"},
      {"no food", "guard", [&] { p.Stock["food"] = 1; }, "Не хватает припасов для найма"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // p refers to the player inside the world, so assigning the copy back undoes the units,
    // buildings and stock that setup changed.
    const Player saved = p;
    c.setup();
    EXPECT_EQ(run(recruit(c.role)).error, c.error);
    p = saved;
  }
}

TEST_F(Services, RecruitAddsTheNextNamedUnit) {
  place("barracks", 0, -3);
  place("tent", 0, 3);
  p.pos = camp;
  // Exactly the price of one soldier, so the three stocks must end at zero.
  p.Stock = {{"food", 2}, {"coins", 13}, {"metal", 1}};
  EXPECT_EQ(run(recruit("soldier")).notice, "Новый участник присоединился к отряду.");
  ASSERT_EQ(p.Units.size(), 3u);
  const Unit& u = p.Units[2];
  EXPECT_EQ(u.Name, "Рута");
  EXPECT_EQ(u.Role, "soldier");
  EXPECT_EQ(u.Job, "escort");
  EXPECT_NEAR(distance(u.pos, camp), 2.07, 1e-9);
  EXPECT_EQ(stockOf(p.Stock, "food"), 0);
  EXPECT_EQ(stockOf(p.Stock, "coins"), 0);
  EXPECT_EQ(stockOf(p.Stock, "metal"), 0);
}

TEST_F(Services, BedsGrowWithTentsUpToTwelve) {
  p.pos = camp;
  p.Stock = {{"food", 999}, {"coins", 999}};
  // A new camp has two beds, both taken, and no tent to recruit at.
  EXPECT_EQ(run(recruit("worker")).error, "Подойдите к палатке или казарме нужного типа");
  place("tent", 0, 3);
  // The first tent gives 2 + 2 = 4 beds. The tent placed at the end of a round raises the limit by
  // two for the next one, so five tents reach twelve.
  for (size_t want : {4u, 6u, 8u, 10u, 12u}) {
    while (p.Units.size() < want) {
      // This check must be fatal: a refused recruit leaves the unit count unchanged, and the loop
      // would never end.
      ASSERT_EQ(run(recruit("worker")).notice, "Новый участник присоединился к отряду.");
    }
    EXPECT_EQ(run(recruit("worker")).error, "Для нового бойца нужна свободная койка в палатке")
        << want;
    place("tent", -3, static_cast<double>(want));  // one more tent, two more beds
  }
  // Six tents still give only twelve beds.
  EXPECT_EQ(countBuilding(p, "tent"), 6);
  EXPECT_EQ(run(recruit("worker")).error, "Для нового бойца нужна свободная койка в палатке");
  EXPECT_EQ(p.Units.back().Name, "Дан");
}

}  // namespace
}  // namespace orvane::testing
