/*
 * Puts single actions to the rules and checks the answer text together with the player's state
 * afterwards. The fixture holds one player at a dry camp, and its run() also fails a test when a
 * refused action changes the encoded world. Table rows act on the same player one after another,
 * so each loop first sets the state its row depends on. The last test works one level higher: it
 * sends whole requests to the action endpoint, with a new world for each row.
 */
#include <gtest/gtest.h>

#include <functional>

#include "action_fixture.h"
#include "main/endpoints.h"

namespace orvane::testing {
namespace {

class Apply : public ::testing::Test {
 protected:
  // Members are initialised from top to bottom, so the world and the camp point have to stand
  // above p, which is bound to the player stored inside w.
  ActionWorld w;
  Point camp = dryCamp(kSeed);
  Player& p = w.addPlayer("mira", camp);

  Outcome run(Action a) {
    return w.actChecked(p, a);
  }
};

TEST_F(Apply, UnknownKinds) {
  // Kinds match exactly: another case, a trailing space and an empty string are all unknown.
  for (const char* k : {"", "Eat", "EAT", "gather ", "fly", "Cave"}) {
    EXPECT_EQ(run(kind(k)).error, "Неизвестное действие") << '"' << k << '"';
  }
}

TEST_F(Apply, Eat) {
  // The first row fails both tests, with one unit of food and full health, and gets the food
  // answer, so food is tested first. A meal costs 2 food and adds 25 health up to 100: 90 would
  // become 115 and stops at 100, while 40 becomes 65.
  struct Case {
    const char* label;
    int64_t food, hp;
    const char* error;
    int64_t foodAfter, hpAfter;
  } cases[] = {
      {"food comes first", 1, 100, "Нужно две единицы еды", 1, 100},
      {"full health", 5, 100, "У вас полное здоровье", 5, 100},
      {"capped at 100", 2, 90, "", 0, 100},
      {"plus 25", 3, 40, "", 1, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    p.Stock["food"] = c.food;
    p.HP = c.hp;
    Outcome out = run(kind("eat"));
    EXPECT_EQ(out.error, c.error);
    if (out.error.empty()) {
      EXPECT_EQ(out.notice, "Здоровье восстановлено.");
    }
    EXPECT_EQ(p.Stock["food"], c.foodAfter);
    EXPECT_EQ(p.HP, c.hpAfter);
  }
}

Action job(int64_t index, const char* j) {
  Action a = kind("job");
  a.Index = index;
  a.Job = j;
  return a;
}

TEST_F(Apply, JobRefusalsInOrder) {
  // The guard lands at index 2, behind the two starting workers, which makes 3 the first index
  // past the squad.
  p.Units.push_back(makeUnit(2, "guard", camp.X, camp.Z));
  // The index is tested first, then the kitchen, then the role. A guard told to cook without a
  // kitchen fails the last two and hears about the kitchen; once one stands, the same order is
  // refused for the role.
  struct Case {
    const char* label;
    int64_t index;
    const char* job;
    bool kitchen;
    const char* error;
  } cases[] = {
      {"negative index", -1, "gather", false, "Неизвестный участник отряда"},
      {"index past the squad", 3, "gather", false, "Неизвестный участник отряда"},
      {"worker cooks without kitchen", 0, "cook", false, "Сначала постройте кухню"},
      {"guard cooks without kitchen", 2, "cook", false, "Сначала постройте кухню"},
      {"guard cooks with kitchen", 2, "cook", true, "Это задание недоступно для роли"},
      {"worker patrols", 0, "patrol", true, "Это задание недоступно для роли"},
      {"worker escorts", 1, "escort", false, "Это задание недоступно для роли"},
      {"guard gathers", 2, "gather", false, "Это задание недоступно для роли"},
      {"unknown job", 0, "fish", false, "Это задание недоступно для роли"},
      {"empty job", 2, "", false, "Это задание недоступно для роли"},
      {"worker mines", 0, "mine", false, ""},
      {"worker forages", 1, "forage", false, ""},
      {"worker idles", 0, "idle", false, ""},
      {"worker cooks with kitchen", 1, "cook", true, ""},
      {"guard escorts", 2, "escort", false, ""},
      {"guard idles", 2, "idle", false, ""},
      {"guard patrols", 2, "patrol", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Cuts the list back to the starting fire, so that a kitchen from an earlier row cannot help a
    // later one.
    p.Buildings.resize(1);
    if (c.kitchen) p.Buildings.push_back({"cook", offset(camp, 0, 30)});
    Outcome out = run(job(c.index, c.job));
    EXPECT_EQ(out.error, c.error);
    // The unit is looked up only after success, because refused rows may hold an index outside the
    // list.
    if (out.error.empty()) {
      EXPECT_EQ(out.notice, "Задание назначено.");
      EXPECT_EQ(p.Units[c.index].Job, c.job);
    }
  }
}

TEST_F(Apply, JobRestartsTheUnit) {
  Unit& u = p.Units[1];
  u.Job = "gather";
  u.Task = "working";
  u.WorkKey = "12:13";
  u.Next = 5;
  // Repeating the job the unit already has still starts it afresh: the work key is dropped and
  // Next moves from 5 to the current time.
  EXPECT_EQ(run(job(1, "gather")).notice, "Задание назначено.");
  EXPECT_EQ(u.Job, "gather");
  EXPECT_EQ(u.Task, "rest");
  EXPECT_EQ(u.WorkKey, "");
  EXPECT_EQ(u.Next, w.now);
  // Cargo blocks any change here, even to idle, which the table above allows for a worker.
  u.Cargo = "wood";
  EXPECT_EQ(run(job(1, "idle")).error, "Сначала поселенцу нужно отнести груз на склад");
}

TEST_F(Apply, PvpSwitch) {
  Action a = kind("pvp");
  a.Enabled = true;
  EXPECT_EQ(run(a).notice, "Дуэли включены.");
  EXPECT_TRUE(p.PVP);
  a.Enabled = false;
  EXPECT_EQ(run(a).notice, "Дуэли отключены.");
  EXPECT_FALSE(p.PVP);
}

TEST_F(Apply, Ally) {
  // Bob's camp is 40 from this one and Eve's is 30, both inside the reach of 42. Rows that stand
  // at the own camp are therefore refused for their name, ban or cave and not for distance.
  Player& bob = w.addPlayer("bob", offset(camp, 40, 0));
  Player& eve = w.addPlayer("eve", offset(camp, 0, 30));
  eve.Banned = true;
  Action a = kind("ally");
  a.Enabled = true;
  struct Case {
    const char* label;
    const char* other;
    Point stand;
    bool cave;
    const char* error;
  } cases[] = {
      {"exactly 42 from the camp", "bob", eastAt(bob.Camp, 42), false, ""},
      {"42.01 from the camp", "bob", offset(bob.Camp, 42.01, 0), false, "Подойдите к лагерю"},
      {"oneself", "mira", camp, false, "Подойдите к лагерю"},
      {"login in other case", "Bob", camp, false, "Подойдите к лагерю"},
      {"unknown player", "zed", camp, false, "Подойдите к лагерю"},
      {"banned player", "eve", camp, false, "Подойдите к лагерю"},
      {"in a cave", "bob", camp, true, "Подойдите к лагерю"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this an invitation left by the first row would still be there for the later ones.
    p.Relations.clear();
    p.pos = c.stand;
    p.Cave = c.cave ? Point{10.5, 10.5} : Point{};
    a.Other = c.other;
    Outcome out = run(a);
    EXPECT_EQ(out.error, c.error);
    if (out.error.empty()) {
      EXPECT_EQ(p.Relations[c.other], "invite");
    }
  }
  // Only the acting player's own entry changes; withdrawing removes it.
  p.pos = camp;
  p.Cave = {};
  a.Other = "bob";
  EXPECT_EQ(run(a).notice, "Отношения обновлены.");
  EXPECT_TRUE(bob.Relations.empty());
  a.Enabled = false;
  EXPECT_EQ(run(a).notice, "Отношения обновлены.");
  EXPECT_TRUE(p.Relations.empty());
  // Withdrawing an invitation that is no longer there is accepted and gives the same notice.
  EXPECT_EQ(run(a).notice, "Отношения обновлены.");
}

// The kind is looked up only after every check of the request itself: a request of an unknown
// kind that also fails one of them gets that check's answer, and only a request that passes them
// all is told the kind is unknown.
TEST(ActionKindLookup, ComesAfterTheRequestChecks) {
  // The extra field "colour" is what makes the first body unreadable: the last row sends the same
  // kind without it and gets as far as the lookup.
  struct Case {
    const char* label;
    std::string body;
    std::function<void(Server&, Player&)> setUp;
    int status;
    std::string error;
  } cases[] = {
      {"unreadable body", R"({"kind":"dance","colour":1})", nullptr, 400, "Некорректный запрос"},
      {"no session", R"({"kind":"dance"})",
       [](Server& s, Player&) { s.sessions.clear(); }, 401, "Войдите в аккаунт"},
      {"banned", R"({"kind":"dance"})", [](Server&, Player& p) { p.Banned = true; }, 403,
       "Доступ закрыт"},
      {"blocked", R"({"kind":"dance"})", [](Server&, Player& p) { p.Blocked = true; }, 423,
       "Многопользовательская игра приостановлена"},
      {"paused world", R"({"kind":"dance"})",
       [](Server& s, Player&) { s.world.Multiplayer = false; }, 423,
       "Многопользовательская игра приостановлена"},
      {"too many requests", R"({"kind":"dance"})",
       [](Server& s, Player& p) {
         // Spends the player's whole allowance. The injected clock stands still meanwhile, so
         // every call falls at the same moment of the window.
         while (allow(s.gameLimits, p.Login, 220, std::chrono::seconds(60), s.now())) {
         }
       },
       429, "Слишком много запросов"},
      {"saves failing", R"({"kind":"dance"})", [](Server& s, Player&) { s.saveFailed = true; },
       503, "Не удалось сохранить игру, попробуйте позже"},
      {"every check passed", R"({"kind":"dance"})", nullptr, 400, "Неизвестное действие"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The set-ups change server-wide state such as the sessions, the multiplayer switch and the
    // failed-save flag, so a shared world would let one row decide the next.
    ActionWorld w;
    Player& p = w.addPlayer("mira", {1250.5, 1250.5});
    // The key has to equal the token in the Authorization header below, and the expiry is counted
    // from the injected clock.
    w.s.sessions["tok"] = session{"mira", w.s.now() + std::chrono::hours(12)};
    if (c.setUp) c.setUp(w.s, p);
    Request req;
    req.method = "POST";
    req.target = req.path = "/api/action";
    req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer tok"}};
    req.body = c.body;
    req.peer = "127.0.0.1:5000";
    Response r = finish(call(w.s, action, req));
    EXPECT_EQ(r.status, c.status);
    // Compares the whole body including the final newline, so an added field would fail too.
    EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}\n");
  }
}

}  // namespace
}  // namespace orvane::testing
