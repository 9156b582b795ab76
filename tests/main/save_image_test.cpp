// The save writer re-encodes only the records marked changed since the last save. These checks
// drive random game sessions through the real endpoints and compare every save with a fresh
// full encode of the world.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvane::testing
