// The save writer re-encodes only the records marked changed since the last save. These checks
// drive random game sessions through the real endpoints and compare every save with a fresh
// full encode of the world.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "world_script.h"

namespace orvane::testing {
namespace {

TEST(SaveImage, RandomSessionsSaveExactlyWhatAFullEncodeWrites) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("session seed " + std::to_string(seed));
    WorldScript script;
    std::mt19937 pick(seed);
    for (int i = 0; i < 400; ++i) {
      const auto choice = static_cast<uint8_t>(pick()), a = static_cast<uint8_t>(pick()),
                 b = static_cast<uint8_t>(pick());
      script.step(choice, a, b);
      if (i % 3 == 0) {
        std::string diff = script.check();
        ASSERT_EQ(diff, "") << "after step " << i << " (" << int(choice % 16) << ")";
      }
    }
  }
}

TEST(SaveImage, SessionsReachTheRulesThatTouchOtherPlayers) {
  // The comparison above only proves something if trades and duels between players happen.
  WorldScript script;
  std::mt19937 pick(7);
  bool traded = false;
  bool hit = false;
  for (int i = 0; i < 2000 && !(traded && hit); ++i) {
    const int64_t bobHp = script.s.world.Players.at("bob").HP;
    const size_t offers = script.s.world.Offers.size();
    const auto choice = static_cast<uint8_t>(pick()), a = static_cast<uint8_t>(pick()),
               b = static_cast<uint8_t>(pick());
    script.step(choice, a, b);
    traded |= choice % 16 == 5 && script.s.world.Offers.size() < offers;
    hit |= script.s.world.Players.at("bob").HP < bobHp;
  }
  EXPECT_TRUE(traded);
  EXPECT_TRUE(hit);
  EXPECT_EQ(script.check(), "");
}

// A poll moves LastSeen on every new second, while the camp brain advances at most every 0.22 s:
// a poll soon after a step, in the next second, changes LastSeen alone. The next save must write
// the new second, also when it has more digits than the old one.
TEST(SaveImage, APollThatMovesOnlyLastSeenIsSavedWithTheNewSecond) {
  struct Case {
    const char* label;
    int64_t stepMs, pollMs;  // the poll that steps the brain, then the one that does not
  } cases[] = {
      {"same number of digits", 1'750'000'000'900, 1'750'000'001'000},
      {"one digit more", 999'999'999'900, 1'000'000'000'050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorldScript script;
    int64_t ms = c.stepMs;
    script.s.now = [&ms] { return Time(std::chrono::milliseconds(ms)); };
    script.s.steadyNow = [&ms] { return Steady{} + std::chrono::milliseconds(ms); };
    script.step(0, 0, 0);  // ann polls without moving
    ASSERT_EQ(script.check(), "");
    ms = c.pollMs;
    script.step(0, 0, 0);
    ASSERT_EQ(script.check(), "");
    const std::string seen = "\"lastSeen\":" + std::to_string(c.pollMs / 1000) + ",";
    EXPECT_NE(script.written.find("\"ann\":{"), std::string::npos);
    EXPECT_NE(script.written.find(seen), std::string::npos) << seen;
  }
}

// A camp's buildings list is written from kept bytes while it is unchanged: every change to it
// (followed by changed(), as the rules do) must reach the next save, even one that only flips the
// sign of a zero.
TEST(SaveImage, EveryChangeOfTheBuildingsReachesTheNextSave) {
  struct Case {
    const char* what;
    void (*change)(std::vector<Building>& b);
  } cases[] = {
      {"a kind", [](std::vector<Building>& b) { b[0].Kind = "store"; }},
      {"a place", [](std::vector<Building>& b) { b[1].pos.X += 0.5; }},
      {"0 turned -0", [](std::vector<Building>& b) { b[0].pos.Z = -0.0; }},
      {"one more", [](std::vector<Building>& b) { b.push_back({"fire", {3, 4}}); }},
      {"one fewer", [](std::vector<Building>& b) { b.pop_back(); }},
      {"none left", [](std::vector<Building>& b) { b.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    Player p;
    p.Login = p.Display = "ann";
    p.HP = 100;
    p.Buildings = {{"tent", {1.25, 0.0}}, {"cook", {2, 7.5}}};
    world.Players["ann"] = p;
    MapForms maps;
    WorldImage image;
    ASSERT_TRUE(captureWorld(world, maps, image));
    Player& ann = world.Players.at("ann");
    c.change(ann.Buildings);
    ann.changed();
    ASSERT_TRUE(captureWorld(world, maps, image));
    std::string joined, full;
    image.join(joined);
    ASSERT_TRUE(encodeWorld(world, full));
    EXPECT_EQ(joined, full);
  }
}

TEST(SaveImageDeathTest, ARecordChangedWithoutChangedStopsTheNextCaptureByName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  checkCaptures(true);
  World world;
  for (const char* login : {"ann", "bob"}) {
    Player p;
    p.Login = p.Display = login;
    p.HP = 100;
    world.Players[login] = p;
  }
  MapForms felled;
  WorldImage image;
  ASSERT_TRUE(captureWorld(world, felled, image));
  world.Players.at("bob").HP = 90;  // and no changed()
  EXPECT_DEATH(captureWorld(world, felled, image),
               "save check: the saved form of player \"bob\" differs from its record");
}

// Every rule that changes a player other than the one who acts, run while every record is
// already cached by a save: the next save must write what a full encode writes, and the other
// player's record must really have changed (or the case proves nothing).
TEST(SaveImage, RulesThatChangeAnotherPlayerMarkItForTheNextSave) {
  using nlohmann::json;
  struct Case {
    const char* label;
    std::function<void(Server&)> prepare;  // with the lock held, before everything is cached
    const char* actor;
    const char* path;
    json body;
    const char* changed;  // the player whose record the rule changes; empty: the world's own
  } cases[] = {
      {"a strike that hits",
       [](Server& s) { s.world.Players.at("bob").HP = 100; },
       "ann", "/api/action", {{"kind", "strike"}, {"other", "bob"}}, "bob"},
      {"a strike that sends the other home",
       [](Server& s) { s.world.Players.at("bob").HP = 1; },
       "ann", "/api/action", {{"kind", "strike"}, {"other", "bob"}}, "bob"},
      {"taking another player's offer",
       [](Server& s) {
         s.world.Players.at("ann").Stock["stone"] = 5;
         s.world.Offers["o1"] = Offer{"o1", "bob", "wood", 2, "stone", 1, 0};
       },
       "ann", "/api/action", {{"kind", "accept"}, {"id", "o1"}}, "bob"},
      {"ban", nullptr, "boss", "/api/admin", {{"kind", "ban"}, {"login", "bob"}, {"enabled", true}}, "bob"},
      {"lifting a ban",
       [](Server& s) { s.world.Players.at("bob").Banned = true; },
       "boss", "/api/admin", {{"kind", "ban"}, {"login", "bob"}}, "bob"},
      {"block", nullptr, "boss", "/api/admin", {{"kind", "block"}, {"login", "bob"}, {"enabled", true}}, "bob"},
      {"lifting a block",
       [](Server& s) { s.world.Players.at("bob").Blocked = true; },
       "boss", "/api/admin", {{"kind", "block"}, {"login", "bob"}}, "bob"},
      {"grant", nullptr, "boss", "/api/admin",
       {{"kind", "grant"}, {"login", "bob"}, {"item", "iron"}, {"amount", 3}}, "bob"},
      {"message", nullptr, "boss", "/api/admin",
       {{"kind", "message"}, {"login", "bob"}, {"text", "привет"}}, "bob"},
      {"password", nullptr, "boss", "/api/admin",
       {{"kind", "password"}, {"login", "bob"}, {"password", "a new secret"}}, "bob"},
      {"multiplayer", nullptr, "boss", "/api/admin", {{"kind", "multiplayer"}, {"enabled", false}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorldScript script;
    Server& s = script.s;
    std::string before;
    {
      Lock lock(s.mu);
      // Neighbours with duels on, both seen just now.
      for (const char* login : {"ann", "bob"}) {
        Player& p = s.world.Players.at(login);
        p.PVP = true;
        p.LastSeen = s.unixNow();
      }
      if (c.prepare) c.prepare(s);
      s.sessions["case-token"] = session{c.actor, s.now() + std::chrono::hours(1)};
    }
    ASSERT_EQ(script.check(), "");  // every record is cached now
    {
      Lock lock(s.mu);
      if (*c.changed) before = *s.world.Players.at(c.changed).fileForm;
    }

    Request req;
    req.method = "POST";
    req.target = req.path = c.path;
    req.headers = {{"Authorization", "Bearer case-token"}};
    req.body = c.body.dump();
    req.peer = "127.0.0.1:4000";
    Response r = finish(call(s, std::string_view(c.path) == "/api/admin" ? Endpoint(adminAction) : Endpoint(action),
                                 req));
    ASSERT_EQ(r.status, 200) << r.body;

    EXPECT_EQ(script.check(), "");
    if (*c.changed) {
      Lock lock(s.mu);
      EXPECT_NE(*s.world.Players.at(c.changed).fileForm, before) << "the rule changed nothing";
    }
  }
}

}  // namespace
}  // namespace orvane::testing
