// The hashing slots: taken at once while free, else after a short wait in a first-come line.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "world/server.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

void untilWaiting(const Slots& s, int n) {
  while (s.waiting() < n) std::this_thread::yield();
}

TEST(Slots, WaitersAreServedInOrderOfArrival) {
  Slots s(2, 2);
  ASSERT_TRUE(s.tryTake());
  ASSERT_TRUE(s.tryTake());
  std::vector<int> order;
  std::mutex mu;
  auto taker = [&](int id) {
    if (s.takeWithin(10s)) {
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(id);
    }
  };
  std::thread first(taker, 1);
  untilWaiting(s, 1);
  std::thread second(taker, 2);
  untilWaiting(s, 2);
  // The line is full; a taker without waiting does not pass it either.
  EXPECT_FALSE(s.takeWithin(10s));
  EXPECT_FALSE(s.tryTake());
  EXPECT_EQ(s.refusals(), 2u);
  s.give();
  // The first taker must have recorded itself before the second can be let through.
  auto served = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return order.size();
  };
  while (served() < 1) std::this_thread::yield();
  EXPECT_EQ(s.waiting(), 1);
  s.give();
  first.join();
  second.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(s.busy(), 2);
  s.give();
  s.give();
  EXPECT_EQ(s.busy(), 0);
}

TEST(Slots, AWaitThatEndsEmptyLeavesTheLine) {
  Slots s(1, 2);
  ASSERT_TRUE(s.tryTake());
  EXPECT_FALSE(s.takeWithin(20ms));
  EXPECT_EQ(s.waiting(), 0);
  EXPECT_EQ(s.refusals(), 1u);
  s.give();
  EXPECT_TRUE(s.takeWithin(0ms));  // free and nobody in line: at once
  s.give();
  Slots none(1, 0);  // no line: only immediate takes
  ASSERT_TRUE(none.tryTake());
  EXPECT_FALSE(none.takeWithin(10s));
}

}  // namespace
}  // namespace orvane
