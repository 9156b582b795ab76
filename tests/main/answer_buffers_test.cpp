/*
 * Checks the pool that recycles the heap buffers of answer strings: giveBack empties the caller's
 * string and may keep its buffer, and take hands a kept one out again. The pool outlives a single
 * test, so each test drains it first and then judges by waiting(), capacities and data pointers.
 */
#include "main/answer_buffers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane {
namespace {

namespace ab = answer_buffers;

// Ends only because each take removes one waiting buffer, even for a request of 0 bytes.
void drain() {
  while (ab::waiting() > 0) ab::take(0);
}

// Half filled, so a buffer that comes back without being cleared would show.
std::string sized(size_t room) {
  std::string s;
  s.reserve(room);
  s.assign(room / 2, 'x');
  return s;
}

TEST(AnswerBuffers, AGivenBackBufferIsTakenAgainEmpty) {
  drain();
  std::string body = sized(64 << 10);
  const char* data = body.data();
  ab::giveBack(body);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(ab::waiting(), 1u);

  std::string again = ab::take(40 << 10);
  // The same address proves reuse rather than a fresh allocation of equal size.
  EXPECT_EQ(again.data(), data);
  EXPECT_TRUE(again.empty());
  EXPECT_GE(again.capacity(), size_t{40} << 10);
  EXPECT_EQ(ab::waiting(), 0u);
}

TEST(AnswerBuffers, ATakenBufferTooSmallForTheAnswerGrows) {
  drain();
  std::string body = sized(ab::kLeast);
  ab::giveBack(body);
  std::string big = ab::take(ab::kLeast * 3);
  EXPECT_GE(big.capacity(), ab::kLeast * 3);
  EXPECT_TRUE(big.empty());
}

TEST(AnswerBuffers, OnlyBuffersOfAnAnswersSizeAreKept) {
  struct Case {
    size_t room;
    bool kept;
  };
  const Case cases[] = {
      {100, false},              // a small answer: the allocator's own caches serve it
      {ab::kLeast - 64, false},  // just below the least kept
      {ab::kLeast, true},
      {ab::kMost, true},
      {ab::kMost + 4096, false},  // a huge answer's buffer would stay held
  };
  for (const Case& c : cases) {
    drain();
    std::string body = sized(c.room);
    ASSERT_GE(body.capacity(), c.room);
    // Keeps the cases on their side of the limit: room kLeast - 64 must give a capacity below
    // kLeast.
    ASSERT_LT(body.capacity(), c.room + 64) << "the fixture's room is not what it asks";
    ab::giveBack(body);
    EXPECT_TRUE(body.empty()) << c.room;
    EXPECT_EQ(ab::waiting(), c.kept ? 1u : 0u) << c.room;
  }
}

TEST(AnswerBuffers, NoMoreThanTheCapWaitAndTheLastGivenIsTakenFirst) {
  drain();
  std::vector<const char*> given;
  for (size_t n = 0; n < ab::kKept + 3; ++n) {
    std::string body = sized(32 << 10);
    given.push_back(body.data());
    ab::giveBack(body);
    EXPECT_TRUE(body.empty());
  }
  EXPECT_EQ(ab::waiting(), ab::kKept);
  // The three over the cap were freed; the last kept one comes back first.
  EXPECT_EQ(ab::take(0).data(), given[ab::kKept - 1]);
  drain();
  // With nothing waiting, take(0) has only a default string's capacity to offer.
  EXPECT_EQ(ab::take(0).capacity(), std::string().capacity());
}

}  // namespace
}  // namespace orvane
