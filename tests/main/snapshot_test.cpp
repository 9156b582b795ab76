#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "../expedition/sim_fixture.h"
#include "main/endpoints.h"

namespace orvane {
namespace {

using nlohmann::json;
using testing::SimWorld;

// A hand-made world around a viewer at (100.5, 200.25); the terrain plays no part here.
class SnapshotTest : public ::testing::Test {
 protected:
  // Resource cells are 5 wide, so the viewer at (100.5, 200.25) stands in cell 20:40, the key many
  // cases below are built around. LastSeen is the current simulated second, which makes the viewer
  // count as online.
  SnapshotTest() {
    sim.s.world.Seed = 7;
    viewer = &player("ann", {100, 200});
    viewer->pos = {100.5, 200.25};
    viewer->LastSeen = sim.sec();
  }

  // Adds a player, or replaces the whole record when the login exists, so nothing from an earlier
  // case survives in it. The returned reference points into the world's map and is valid until
  // that login is erased.
  Player& player(const std::string& login, Point camp) {
    Player p;
    p.Login = login;
    p.Display = login;
    p.HP = 100;
    p.Level = 1;
    p.pos = camp;
    p.Camp = camp;
    return sim.s.world.Players.insert_or_assign(login, std::move(p)).first->second;
  }
  // Another player standing at `at`, last seen `ago` seconds back, with one unit beside it.
  Player& other(const std::string& login, Point at, int64_t ago = 0) {
    // The player, its camp and its unit all start at the same point, so a case that needs them
    // apart moves them afterwards. A larger `ago` makes the player look longer absent.
    Player& o = player(login, at);
    o.LastSeen = sim.sec() - ago;
    Unit u = makeUnit(0, "worker", at.X, at.Z);
    u.pos = at;
    o.Units.push_back(u);
    return o;
  }
  // Sends the viewer's state and parses it. Parsing loses key order and number spelling, so tests
  // that care about bytes call sendState themselves, and then must do their own rebuild if they
  // moved anyone.
  json snapshot(std::string_view notice = "") {
    // The cases edit the world by hand, not through the rules that file each move.
    sim.s.nearby.rebuild(sim.s.world.Players);
    Response r = sendState(sim.s, *viewer, notice);
    EXPECT_EQ(r.status, 200);
    return json::parse(r.body);
  }
  // Names the entries of a list in the order they were sent: by login where there is one,
  // otherwise by id.
  static std::vector<std::string> logins(const json& list) {
    std::vector<std::string> out;
    for (const auto& o : list) out.push_back(o.contains("login") ? o["login"] : o["id"]);
    return out;
  }

  SimWorld sim;
  // Points into the world's player map, so no test may erase "ann".
  Player* viewer = nullptr;
};

TEST_F(SnapshotTest, SmallWorldExactBytes) {
  Player& ann = *viewer;
  ann.Display = "Ann";
  ann.HP = 90;
  ann.Level = 2;
  ann.PVP = true;
  ann.Stock = {{"food", 12}, {"coins", 6}};
  ann.Buildings = {{"fire", {102, 200}}};
  Unit mira = makeUnit(0, "worker", 100, 200);
  mira.pos = {101.25, 200};
  ann.Units = {mira};
  ann.Messages = {{"a<b", 5}};

  // Bob was seen 11 seconds ago, the last second that still counts as online, and is 9.5 from the
  // viewer, so he appears in players, camps and actors at once. His one-sided invite shows to ann
  // as "incoming".
  Player& bob = player("bob", {120, 200});
  bob.Display = "Bob";
  bob.HP = 80;
  bob.pos = {110, 200};
  bob.LastSeen = sim.sec() - 11;
  bob.Buildings = {{"tent", {121, 200}}};
  Unit guard = makeUnit(0, "guard", 120, 200);
  guard.Name = "Лес";
  guard.Task = "patrol";
  guard.pos = {115, 201};
  bob.Units = {guard};
  bob.Relations = {{"ann", "invite"}};

  // The values are id, owner, give, amount, want, price and time, in the order the expected text
  // lists them.
  sim.s.world.Offers["o1"] = {"o1", "bob", "wood", 5, "coins", 2, 100};
  sim.s.world.Felled["20:40"] = true;
  // A harvested point stores the second at which it is due again, and the snapshot sends the
  // seconds left, here 30. A felled tree has no such time and is sent as -1.
  sim.s.world.Harvested["21:40"] = sim.sec() + 30;

  Response r = sendState(sim.s, ann, "hi");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.get("Cache-Control"), "no-store");
  EXPECT_EQ(r.body,
            R"({"actors":[{"id":"bob:0","name":"Лес","role":"guard","task":"patrol","x":115,"z":201}],)"
            R"("buildings":[{"kind":"fire","x":102,"z":200}],"camp":{"x":100,"z":200},)"
            R"("camps":[{"buildings":[{"kind":"tent","x":121,"z":200}],"camp":{"x":120,"z":200},)"
            R"("login":"bob","name":"Bob","relation":"incoming"}],"capacity":110,)"
            R"("cave":{"x":0,"z":0},"chunk":16,"enemy":null,"hp":90,"level":2,"login":"ann",)"
            R"("messages":[{"text":"a\u003cb","at":5}],"name":"Ann","notice":"hi",)"
            R"("offers":[{"id":"o1","owner":"bob","give":"wood","amount":5,"want":"coins",)"
            R"("price":2,"at":100}],)"
            R"("players":[{"hp":80,"login":"bob","name":"Bob","pvp":false,"x":110,"z":200}],)"
            R"("pvp":true,"seed":7,"size":2500,"stock":{"coins":6,"food":12},)"
            R"("units":[{"name":"Мира","job":"idle","next":0,"role":"worker","task":"rest",)"
            R"("hp":100,"x":101.25,"z":200,"goal":{"x":0,"z":0},"work_key":"","cargo":"",)"
            R"("amount":0}],"used":{"20:40":-1,"21:40":30},"version":"0.2.0","x":100.5,)"
            R"("z":200.25})"
            "\n");
}

TEST_F(SnapshotTest, EnemyIsNullOrTheInvaderRecord) {
  EXPECT_TRUE(snapshot()["enemy"].is_null());
  viewer->Enemy = Enemy{{101.5, 213}, 72, 42};
  // Only the viewer's own record changed since the last rebuild, so sending directly is enough.
  // The search in the raw text also fixes the order of the four fields.
  Response r = sendState(sim.s, *viewer, "");
  EXPECT_NE(r.body.find(R"("enemy":{"x":101.5,"z":213,"hp":72,"next":42},)"), std::string::npos);
}

// The base is 110 and each store adds 120: two stores give 110 + 2 * 120 = 350, while the fire
// adds nothing.
TEST_F(SnapshotTest, CapacityCountsStores) {
  EXPECT_EQ(snapshot()["capacity"], 110);
  viewer->Buildings = {{"store", {1, 1}}, {"fire", {2, 2}}, {"store", {3, 3}}};
  EXPECT_EQ(snapshot()["capacity"], 350);
}

TEST_F(SnapshotTest, NearbyPlayersByDistanceCaveAndPresence) {
  struct Case {
    const char* label;
    Point offset;
    int64_t ago;
    Point cave;
    bool blocked, banned;
    bool listed;
    bool actor;  // its one unit stands right beside it
  };
  const Point inCave{300.5, 300.5};
  const Case cases[] = {
      {"online at 37.9 (its unit beyond 32)", {37.9, 0}, 0, {}, false, false, true, false},
      {"at 38", {38, 0}, 0, {}, false, false, false, false},
      {"a hair inside 38", {0, -37.99999999}, 0, {}, false, false, true, false},
      {"seen 11 s ago", {5, 0}, 11, {}, false, false, true, true},
      {"seen 12 s ago", {5, 0}, 12, {}, false, false, false, false},
      // Its squad stays on the surface and is still seen.
      {"in a cave while the viewer is outside", {5, 0}, 0, inCave, false, false, false, true},
      {"blocked", {5, 0}, 0, {}, true, false, false, false},
      {"banned", {5, 0}, 0, {}, false, true, false, false},
  };
  // Then again behind players that fill the actors and the camps first: the rest of the players
  // are then tested for their own sight alone, by a path of its own.
  for (bool full : {false, true}) {
    if (full) {
      for (int n = 0; n < 5; ++n) {
        Player& o = other("u" + std::to_string(n), offset(viewer->pos, 3, n));
        for (int i = 1; i < 10; ++i) o.Units.push_back(o.Units[0]);
      }
      for (int n = 0; n < 32; ++n) other("c" + std::to_string(n), offset(viewer->pos, 0, -20), 100);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (full ? ", lists full" : ""));
      sim.s.world.Players.erase("zed");
      Player& z = other("zed", offset(viewer->pos, c.offset.X, c.offset.Z), c.ago);
      z.Cave = c.cave;
      z.Blocked = c.blocked;
      z.Banned = c.banned;
      json j = snapshot();
      const size_t filled = full ? 5 : 0;
      ASSERT_EQ(j["players"].size(), filled + (c.listed ? 1 : 0));
      if (c.listed) EXPECT_EQ(j["players"][filled]["login"], "zed");
      EXPECT_EQ(j["actors"].size(), full ? 45u : c.actor ? 1u : 0u);
    }
  }
}

// A camp stays visible while its owner is away or blocked; only a ban removes it. All three stand
// within 12 of the viewer, so distance hides none of them, and the missing players and units are
// due to their owners' state alone.
TEST_F(SnapshotTest, CampsOfBlockedAndOfflinePlayersShowButNotOfBanned) {
  other("blo", {110, 200}).Blocked = true;
  other("ban", {111, 200}).Banned = true;
  other("off", {112, 200}, 500);
  json j = snapshot();
  EXPECT_EQ(logins(j["camps"]), (std::vector<std::string>{"blo", "off"}));
  EXPECT_TRUE(j["players"].empty());
  EXPECT_TRUE(j["actors"].empty());
}

// In a cave the same limit of 38 applies, but only to players in that very cave. The unit of "top"
// is 1 away and its camp is close too, so the empty actors and camps show that the surface is left
// out, not that it is out of range.
TEST_F(SnapshotTest, SameCaveSightAndNothingOfTheSurface) {
  const Point cave{300.5, 300.5};
  viewer->Cave = cave;
  other("mate", offset(viewer->pos, 0, 37.9)).Cave = cave;
  other("far", offset(viewer->pos, 0, 38)).Cave = cave;
  other("top", offset(viewer->pos, 1, 0));  // on the surface right above
  // The key is made from the whole parts of the cave's coordinates and the ore's number: ore 3 at
  // (300.5, 300.5) is "ore:300:300:3".
  sim.s.world.Harvested[oreKey(3, cave.X, cave.Z)] = sim.sec() + 10;
  sim.s.world.Harvested[oreKey(5, cave.X, cave.Z)] = sim.sec();  // due now: no entry
  sim.s.world.Felled["20:40"] = true;                            // the viewer's surface cell
  json j = snapshot();
  EXPECT_EQ(logins(j["players"]), (std::vector<std::string>{"mate"}));
  EXPECT_TRUE(j["actors"].empty());
  EXPECT_TRUE(j["camps"].empty());
  EXPECT_EQ(j["used"], (json{{"ore:300:300:3", 10}}));
  EXPECT_EQ(j["cave"], (json{{"x", 300.5}, {"z", 300.5}}));
}

// Both lists have more candidates than they may hold: 5 * 10 = 50 units for 45 places, and 40
// offline plus 5 online camps for 32.
TEST_F(SnapshotTest, ListLimits) {
  // 5 online players with 10 units each around the viewer: 45 actors.
  for (int n = 0; n < 5; ++n) {
    Player& o = other("u" + std::to_string(n), offset(viewer->pos, 3, n));
    for (int i = 1; i < 10; ++i) o.Units.push_back(o.Units[0]);
  }
  // 40 offline camps in range: 32, in login order.
  for (int n = 0; n < 40; ++n) {
    char login[8];
    // Logins are added from c39 down to c00, so a sorted result cannot come from the order of
    // insertion.
    std::snprintf(login, sizeof login, "c%02d", 39 - n);
    other(login, offset(viewer->pos, 0, -20), 100);
  }
  json j = snapshot();
  EXPECT_EQ(j["actors"].size(), 45u);
  EXPECT_EQ(j["actors"][0]["id"], "u0:0");
  EXPECT_EQ(j["actors"][9]["id"], "u0:9");
  auto camps = logins(j["camps"]);
  EXPECT_EQ(camps.size(), 32u);
  EXPECT_TRUE(std::is_sorted(camps.begin(), camps.end()));
}

// A unit needs two things: to be nearer than 32 itself, and to have its owner nearer than 55 or
// its camp nearer than 65. The value 200 puts the owner or the camp clearly out of range, so each
// case rests on one limit.
TEST_F(SnapshotTest, ActorsNeedTheOwnerOrItsCampNearAndTheUnitWithin32) {
  struct Case {
    const char* label;
    Point ownerAt, campAt, unitAt;  // offsets from the viewer
    bool listed;
  };
  const Case cases[] = {
      {"owner at 54.9", {54.9, 0}, {200, 0}, {31.9, 0}, true},
      {"owner at 55, camp far", {55, 0}, {200, 0}, {31.9, 0}, false},
      {"camp at 64.9", {200, 0}, {0, 64.9}, {0, 31}, true},
      {"camp at 65", {200, 0}, {0, 65}, {0, 31}, false},
      {"unit at 32", {0, 10}, {0, 10}, {32, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim.s.world.Players.erase("own");
    Player& o = other("own", offset(viewer->pos, c.ownerAt.X, c.ownerAt.Z));
    o.Camp = offset(viewer->pos, c.campAt.X, c.campAt.Z);
    o.Units[0].pos = offset(viewer->pos, c.unitAt.X, c.unitAt.Z);
    EXPECT_EQ(snapshot()["actors"].size(), c.listed ? 1u : 0u);
  }
}

TEST_F(SnapshotTest, ActorsFollowTheirUnitsFromOneSnapshotToTheNext) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    bool nearFirst;                     // the one unit stands at 5 at first, else at 40
    std::function<void(Player&)> edit;  // between two snapshots, followed by changed()
    std::vector<std::string> actors;
  };
  auto at = [&](double dx, double dz) { return offset(viewer->pos, dx, dz); };
  const Case cases[] = {
      {"stays", true, [](Player&) {}, {"own:0"}},
      {"walks into sight", false, [&](Player& o) { o.Units[0].pos = at(0, 5); }, {"own:0"}},
      {"walks out of sight", true, [&](Player& o) { o.Units[0].pos = at(0, 32.001); }, {}},
      {"a hair inside the sight", false, [&](Player& o) { o.Units[0].pos = at(-31.999, 0); },
       {"own:0"}},
      {"off the map", true, [&](Player& o) { o.Units[0].pos = at(1e9, 0); }, {}},
      {"not a number", true, [&](Player& o) { o.Units[0].pos = {nan, nan}; }, {}},
      {"a second joins",
       false,
       [&](Player& o) {
         o.Units.push_back(o.Units[0]);
         o.Units[1].pos = at(3, 3);
       },
       {"own:1"}},
      {"the only one leaves", true, [](Player& o) { o.Units.clear(); }, {}},
      {"a squad beyond twelve, the last ones near",
       true,
       [&](Player& o) {
         o.Units.resize(15, o.Units[0]);
         for (size_t i = 0; i < 15; ++i) o.Units[i].pos = at(i < 12 ? 40 : 1, 0);
       },
       {"own:12", "own:13", "own:14"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim.s.world.Players.erase("own");
    Player& o = other("own", at(0, 10));
    o.Units[0].pos = at(0, c.nearFirst ? 5 : 40);
    ASSERT_EQ(logins(snapshot()["actors"]),
              c.nearFirst ? std::vector<std::string>{"own:0"} : std::vector<std::string>{});
    // No player moved: the index stays as it is, and so does what it kept of the squad.
    c.edit(o);
    o.changed();
    Response r = sendState(sim.s, *viewer, "");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(logins(json::parse(r.body)["actors"]), c.actors);
  }
}

// The viewer's own word is shown unless both sides say "invite", which gives "ally". The owner's
// invite shows as "incoming" only when the viewer has said nothing, so "rival" wins over it.
TEST_F(SnapshotTest, RelationValues) {
  struct Case {
    const char* label;
    const char* mine;
    const char* theirs;
    const char* shown;
  };
  const Case cases[] = {
      {"none", "", "", ""},
      {"invited by the viewer", "invite", "", "invite"},
      {"invited by the owner", "", "invite", "incoming"},
      {"mutual", "invite", "invite", "ally"},
      {"other text passes", "rival", "invite", "rival"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim.s.world.Players.erase("bob");
    viewer->Relations.clear();
    Player& bob = other("bob", {110, 200});
    // An empty text means no entry at all, rather than an entry holding "".
    if (*c.mine) viewer->Relations["bob"] = c.mine;
    if (*c.theirs) bob.Relations["ann"] = c.theirs;
    EXPECT_EQ(snapshot()["camps"][0]["relation"], c.shown);
  }
}

// The window reaches 9 cells each way from cell 20:40, so columns 11 to 29 and rows 31 to 49;
// "29:49" and "11:31" are opposite corners. A felled mark wins over a harvest time, and one stored
// as false counts as not felled.
TEST_F(SnapshotTest, UsedMarksAroundTheViewer) {
  auto& felled = sim.s.world.Felled;
  auto& harvested = sim.s.world.Harvested;
  const int64_t now = sim.sec();
  felled["20:40"] = true;
  harvested["20:40"] = now + 50;  // felled wins
  harvested["29:49"] = now + 7;   // corner of the 19 x 19 window
  harvested["30:40"] = now + 7;   // one cell beyond it
  harvested["11:31"] = now + 1;
  harvested["21:41"] = now;       // due: no entry
  felled["22:40"] = false;
  json j = snapshot();
  EXPECT_EQ(j["used"], (json{{"20:40", -1}, {"29:49", 7}, {"11:31", 1}}));

  // A viewer in the first cell looks up negative cells too, which never match real keys.
  viewer->pos = {3, 200.25};
  // At x = 3 the viewer is in column 0 and the window starts at column -9, so "-9:40" is found and
  // "-10:40" is not. The earlier marks now lie beyond column 9.
  felled["-9:40"] = true;
  felled["-10:40"] = true;
  EXPECT_EQ(snapshot()["used"], (json{{"-9:40", -1}}));
}

TEST_F(SnapshotTest, UsedMatchesACellByCellLookUpWhereKeysChangeDigitCount) {
  // Around cell (10, 100) both the column numbers (1..19) and the row numbers (91..109) cross a
  // change of digit count, so byte order and numeric order of the keys differ.
  auto& felled = sim.s.world.Felled;
  auto& harvested = sim.s.world.Harvested;
  const int64_t now = sim.sec();
  uint32_t h = 12345;
  auto next = [&h] { return h = h * 1103515245u + 12345u, (h >> 8) % 1000; };
  for (int n = 0; n < 3000; ++n) {
    const int64_t i = static_cast<int64_t>(next() % 40) - 5, j = static_cast<int64_t>(next() % 300);
    if (next() % 3 == 0) {
      felled[resourceKey(i, j)] = next() % 5 != 0;
    } else {
      harvested[resourceKey(i, j)] = now - 2 + static_cast<int64_t>(next() % 6);
    }
  }
  for (Point at : {Point{52.5, 500.5}, Point{47.5, 497}, Point{3, 455}, Point{99.9, 549.9}}) {
    SCOPED_TRACE(at.X);
    viewer->pos = at;
    json expected = json::object();
    const int64_t cx = static_cast<int64_t>(at.X / 5), cz = static_cast<int64_t>(at.Z / 5);
    for (int64_t i = cx - 9; i <= cx + 9; ++i) {
      for (int64_t j = cz - 9; j <= cz + 9; ++j) {
        const std::string k = resourceKey(i, j);
        auto f = felled.find(k);
        auto r = harvested.find(k);
        if (f != felled.end() && f->second) {
          expected[k] = -1;
        } else if (r != harvested.end() && r->second > now) {
          expected[k] = r->second - now;
        }
      }
    }
    ASSERT_GT(expected.size(), 20u);
    EXPECT_EQ(snapshot()["used"], expected);
    // The object's keys in byte order, as written (a parse would sort them itself).
    const std::string body = sendState(sim.s, *viewer, "").body;
    const size_t from = body.find("\"used\":") + 7;
    EXPECT_EQ(body.substr(from, body.find('}', from) + 1 - from), expected.dump());
  }
}

// The used points come from a grid kept by Server::exhaust: after each change the snapshot must
// show what the maps hold, with no new look at the maps in between.
TEST_F(SnapshotTest, UsedPointsFollowExhaustWithoutASearchOfTheMaps) {
  auto& felled = sim.s.world.Felled;
  auto& harvested = sim.s.world.Harvested;
  const int64_t now = sim.sec();
  felled["20:40"] = true;
  felled["020:41"] = true;  // another key than "20:41": never shown
  felled["21:40"] = false;
  harvested["22:40"] = now + 30;
  // This first snapshot takes in the hand-made entries; from here on changes go through exhaust
  // only.
  EXPECT_EQ(snapshot()["used"], (json{{"20:40", -1}, {"22:40", 30}}));

  struct Case {
    const char* what;
    const char* key;
    const char* kind;
    json used;
  };
  // The cases build on each other, so their order matters. Wood becomes a felled mark (-1), while
  // stone and food get a due time 85 seconds ahead; harvesting 22:40 again replaces its 30 with
  // 85. Felling 21:40 turns a stored false into true, which leaves the map's size as it was.
  const Case cases[] = {
      {"a tree felled", "23:40", "wood", {{"20:40", -1}, {"22:40", 30}, {"23:40", -1}}},
      {"a tree stored unfelled, felled", "21:40", "wood",
       {{"20:40", -1}, {"21:40", -1}, {"22:40", 30}, {"23:40", -1}}},
      {"a point harvested again", "22:40", "stone",
       {{"20:40", -1}, {"21:40", -1}, {"22:40", 85}, {"23:40", -1}}},
      {"a new point", "20:41", "food",
       {{"20:40", -1}, {"20:41", 85}, {"21:40", -1}, {"22:40", 85}, {"23:40", -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim.s.exhaust(c.key, c.kind, now);
    Response r = sendState(sim.s, *viewer, "");
    EXPECT_EQ(json::parse(r.body)["used"], c.used);
  }
}

TEST_F(SnapshotTest, AUsedPointChangedAroundExhaustIsCaughtInTestBuilds) {
  if (!checkingNearby()) GTEST_SKIP() << "built without ORVANE_CHECK_SAVES";
  sim.s.world.Felled["20:40"] = false;
  snapshot();
  sim.s.world.Felled["20:40"] = true;  // same size: only the test build's check can tell
  // The death test runs the call in a child process, which must end with this text on its standard
  // error, so the test program itself goes on.
  EXPECT_DEATH(sendState(sim.s, *viewer, ""), "the used points around \"ann\" differ");
}

// Time comes before id: "A" would sort first by its bytes but is the oldest and ends last, while
// "a" and "b" share a time and fall back to their ids.
TEST_F(SnapshotTest, OffersNewestFirstThenById) {
  auto& offers = sim.s.world.Offers;
  offers["b"] = {"b", "x", "wood", 1, "food", 1, 10};
  offers["a"] = {"a", "x", "wood", 1, "food", 1, 10};
  offers["c"] = {"c", "x", "wood", 1, "food", 1, 20};
  offers["A"] = {"A", "x", "wood", 1, "food", 1, 5};
  json j = snapshot();
  std::vector<std::string> ids;
  for (const auto& o : j["offers"]) ids.push_back(o["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b", "A"}));
}

TEST_F(SnapshotTest, ViewerNeverSeesItself) {
  Unit u = makeUnit(0, "worker", 100, 200);
  viewer->Units.push_back(u);
  json j = snapshot();
  EXPECT_TRUE(j["players"].empty());
  EXPECT_TRUE(j["actors"].empty());
  EXPECT_TRUE(j["camps"].empty());
  EXPECT_EQ(j["used"], json::object());
  // All 25 top-level fields are present even when their lists are empty and there is no notice, so
  // a reader of the state can count on each of them.
  EXPECT_EQ(j.size(), 25u);
}

// The viewer's own buildings are written from kept bytes while the list is unchanged; each
// change must show in the next snapshot as a fresh write shows it.
TEST_F(SnapshotTest, TheViewersBuildingsFollowEveryChange) {
  struct Case {
    const char* what;
    void (*change)(std::vector<Building>& b);
  };
  // The -0 case matters because 0.0 == -0.0 is true: a check for changes that compares with ==
  // would miss it, though the two can be written differently.
  const Case cases[] = {
      {"a kind", [](std::vector<Building>& b) { b[0].Kind = "store"; }},
      {"a place", [](std::vector<Building>& b) { b[1].pos.Z -= 2; }},
      {"0 turned -0", [](std::vector<Building>& b) { b[0].pos.X = -0.0; }},
      {"one more", [](std::vector<Building>& b) { b.push_back({"tower", {99, 201}}); }},
      {"none left", [](std::vector<Building>& b) { b.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    viewer->Buildings = {{"tent", {0.0, 201}}, {"fire", {101, 202}}};
    snapshot();  // keeps the list's bytes
    c.change(viewer->Buildings);
    const std::string kept = sendState(sim.s, *viewer, "").body;
    // Dropping the kept form makes the next call write the list afresh, which gives the bytes to
    // compare with.
    viewer->buildingsForm = {};
    EXPECT_EQ(kept, sendState(sim.s, *viewer, "").body);
    EXPECT_EQ(json::parse(kept)["buildings"].size(), viewer->Buildings.size());
  }
}

// The viewer's own units are written from kept entries while each unit is unchanged; a change
// to any of a unit's fields, or to the list, must show in the next snapshot as a fresh write
// shows it (no changed() needed: the units are compared field by field).
TEST_F(SnapshotTest, TheViewersUnitsFollowEveryChange) {
  struct Case {
    const char* what;
    void (*change)(std::vector<Unit>& u);
  };
  const Case cases[] = {
      {"name", [](std::vector<Unit>& u) { u[1].Name = "Яр"; }},
      {"job", [](std::vector<Unit>& u) { u[0].Job = "mine"; }},
      {"next", [](std::vector<Unit>& u) { u[1].Next += 5; }},
      {"role", [](std::vector<Unit>& u) { u[0].Role = "guard"; }},
      {"task", [](std::vector<Unit>& u) { u[1].Task = "going"; }},
      {"hp", [](std::vector<Unit>& u) { u[0].HP -= 10; }},
      {"x", [](std::vector<Unit>& u) { u[1].pos.X += 0.125; }},
      {"z turned -0", [](std::vector<Unit>& u) { u[0].pos.Z = -0.0; }},
      // A step alone rewrites the place inside the kept entry: numbers that grow or shrink.
      {"a step to longer numbers", [](std::vector<Unit>& u) { u[0].pos = {99.0625, 1000.3}; }},
      {"a step to whole numbers", [](std::vector<Unit>& u) { u[1].pos = {7, -12}; }},
      {"a step to a tiny number", [](std::vector<Unit>& u) { u[1].pos = {1e-7, 2.5e-300}; }},
      {"a step and a task", [](std::vector<Unit>& u) {
         u[0].pos.X += 1;
         u[0].Task = "going";
       }},
      {"two steps", [](std::vector<Unit>& u) {
         u[1].pos.Z += 0.5;
         u[1].pos.X += 1e3;
       }},
      {"goal", [](std::vector<Unit>& u) { u[1].Goal = {104.5, 199.5}; }},
      {"work key", [](std::vector<Unit>& u) { u[0].WorkKey = "20:40"; }},
      {"cargo and amount", [](std::vector<Unit>& u) {
         u[1].Cargo = "wood";
         u[1].Amount = 4;
       }},
      {"one more", [](std::vector<Unit>& u) { u.push_back(u[0]); }},
      {"one less", [](std::vector<Unit>& u) { u.pop_back(); }},
      {"none left", [](std::vector<Unit>& u) { u.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    viewer->Units = {makeUnit(0, "worker", 100, 200), makeUnit(1, "worker", 100, 200)};
    viewer->Units[0].pos.Z = 0.0;
    snapshot();  // keeps the units' entries
    // Twice: the second change meets the entries the first one left.
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      c.change(viewer->Units);
      const std::string kept = sendState(sim.s, *viewer, "").body;
      auto keptForms = std::move(viewer->viewForms.forms);
      EXPECT_EQ(kept, sendState(sim.s, *viewer, "").body);
      viewer->viewForms.forms = std::move(keptForms);
      EXPECT_EQ(json::parse(kept)["units"].size(), viewer->Units.size());
    }
  }
}

// Other players' entries are written once and reused by later snapshots: after any change to
// what an entry shows (followed by changed(), as the rules do for the saves), the next snapshot
// must be byte for byte the one written from scratch.
TEST_F(SnapshotTest, ReusedEntriesFollowEveryChangeOfWhatTheyShow) {
  struct Case {
    const char* what;
    void (*change)(Player& bob, Player& ann);
  };
  const Case cases[] = {
      {"hp", [](Player& b, Player&) { b.HP -= 7; }},
      {"pvp", [](Player& b, Player&) { b.PVP = !b.PVP; }},
      {"position", [](Player& b, Player&) { b.pos.X += 0.125; }},
      {"display name", [](Player& b, Player&) { b.Display = "Bob <the second>"; }},
      {"camp", [](Player& b, Player&) { b.Camp.Z += 0.5; }},
      {"a building's kind", [](Player& b, Player&) { b.Buildings[0].Kind = "store"; }},
      {"a building's place", [](Player& b, Player&) { b.Buildings[0].pos.X += 1; }},
      {"a building's 0 turned -0", [](Player& b, Player&) { b.Buildings[0].pos.Z = -0.0; }},
      {"a new building", [](Player& b, Player&) { b.Buildings.push_back({"fire", {121, 203}}); }},
      {"a unit's task", [](Player& b, Player&) { b.Units[0].Task = "gather"; }},
      {"a unit's place", [](Player& b, Player&) { b.Units[0].pos.Z += 0.25; }},
      {"a unit's name and role", [](Player& b, Player&) {
         b.Units[0].Name = "Яр";
         b.Units[0].Role = "guard";
       }},
      {"a new unit", [](Player& b, Player&) { b.Units.push_back(b.Units[0]); }},
      {"the viewer's relation", [](Player& b, Player& a) {
         a.Relations["bob"] = "invite";
         b.Relations["ann"] = "invite";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    viewer->Relations.clear();
    Player& bob = other("bob", {103, 201});
    bob.Buildings = {{"tent", {104, 0.0}}};
    snapshot();  // writes bob's entries
    c.change(bob, *viewer);
    bob.changed();
    sim.s.nearby.rebuild(sim.s.world.Players);
    const std::string reused = sendState(sim.s, *viewer, "").body;
    bob.viewForms.forms.reset();
    EXPECT_EQ(reused, sendState(sim.s, *viewer, "").body);
    const json j = json::parse(reused);
    ASSERT_EQ(j["players"].size(), 1u);
    ASSERT_EQ(j["camps"].size(), 1u);
    ASSERT_FALSE(j["actors"].empty());
  }
}

// A changed() that moves nothing an entry shows (a unit's cargo, the stock) leaves the entries
// as they are; one that was left out is caught by the test build's check of every reused entry.
TEST_F(SnapshotTest, EntriesSurviveOtherChangesAndAMissingChangedIsCaught) {
  Player& bob = other("bob", {103, 201});
  const std::string first = snapshot().dump();
  bob.Stock["wood"] = 3;
  bob.changed();
  EXPECT_EQ(snapshot().dump(), first);
  if (!checkingNearby()) GTEST_SKIP() << "built without ORVANE_CHECK_SAVES";
  bob.HP -= 1;  // without changed()
  EXPECT_DEATH(sendState(sim.s, *viewer, ""), "the players entry of \"bob\" is stale");
}

// A world file may hold a record under a key other than its login: the lists still follow the
// logins.
TEST_F(SnapshotTest, ListsFollowLoginsWhereKeysDiffer) {
  other("bob", {103, 201}).Login = "zoe";
  other("cat", {104, 201}).Login = "amy";
  const json j = snapshot();
  EXPECT_EQ(logins(j["players"]), (std::vector<std::string>{"amy", "zoe"}));
  EXPECT_EQ(logins(j["camps"]), (std::vector<std::string>{"amy", "zoe"}));
}

}  // namespace
}  // namespace orvane
