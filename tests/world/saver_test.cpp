// The save writer: group commit, the order of writes, failures and how they end.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "world/store.h"
#include "../injected_write.h"

namespace orvane {
namespace {

using testing::GatedDisk;

// A change of the world under the lock and the save it asks for.
SaveTicket change(Server& s, const std::string& line) {
  Lock lock(s.mu);
  s.world.Audit.push_back(line);
  return persist(s);
}

class Answers {
 public:
  void expect(Server& s, SaveTicket t, const std::string& label) {
    whenSaved(s, t, [this, label](const Status& saved) {
      std::lock_guard<std::mutex> lock(m_);
      got_.push_back(label + (saved.ok() ? ": saved" : ": " + saved.text()));
    });
  }
  std::vector<std::string> got() {
    std::lock_guard<std::mutex> lock(m_);
    return got_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> got_;
};

TEST(Saver, ChangesMadeDuringAWriteShareTheNextOne) {
  Server s;
  GatedDisk disk(s);
  Answers answers;
  disk.hold();
  answers.expect(s, change(s, "a"), "a");
  disk.awaitStarted(1);

  // While the first write is held, the lock is free and later changes queue up together.
  std::vector<SaveTicket> later;
  for (const char* line : {"b", "c", "d"}) {
    later.push_back(change(s, line));
    answers.expect(s, later.back(), line);
  }
  EXPECT_EQ(later[0], later[2]);
  EXPECT_EQ(answers.got(), std::vector<std::string>{});

  disk.release();
  EXPECT_EQ(waitSaved(s, later[0]).text(), "");
  const auto writes = disk.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_NE(writes[0].find("\"audit\":[\"a\"]"), std::string::npos) << writes[0];
  EXPECT_NE(writes[1].find("\"audit\":[\"a\",\"b\",\"c\",\"d\"]"), std::string::npos) << writes[1];
  EXPECT_EQ(answers.got(), (std::vector<std::string>{"a: saved", "b: saved", "c: saved", "d: saved"}));
  EXPECT_FALSE(s.dirty);
}

TEST(Saver, WritesNeverGoBackToAnOlderWorld) {
  Server s;
  GatedDisk disk(s);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&s, t] {
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(waitSaved(s, change(s, std::to_string(t))).ok());
    });
  }
  for (auto& w : writers) w.join();
  // Each write holds at least as many log lines as the one before it, the last one all of them.
  size_t lines = 0;
  for (const std::string& bytes : disk.writes()) {
    const size_t n = nlohmann::json::parse(bytes)["audit"].size();
    EXPECT_GE(n, lines);
    lines = n;
  }
  EXPECT_EQ(lines, 200u);
}

TEST(Saver, AFailedWriteAnswersItsRequestsAndTheNextGoodOneEndsTheFailure) {
  Server s;
  GatedDisk disk(s);
  Answers answers;
  disk.failWith("disk full");
  ::testing::internal::CaptureStderr();
  const SaveTicket first = change(s, "a");
  answers.expect(s, first, "a");
  EXPECT_EQ(waitSaved(s, first).text(), "disk full");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("save world: disk full"),
            std::string::npos);
  EXPECT_TRUE(s.saveFailed);
  {
    Lock lock(s.mu);
    EXPECT_TRUE(s.dirty);
  }
  // Asked after the write ended, the answer comes at once and tells the same.
  answers.expect(s, first, "late");

  disk.failWith("");
  const SaveTicket second = change(s, "b");
  EXPECT_EQ(waitSaved(s, second).text(), "");
  EXPECT_FALSE(s.saveFailed);
  // The first change reached the disk with the second write.
  EXPECT_NE(disk.writes().back().find("\"audit\":[\"a\",\"b\"]"), std::string::npos);
  EXPECT_EQ(waitSaved(s, first).text(), "");
  EXPECT_EQ(answers.got(), (std::vector<std::string>{"a: disk full", "late: disk full"}));
}

TEST(Saver, ANonFiniteRealFailsTheSaveWithoutWriting) {
  Server s;
  GatedDisk disk(s);
  {
    Lock lock(s.mu);
    Player p;
    p.Camp.X = std::numeric_limits<double>::infinity();
    s.world.Players["bad"] = p;
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(save(s).text(), "json: unsupported value: +Inf");
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(disk.writes().empty());
  EXPECT_TRUE(s.saveFailed);
}

// Whatever goes wrong on the writer's side ends as a failed save, never as the end of the
// process: the requests are answered with the failure and the next good write ends it.
TEST(Saver, WriterFailuresThatThrowEndAsFailedSaves) {
  struct Case {
    const char* label;
    std::function<void(Server&)> breakIt;
    std::string error;
  } cases[] = {
      {"a writer that throws",
       [](Server& s) {
         s.writeFile = [](const std::string&, const FileBytes&) -> Status {
           throw std::runtime_error("controller on fire");
         };
       },
       "controller on fire"},
      {"memory running out while writing",
       [](Server& s) {
         s.writeFile = [](const std::string&, const FileBytes&) -> Status {
           throw std::bad_alloc();
         };
       },
       "std::bad_alloc"},
      // Its empty text must not read as success.
      {"a writer that throws with no text",
       [](Server& s) {
         s.writeFile = [](const std::string&, const FileBytes&) -> Status {
           throw std::runtime_error("");
         };
       },
       "unknown failure"},
      {"a writer that throws something else",
       [](Server& s) {
         s.writeFile = [](const std::string&, const FileBytes&) -> Status { throw 7; };
       },
       "unknown failure"},
      {"no thread for the writer",
       [](Server& s) {
         s.startThread = [](std::function<void()>) -> std::thread {
           throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
         };
       },
       "start save writer: Resource temporarily unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Server s;
    std::vector<std::string> writes;
    c.breakIt(s);
    Answers answers;
    ::testing::internal::CaptureStderr();
    const SaveTicket first = change(s, "a");
    answers.expect(s, first, "a");
    EXPECT_EQ(waitSaved(s, first).text(), c.error);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("save world: " + c.error + "\n"),
              std::string::npos);
    EXPECT_EQ(answers.got(), std::vector<std::string>{"a: " + c.error});
    EXPECT_TRUE(s.saveFailed);
    {
      Lock lock(s.mu);
      EXPECT_TRUE(s.dirty);
    }

    // The writer (started now, if it was not) carries the change with the next good write.
    s.startThread = [](std::function<void()> run) { return std::thread(std::move(run)); };
    s.writeFile = [&](const std::string&, const FileBytes& bytes) {
      writes.emplace_back(bytes.joined());
      return Status();
    };
    EXPECT_EQ(waitSaved(s, change(s, "b")).text(), "");
    EXPECT_FALSE(s.saveFailed);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0].find("\"audit\":[\"a\",\"b\"]"), std::string::npos) << writes[0];
  }
}

TEST(Saver, AnAnswerThatThrowsStopsNeitherTheOthersNorTheWriter) {
  Server s;
  GatedDisk disk(s);
  Answers answers;
  disk.hold();
  const SaveTicket first = change(s, "a");
  whenSaved(s, first, [](const Status&) { throw std::runtime_error("peer gone"); });
  answers.expect(s, first, "a");
  disk.release();
  EXPECT_EQ(waitSaved(s, first).text(), "");
  EXPECT_EQ(answers.got(), std::vector<std::string>{"a: saved"});
  EXPECT_EQ(waitSaved(s, change(s, "b")).text(), "");
  EXPECT_EQ(disk.writes().size(), 2u);
}

TEST(Saver, AServerThatEndsFinishesTheSavesAskedFor) {
  std::vector<std::string> writes;
  {
    Server s;
    s.writeFile = [&](const std::string&, const FileBytes& bytes) {
      writes.emplace_back(bytes.joined());
      return Status();
    };
    change(s, "last words");
  }
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_NE(writes[0].find("last words"), std::string::npos);
}

}  // namespace
}  // namespace orvane
