/*
 * Drives maintenanceTick with hand-picked times and checks what it drops from the server's tables
 * and when it saves the world. The fixture replaces writeFile, so each save attempt leaves its
 * path in writes and its content in lastBytes, and failWith decides whether the attempt succeeds.
 * Tests fill the server's tables first, then tick, then look at both the tables and the recorded
 * writes.
 */
#include "main/ticker.h"
#include "../injected_write.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane {
namespace {

constexpr int64_t kNow = 1'700'000'000;
const Time kTick = Time{} + std::chrono::seconds(kNow);

class TickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.file = "/nonexistent/world.json";
    server.writeFile = [this](const std::string& path, const FileBytes& bytes) -> Status {
      // Recorded before the outcome is decided, so failed attempts count in writes too.
      writes.emplace_back(path);
      lastBytes = bytes.joined();
      return testing::injectedWrite(failWith);
    };
  }
  Server server;
  std::vector<std::string> writes;
  std::string lastBytes;
  std::string failWith;
};

// A session whose expiry equals the tick is kept; one second earlier it is gone. Dropping sessions
// alone must not cause a save.
TEST_F(TickerTest, ExpiredSessionIsRemoved) {
  server.sessions["old"] = session{"a", kTick - std::chrono::seconds(1)};
  server.sessions["edge"] = session{"b", kTick};
  server.sessions["live"] = session{"c", kTick + std::chrono::hours(1)};
  maintenanceTick(server, kTick);
  EXPECT_FALSE(server.sessions.contains("old"));
  EXPECT_TRUE(server.sessions.contains("edge"));
  EXPECT_TRUE(server.sessions.contains("live"));
  EXPECT_TRUE(writes.empty());
}

TEST_F(TickerTest, LimiterWindowsOlderThanSixtySecondsAreRemoved) {
  for (auto* table : {&server.authLimits, &server.gameLimits}) {
    (*table)["sixty"] = limiter{kTick - std::chrono::seconds(60), 5};
    (*table)["sixty-one"] = limiter{kTick - std::chrono::seconds(61), 5};
  }
  maintenanceTick(server, kTick);
  for (auto* table : {&server.authLimits, &server.gameLimits}) {
    EXPECT_TRUE(table->contains("sixty"));
    EXPECT_FALSE(table->contains("sixty-one"));
  }
  EXPECT_TRUE(writes.empty());
}

// The tick comes at kNow + 0.999 s, so "later" is still 1 ms away; rounding the time up to a full
// second would remove it too early.
TEST_F(TickerTest, DueRegrowthIsRemovedAndTheWorldWritten) {
  server.world.Harvested["due"] = kNow;
  server.world.Harvested["later"] = kNow + 1;
  server.world.Felled["tree"] = true;
  maintenanceTick(server, kTick + std::chrono::milliseconds(999));
  EXPECT_FALSE(server.world.Harvested.contains("due"));
  EXPECT_TRUE(server.world.Harvested.contains("later"));
  EXPECT_TRUE(server.world.Felled.contains("tree"));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], server.file);
  // The quoted keys are searched in the saved bytes, which shows that the removal happened before
  // the world was encoded.
  EXPECT_NE(lastBytes.find("\"later\""), std::string::npos);
  EXPECT_EQ(lastBytes.find("\"due\""), std::string::npos);
  EXPECT_FALSE(server.dirty);
}

TEST_F(TickerTest, NothingDueWritesNothingAndDirtyIsRetriedAfterFailure) {
  maintenanceTick(server, kTick);
  EXPECT_TRUE(writes.empty());

  // A failed save leaves dirty set, so the next tick tries again with no new change. Once that
  // succeeds the flag clears, and the third tick adds no write.
  server.dirty = true;
  failWith = "disk full";
  maintenanceTick(server, kTick);
  EXPECT_EQ(writes.size(), 1u);
  EXPECT_TRUE(server.dirty);
  failWith.clear();
  maintenanceTick(server, kTick + std::chrono::seconds(10));
  EXPECT_EQ(writes.size(), 2u);
  EXPECT_FALSE(server.dirty);
  maintenanceTick(server, kTick + std::chrono::seconds(20));
  EXPECT_EQ(writes.size(), 2u);
}

}  // namespace
}  // namespace orvane
