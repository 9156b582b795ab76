/*
 * Follows goods through the offer board and the deals at a frontier post. An offer takes its goods
 * out of the owner's stock at once; the board holds them until another player accepts or the owner
 * cancels, and total() counts both places to show that nothing appears or vanishes. The frontier
 * tests reuse the same two players and add a post found from the seed. Raids there depend on the
 * queued random draws and on the wall clock.
 */
#include <gtest/gtest.h>

#include "action_fixture.h"

namespace orvane::testing {
namespace {

class Trade : public ::testing::Test {
 protected:
  ActionWorld w;
  Point camp = dryCamp(kSeed);
  Player& mira = w.addPlayer("mira", camp);
  Player& bob = w.addPlayer("bob", dryCamp(kSeed, 3));

  Outcome run(Player& who, Action a) {
    return w.actChecked(who, a);
  }
  Outcome offer(Player& who, const char* give, int64_t amount, const char* want, int64_t price) {
    Action a = kind("offer");
    a.Item = give;
    a.Amount = amount;
    // Other carries the wanted good here, not a player's login as it does for ally and strike.
    a.Other = want;
    a.Price = price;
    return run(who, a);
  }
  std::string lastOfferOf(const Player& who) {
    // Returns the first match in the container's order, so the answer is definite only while the
    // player has a single offer, as in the tests that call it. An empty string means there is
    // none.
    for (const auto& [id, o] : w.s.world.Offers) {
      if (o.Owner == who.Login) return id;
    }
    return "";
  }
  Outcome close(Player& who, const char* k, const std::string& id) {
    Action a = kind(k);
    a.ID = id;
    return run(who, a);
  }
  // Every good held by the players and by the board.
  int64_t total(std::string_view item) {
    int64_t n = 0;
    for (const auto& [login, pl] : w.s.world.Players) n += stockOf(pl.Stock, item);
    // Only the given goods are added. The price stays in the taker's stock until the exchange, so
    // counting it here would count it twice.
    for (const auto& [id, o] : w.s.world.Offers) n += o.Give == item ? o.Amount : 0;
    return n;
  }
};

TEST_F(Trade, OfferRefusalsInOrder) {
  // With 5000 wood the row asking for 1000 cannot fail for lack of goods, so its refusal comes
  // from the limit of 999.
  mira.Stock = {{"wood", 5000}, {"coins", 5}};
  struct Case {
    const char* label;
    const char* give;
    int64_t amount;
    const char* want;
    int64_t price;
    const char* error;
  } cases[] = {
      {"same item", "wood", 10, "wood", 1, "Укажите разные ресурсы и количество от 1 до 999"},
      {"not a good", "cache", 1, "wood", 1, "Укажите разные ресурсы и количество от 1 до 999"},
      {"wanted not a good", "wood", 1, "Coins", 1,
       "Укажите разные ресурсы и количество от 1 до 999"},
      {"amount 0", "wood", 0, "coins", 1, "Укажите разные ресурсы и количество от 1 до 999"},
      {"amount 1000", "wood", 1000, "coins", 1, "Укажите разные ресурсы и количество от 1 до 999"},
      {"price -5", "wood", 10, "coins", -5, "Укажите разные ресурсы и количество от 1 до 999"},
      {"price 1000", "wood", 10, "coins", 1000, "Укажите разные ресурсы и количество от 1 до 999"},
      {"goods short", "coins", 6, "wood", 1, "Не хватает ресурса для обмена"},
      {"missing item", "iron", 1, "wood", 1, "Не хватает ресурса для обмена"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(offer(mira, c.give, c.amount, c.want, c.price).error, c.error);
  }
  // Both ends of the range are valid: an amount of 999 for a price of 1.
  EXPECT_EQ(offer(mira, "wood", 999, "coins", 1).notice, "Предложение выставлено.");
  // Together with the offer above these make four, the most one player may have.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(offer(mira, "wood", 1, "food", 1).notice, "Предложение выставлено.");
  // The goods test comes before the per-player limit.
  EXPECT_EQ(offer(mira, "coins", 6, "wood", 1).error, "Не хватает ресурса для обмена");
  // Five coins are exactly what the player holds, so the goods test passes and only the limit is
  // left to refuse.
  EXPECT_EQ(offer(mira, "coins", 5, "wood", 1).error, "Можно разместить до четырёх предложений");
}

TEST_F(Trade, FullBoardRefusesEveryOffer) {
  // Written straight to the board under another owner, so the limit of four per player plays no
  // part. The board is full at 80.
  for (int i = 0; i < 80; ++i) {
    const std::string id = "x" + std::to_string(i);
    w.s.world.Offers[id] = Offer{id, "ghost", "wood", 1, "stone", 1, w.now};
  }
  // A full board answers with the same text as a malformed offer, although this offer is valid.
  EXPECT_EQ(offer(mira, "wood", 1, "stone", 1).error,
            "Укажите разные ресурсы и количество от 1 до 999");
  // With 79 left there is room for one more.
  w.s.world.Offers.erase("x0");
  EXPECT_EQ(offer(mira, "wood", 1, "stone", 1).notice, "Предложение выставлено.");
}

TEST_F(Trade, OfferHoldsTheGoodsUntilTakenOrWithdrawn) {
  mira.Stock["wood"] = 30;
  const int64_t wood = total("wood");
  ASSERT_EQ(offer(mira, "wood", 10, "coins", 4).notice, "Предложение выставлено.");
  const std::string id = lastOfferOf(mira);
  ASSERT_EQ(id.size(), 48u);
  // A reference into the board, so it may only be read before the cancel below erases the offer.
  const Offer& o = w.s.world.Offers.at(id);
  EXPECT_EQ(o.ID, id);
  EXPECT_EQ(o.Owner, "mira");
  EXPECT_EQ(o.Give, "wood");
  EXPECT_EQ(o.Amount, 10);
  EXPECT_EQ(o.Want, "coins");
  EXPECT_EQ(o.Price, 4);
  EXPECT_EQ(o.At, w.now);
  EXPECT_EQ(mira.Stock["wood"], 20);
  EXPECT_EQ(total("wood"), wood);

  // Owners cannot accept their own offer and others cannot cancel it. Both get one text, and an
  // offer that has left the board gets another.
  EXPECT_EQ(close(mira, "accept", id).error, "Предложение недоступно");
  EXPECT_EQ(close(bob, "cancel", id).error, "Предложение недоступно");
  EXPECT_EQ(close(mira, "cancel", id).notice, "Предложение снято.");
  EXPECT_EQ(mira.Stock["wood"], 30);
  EXPECT_TRUE(w.s.world.Offers.empty());
  EXPECT_EQ(close(mira, "cancel", id).error, "Предложение уже закрыто");

  ASSERT_EQ(offer(mira, "wood", 10, "coins", 4).notice, "Предложение выставлено.");
  const std::string second = lastOfferOf(mira);
  // Bob has exactly the price. He ends with no coins and 1 + 10 wood, while the 4 coins bring Mira
  // to 10.
  bob.Stock = {{"coins", 4}, {"wood", 1}};
  const int64_t woodBefore = total("wood"), coinsBefore = total("coins");
  EXPECT_EQ(close(bob, "accept", second).notice, "Обмен завершён.");
  EXPECT_EQ(total("wood"), woodBefore);
  EXPECT_EQ(total("coins"), coinsBefore);
  EXPECT_EQ(bob.Stock["coins"], 0);
  EXPECT_EQ(bob.Stock["wood"], 11);
  EXPECT_EQ(mira.Stock["coins"], 10);
  EXPECT_EQ(mira.Stock["wood"], 20);
  EXPECT_EQ(close(bob, "accept", second).error, "Предложение уже закрыто");
}

TEST_F(Trade, AcceptRefusals) {
  mira.Stock["wood"] = 30;
  ASSERT_EQ(offer(mira, "wood", 10, "coins", 4).notice, "Предложение выставлено.");
  const std::string id = lastOfferOf(mira);
  // The two ceiling rows miss by one: 9990 wood plus 10 and 9996 coins plus 4 would both reach
  // 10000.
  struct Case {
    const char* label;
    std::function<void()> setup;
    const char* error;
  } cases[] = {
      {"taker short of the price", [&] { bob.Stock["coins"] = 3; },
       "Не хватает ресурсов или места на складе"},
      {"taker's goods would pass 9999", [&] { bob.Stock["wood"] = 9990; },
       "Не хватает ресурсов или места на складе"},
      {"owner's price would pass 9999", [&] { mira.Stock["coins"] = 9996; },
       "Не хватает ресурсов или места на складе"},
      {"owner banned", [&] { mira.Banned = true; }, "Предложение недоступно"},
      {"owner blocked", [&] { mira.Blocked = true; }, "Предложение недоступно"},
      {"owner gone", [&] { w.s.world.Offers.at(id).Owner = "ghost"; }, "Предложение недоступно"},
      {"unknown id", [&] { w.s.world.Offers.clear(); }, "Предложение уже закрыто"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Player m = mira, b = bob;
    // The board is copied too, because some rows rename the owner or clear it.
    const auto offers = w.s.world.Offers;
    // Ten coins cover the price of 4, so a refusal comes from what the setup changes next. It has
    // to run before the setup, which may overwrite part of this stock.
    bob.Stock = {{"coins", 10}};
    c.setup();
    EXPECT_EQ(close(bob, "accept", id).error, c.error);
    mira = m;
    bob = b;
    w.s.world.Offers = offers;
  }
  // Capacity does not limit the board: the taker may pass its store's ceiling.
  bob.Stock = {{"coins", 4}, {"wood", 9989}};
  EXPECT_EQ(close(bob, "accept", id).notice, "Обмен завершён.");
  // Landing exactly on 9999 is allowed.
  EXPECT_EQ(bob.Stock["wood"], 9999);
}

TEST_F(Trade, CancelNeedsRoomUnderTheCeiling) {
  mira.Stock["wood"] = 30;
  ASSERT_EQ(offer(mira, "wood", 10, "coins", 4).notice, "Предложение выставлено.");
  const std::string id = lastOfferOf(mira);
  // Set after the offer has taken its 10 wood. Returning them to 9990 would give 10000 and is
  // refused, and the offer stays open, so the second try from 9989 can succeed.
  mira.Stock["wood"] = 9990;
  EXPECT_EQ(close(mira, "cancel", id).error, "Освободите место на складе");
  mira.Stock["wood"] = 9989;
  EXPECT_EQ(close(mira, "cancel", id).notice, "Предложение снято.");
  EXPECT_EQ(mira.Stock["wood"], 9999);
}

class Frontier : public Trade {
 protected:
  Point post = findPost(kSeed);
  Action frontier(const char* item, Point named) {
    // The point names the post and Item says what to do there: buy, sell or raid.
    Action a = at("frontier", named);
    a.Item = item;
    return a;
  }
};

TEST_F(Frontier, PlaceRefusals) {
  mira.pos = post;
  EXPECT_EQ(run(mira, frontier("buy", {-1, post.Z})).error, "Место вне мира");
  // Being in a cave gets the same answer as a point outside the world, even when the player stands
  // at the post.
  mira.Cave = {10.5, 10.5};
  EXPECT_EQ(run(mira, frontier("buy", post)).error, "Место вне мира");
  mira.Cave = {};
  EXPECT_EQ(run(mira, frontier("buy", offset(post, 0.21, 0))).error, "Подойдите к заставе");
  // The place is tested before the deal: an unknown deal named 0.21 off the post hears about the
  // place, and only at the right point is it called unknown.
  EXPECT_EQ(run(mira, frontier("dance", offset(post, 0.21, 0))).error, "Подойдите к заставе");
  EXPECT_EQ(run(mira, frontier("dance", post)).error, "Неизвестное действие");
  // Just too far; the next test trades from 4.5.
  mira.pos = offset(post, 0, 4.51);
  EXPECT_EQ(run(mira, frontier("buy", post)).error, "Подойдите к заставе");
}

TEST_F(Frontier, BuyAndSell) {
  mira.pos = offset(post, 0, 4.5);
  // Coins and wood are each one short of the price. Food is close to the ceiling, so the purchase
  // below adds only 2 of its 5 and still costs the full 3 coins.
  mira.Stock = {{"coins", 2}, {"wood", 4}, {"food", 9997}};
  EXPECT_EQ(run(mira, frontier("buy", post)).error, "Нужно 3 монеты");
  EXPECT_EQ(run(mira, frontier("sell", post)).error, "Нужно 5 древесины");
  mira.Stock["coins"] = 3;
  EXPECT_EQ(run(mira, frontier("buy", post)).notice, "Сделка заключена: +5 припасов.");
  EXPECT_EQ(mira.Stock["coins"], 0);
  EXPECT_EQ(mira.Stock["food"], 9999);
  mira.Stock["wood"] = 5;
  EXPECT_EQ(run(mira, frontier("sell", post)).notice, "Сделка заключена: +3 монеты.");
  EXPECT_EQ(mira.Stock["wood"], 0);
  EXPECT_EQ(mira.Stock["coins"], 3);
}

TEST_F(Frontier, RaidChance) {
  mira.pos = post;
  // The chances follow 45 + 8 * level, plus 10 for a tower and 9 for each soldier near the post.
  // Level 2 with a tower and two soldiers gives 45 + 16 + 10 + 18 = 89. The sum is not capped, so
  // the last row reaches 140.
  struct Case {
    const char* label;
    int64_t level;
    bool tower;
    int soldiersNear;
    int64_t chance;
  } cases[] = {
      {"level 1", 1, false, 0, 53},
      {"level 1 with a tower", 1, true, 0, 63},
      {"level 3", 3, false, 0, 69},
      {"level 2, tower, two soldiers", 2, true, 2, 89},
      {"level 5, tower, five soldiers", 5, true, 5, 140},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    mira.Level = c.level;
    mira.Buildings.resize(1);
    if (c.tower) mira.Buildings.push_back({"tower", offset(camp, 0, 4)});
    // Keeps the two starting workers and drops the soldiers of the previous row.
    mira.Units.resize(2);
    for (int i = 0; i < c.soldiersNear; ++i) {
      Unit u = makeUnit(2 + i, "soldier", camp.X, camp.Z);
      // 8.99 is near enough to count, while the soldier placed at 9 below is not.
      u.pos = offset(post, 8.99, 0);
      mira.Units.push_back(u);
    }
    // Soldiers that do not count: too far, down, or not soldiers.
    Unit far = makeUnit(9, "soldier", camp.X, camp.Z);
    far.pos = offset(post, 9, 0);
    Unit down = makeUnit(10, "soldier", camp.X, camp.Z);
    down.pos = post;
    down.HP = 0;
    Unit guard = makeUnit(11, "guard", camp.X, camp.Z);
    guard.pos = post;
    mira.Units.insert(mira.Units.end(), {far, down, guard});

    // A draw just below the chance wins; a draw equal to it loses.
    mira.HP = 100;
    // Clears the rest period that the previous raid began; without it this raid would be refused.
    mira.LastRaid = 0;
    mira.Stock = {{"coins", 1}, {"stone", 0}};
    // The fixture reduces a draw modulo the requested range, so the draw is held to 99 instead of
    // passing 139 for the last row.
    w.draws = {std::min<int64_t>(c.chance - 1, 99)};
    EXPECT_EQ(run(mira, frontier("raid", post)).notice, "Вылазка удалась: +8 монет и +6 камня.");
    EXPECT_EQ(mira.Stock["coins"], 9);
    EXPECT_EQ(mira.Stock["stone"], 6);
    EXPECT_EQ(mira.LastRaid, w.now);
    // A chance of 100 or more leaves no losing draw to try.
    if (c.chance < 100) {
      mira.LastRaid = 0;
      w.draws = {c.chance};
      EXPECT_EQ(run(mira, frontier("raid", post)).notice,
                "Застава отбила вылазку. Вы потеряли 35 здоровья.");
      EXPECT_EQ(mira.HP, 65);
    }
  }
}

TEST_F(Frontier, RaidRestAndDefeat) {
  mira.pos = post;
  // A lost raid takes 35 health, which is all there is, so this one ends in defeat: back to camp
  // with full health. The loss of up to three coins takes both that are left.
  mira.HP = 35;
  mira.Stock = {{"coins", 2}};
  // Well above the 53 of a level 1 player without tower or soldiers, so the raid is lost.
  w.draws = {99};
  EXPECT_EQ(run(mira, frontier("raid", post)).notice,
            "Отряд отступил в лагерь и потерял до трёх монет.");
  EXPECT_EQ(mira.HP, 100);
  EXPECT_EQ(mira.pos, camp);
  EXPECT_EQ(mira.Stock["coins"], 0);
  // Defeat starts the rest period just as a win does.
  EXPECT_EQ(mira.LastRaid, w.now);

  mira.pos = post;
  // The rest is counted on the wall clock, so now is moved directly and advance() would not help.
  // After 44 seconds the raid is refused, after 45 it is allowed.
  w.now += 44;
  EXPECT_EQ(run(mira, frontier("raid", post)).error, "После вылазки отряд отдыхает");
  w.now += 1;
  w.draws = {0};
  EXPECT_EQ(run(mira, frontier("raid", post)).notice, "Вылазка удалась: +8 монет и +6 камня.");
}

}  // namespace
}  // namespace orvane::testing
