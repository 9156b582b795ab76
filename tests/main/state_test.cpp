/*
 * Drives the state poll, a POST that carries an optional move and answers with the player's
 * snapshot. Each test places the player ann on known ground, sets the simulated clock through poll
 * and then reads the result from her record, the dirty flag or the answer. Moves are paid from a
 * budget that refills with time, so a test about terrain must first leave enough budget for its
 * step. The tests run against a generated world and look up their sites, rivers and caves from its
 * seed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "../expedition/sim_fixture.h"
#include "main/endpoints.h"

namespace orvane {
namespace {

using testing::SimWorld;

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site = testing::openSite(sim.s.world.Seed);
    // An empty Point means that no open site was found. A failed ASSERT in SetUp keeps the test
    // body from running on a useless position.
    ASSERT_NE(site, Point{});
    // The pointer stays in use after a test adds a second player, so it relies on player records
    // keeping their address when the world gains one.
    ann = &sim.addPlayer("ann", site);
    sim.s.sessions["tok"] = {"ann", sim.clock + std::chrono::hours(12)};
  }

  // Moves the clock before sending, by a negative amount if asked. A null token leaves the
  // Authorization header out altogether.
  Response poll(const std::string& body, double after = 0, const char* token = "tok") {
    sim.advance(after);
    Request req;
    req.method = "POST";
    req.target = req.path = "/api/state";
    if (token) req.headers.push_back({"Authorization", std::string("Bearer ") + token});
    req.body = body;
    req.peer = "127.0.0.1:5000";
    return call(sim.s, state, req);
  }
  // The library writes a double so that it reads back to the same value, which lets tests compare
  // the new position with the target exactly.
  static std::string moveTo(Point to) {
    nlohmann::json j = {{"move", true}, {"x", to.X}, {"z", to.Z}};
    return j.dump();
  }

  SimWorld sim;
  Point site;
  Player* ann = nullptr;
};

TEST_F(StateTest, MovementBudget) {
  struct Case {
    const char* label;
    double firstGap;   // < 0: no earlier poll since the load
    double dx;         // length of the move along x, from the player's point
    bool moved;
    double creditAfter;
  };
  // The refill is 6 units a second, starting from 1 and capped at 4. After 0.1 s the budget is 1 +
  // 0.6 = 1.6: a move of 1.6 leaves 0, and 1.61 is refused and costs nothing. A move of 0.004 is
  // paid for but too short to change the position.
  const Case cases[] = {
      {"first poll after a load has exactly 1", -1, 1, true, 0},
      {"first poll refuses 1.01", -1, 1.01, false, 1},
      {"ten seconds refill to the cap of 4, not 60", 10, 4, true, 0},
      {"the cap holds beyond 4", 10, 4.01, false, 4},
      {"a tenth of a second refills 0.6", 0.1, 1.6, true, 0},
      {"a move over the refilled budget is refused", 0.1, 1.61, false, 1.6},
      {"a move of 0.004 costs but does not move", 0.1, 0.004, false, 1.6 - 0.004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An empty lastMove is the state after a load. The next poll then grants 1 whatever moveCredit
    // says, so rows do not affect one another.
    ann->lastMove = {};
    ann->moveCredit = 0;
    ann->pos = site;
    if (c.firstGap >= 0) {
      ASSERT_EQ(poll("{}").status, 200);
    }
    const Point target = offset(site, c.dx, 0);
    Response r = poll(moveTo(target), c.firstGap < 0 ? 0 : c.firstGap);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(ann->pos, c.moved ? target : site);
    EXPECT_NEAR(ann->moveCredit, c.creditAfter, 1e-9);
    EXPECT_EQ(ann->lastMove, sim.clock);
  }
}

TEST_F(StateTest, WallClockSetBackDoesNotDrainTheBudget) {
  ASSERT_EQ(poll("{}").status, 200);  // budget 1
  ASSERT_EQ(poll("{}", -3600).status, 200);
  // Taken at face value, an hour backwards would cost 3600 * 6 units. The budget stays at 1 and
  // lastMove takes the earlier reading, so the next 0.1 s adds its 0.6.
  EXPECT_NEAR(ann->moveCredit, 1, 1e-9);
  EXPECT_EQ(ann->lastMove, sim.clock);
  // Time runs on from the new reading.
  poll(moveTo(offset(site, 1.6, 0)), 0.1);
  EXPECT_EQ(ann->pos, offset(site, 1.6, 0));
}

TEST_F(StateTest, OnlyARealMoveMarksTheWorldDirty) {
  ASSERT_EQ(poll("{}").status, 200);  // runs the brain, which marks dirty
  struct Case {
    const char* label;
    std::string body;
    bool dirty;
  };
  const Case cases[] = {
      {"own point", moveTo(site), false},
      {"0.004 away", moveTo(offset(site, 0.004, 0)), false},
      {"move false with coordinates", R"({"move":false,"x":1,"z":1})", false},
      {"a real step", moveTo(offset(site, 0.5, 0)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim.s.dirty = false;
    // 0.05 s apart: the brain skips, so only the move can mark the world dirty.
    ASSERT_EQ(poll(c.body, 0.05).status, 200);
    EXPECT_EQ(sim.s.dirty, c.dirty);
  }
  EXPECT_EQ(ann->pos, offset(site, 0.5, 0));
}

TEST_F(StateTest, TargetsOutsideTheWorldAreIgnored) {
  const int64_t seed = sim.s.world.Seed;
  auto edge = testing::findSite([seed](Point p) {
    // Ground and river are ruled out as reasons here. The step below is 0.5 long, within the first
    // budget of 1, so what refuses it is the edge at 2500.
    return walkable(seed, 2499.5, p.Z, 0, 0) && riverGap(seed, 2499.5, p.Z) > 5;
  });
  ASSERT_TRUE(edge);
  ann->pos = {2499.5, edge->Z};
  poll(moveTo({2500, edge->Z}));
  EXPECT_EQ(ann->pos.X, 2499.5);
  EXPECT_NEAR(ann->moveCredit, 1, 1e-9);
}

TEST_F(StateTest, RiversStopAMoveExceptOnABridge) {
  const int64_t seed = sim.s.world.Seed;
  double onBridge = 0;
  for (double x = 500; x < 600; x += 0.25) {
    // The bridge must also reach 1.2 to both sides, so the point is not at its very edge.
    if (bridge(seed, x) && bridge(seed, x - 1.2) && bridge(seed, x + 1.2)) {
      onBridge = x;
      break;
    }
  }
  ASSERT_NE(onBridge, 0);
  struct Case {
    const char* label;
    double x;
    bool moved;
  };
  const Case cases[] = {{"away from a bridge", onBridge + 18, false},
                        {"along a bridge", onBridge, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const double river = riverAt(5, seed, c.x);
    // From 3.2 to 2.3 beside the river is a step of 0.9, which the first budget of 1 covers.
    // Clearing lastMove grants that budget anew for the second case.
    ann->pos = {c.x, river + 3.2};
    ann->lastMove = {};
    const Point target{c.x, river + 2.3};  // into the water
    poll(moveTo(target));
    EXPECT_EQ(ann->pos == target, c.moved);
  }
}

TEST_F(StateTest, InsideACaveOnlyTheFloorPlanCounts) {
  const Point mouth = caveAt(12, 7, sim.s.world.Seed);
  ann->Cave = mouth;
  ann->pos = offset(mouth, 0, 2);
  poll("{}");
  // The budget is at its cap of 4 after a second, so the 1.9 step fails because of the rock.
  // Refused moves cost nothing, which leaves enough for the 3 units along the passage.
  poll(moveTo(offset(mouth, 1.9, 2)), 1);  // beside the entrance passage: rock
  EXPECT_EQ(ann->pos, offset(mouth, 0, 2));
  poll(moveTo(offset(mouth, 0, 5)), 1);  // along the passage
  EXPECT_EQ(ann->pos, offset(mouth, 0, 5));
}

TEST_F(StateTest, PollSetsLastSeenRunsTheBrainAndAnswersTheSnapshot) {
  ann->Units[0].Job = "gather";
  Response r = poll("{}", 0.5);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(ann->LastSeen, sim.sec());
  EXPECT_TRUE(sim.s.dirty);
  EXPECT_EQ(ann->Units[0].Task, "going");
  EXPECT_EQ(r.get("Content-Type"), "application/json; charset=utf-8");
  auto j = nlohmann::json::parse(r.body);
  EXPECT_EQ(j["notice"], "");
  EXPECT_EQ(j["login"], "ann");
  // The answer already shows the task set during this same poll, so the snapshot is taken after
  // the brain has run.
  EXPECT_EQ(j["units"][0]["task"], "going");
}

TEST_F(StateTest, RefusalsPassThroughAndChangeNothing) {
  struct Case {
    const char* label;
    std::string body;
    const char* token;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"no session", "{}", nullptr, 401, "Войдите в аккаунт"},
      {"unknown token", "{}", "nope", 401, "Войдите в аккаунт"},
      {"malformed body", R"({"move":true,"y":1})", "tok", 400, "Некорректный запрос"},
      {"blocked player", "{}", "blocked", 423, "Многопользовательская игра приостановлена"},
  };
  Player& blocked = sim.addPlayer("blo", offset(site, 100, 0));
  blocked.Blocked = true;
  sim.s.sessions["blocked"] = {"blo", sim.clock + std::chrono::hours(1)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Response r = poll(c.body, 1, c.token);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(nlohmann::json::parse(r.body)["error"], c.error);
    EXPECT_EQ(ann->LastSeen, 0);
    EXPECT_EQ(blocked.LastSeen, 0);
    EXPECT_EQ(ann->lastBrain, Time{});
    // The flag is not reset between rows, so it would betray a change by any earlier refusal as
    // well.
    EXPECT_FALSE(sim.s.dirty);
  }
}

}  // namespace
}  // namespace orvane
