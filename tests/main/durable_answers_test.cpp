// Answers that report a change wait for the save that holds it, without holding up anyone else;
// while saves fail, changes are refused and everything else goes on.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../actions/action_fixture.h"
#include "main/endpoints.h"
#include "main/ticker.h"

namespace orvane::testing {
namespace {

const std::string kSaveFailed = "{\"error\":\"Не удалось сохранить игру, попробуйте позже\"}\n";

class DurableAnswers : public ::testing::Test {
 protected:
  ActionWorld w;
  std::mutex m;
  std::condition_variable cv;
  bool held = false;
  int started = 0;
  std::string failure;

  void SetUp() override {
    int skip = 0;
    for (const char* login : {"ann", "bob", "cid", "dan"}) {
      w.addPlayer(login, dryCamp(kSeed, skip++));
      w.s.sessions[std::string("tok-") + login] = session{login, w.s.now() + std::chrono::hours(1)};
    }
    w.addPlayer("boss", dryCamp(kSeed, skip)).Admin = true;
    w.s.sessions["tok-boss"] = session{"boss", w.s.now() + std::chrono::hours(1)};
    w.s.writeFile = [this](const std::string&, std::string_view bytes) {
      std::unique_lock<std::mutex> lock(m);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return !held; });
      ++w.writes;
      w.written = std::string(bytes);
      return failure;
    };
  }
  void TearDown() override { setHeld(false); }

  void setHeld(bool h) {
    std::lock_guard<std::mutex> lock(m);
    held = h;
    cv.notify_all();
  }
  void failWith(std::string error) {
    std::lock_guard<std::mutex> lock(m);
    failure = std::move(error);
  }
  void awaitStarted(int n) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return started >= n; });
  }

  static Request post(const std::string& path, const std::string& login, nlohmann::json body) {
    Request req;
    req.method = "POST";
    req.target = req.path = path;
    req.headers = {{"Authorization", "Bearer tok-" + login}};
    req.body = body.dump();
    req.peer = "127.0.0.1:5000";
    return req;
  }
  Response act(const std::string& login, nlohmann::json body) {
    return finish(call(w.s, action, post("/api/action", login, std::move(body))));
  }
  Response poll(const std::string& login) {
    return call(w.s, state, post("/api/state", login, nlohmann::json::object()));
  }
  Response admin(nlohmann::json body) {
    return finish(call(w.s, adminAction, post("/api/admin", "boss", std::move(body))));
  }
};

TEST_F(DurableAnswers, PollsAndOtherActionsGoOnWhileASaveIsWritten) {
  setHeld(true);
  auto first = std::async(std::launch::async, [&] { return act("ann", {{"kind", "pvp"}, {"enabled", true}}); });
  awaitStarted(1);

  // The write is held, yet polls are answered and further actions are accepted.
  EXPECT_EQ(poll("bob").status, 200);
  std::vector<std::future<Response>> later;
  for (const char* login : {"bob", "cid", "dan"}) {
    later.push_back(std::async(std::launch::async, [this, login] {
      return act(login, {{"kind", "pvp"}, {"enabled", true}});
    }));
  }
  // Accepted means changed in memory: wait until all three changes are there.
  for (const char* login : {"bob", "cid", "dan"}) {
    for (;;) {
      Lock lock(w.s.mu);
      if (w.s.world.Players.at(login).PVP) break;
      lock.unlock();
      std::this_thread::yield();
    }
  }
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  setHeld(false);

  EXPECT_EQ(first.get().status, 200);
  for (auto& f : later) EXPECT_EQ(f.get().status, 200);
  // The three actions that came during the first write were carried by one more write.
  EXPECT_EQ(w.writes, 2);
  EXPECT_EQ(w.written, w.encoded());
}

TEST_F(DurableAnswers, WhileSavesFailChangesAreRefusedAndTheRestGoesOn) {
  failWith("disk full");
  ::testing::internal::CaptureStderr();
  Response r = admin({{"kind", "grant"}, {"login", "ann"}, {"item", "wood"}, {"amount", 5}});
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, kSaveFailed);
  const int64_t wood = w.s.world.Players.at("ann").Stock["wood"];

  struct Case {
    const char* label;
    std::function<Response()> call;
    int status;
  } cases[] = {
      {"an action", [&] { return act("ann", {{"kind", "pvp"}, {"enabled", true}}); }, 503},
      {"an admin action", [&] { return admin({{"kind", "grant"}, {"login", "ann"}, {"item", "wood"}, {"amount", 5}}); }, 503},
      {"an admin action of an unknown kind", [&] { return admin({{"kind", "dance"}, {"login", "ann"}}); }, 503},
      {"an action without a session", [&] { return act("nobody", {{"kind", "pvp"}, {"enabled", true}}); }, 401},
      {"a poll", [&] { return poll("ann"); }, 200},
      {"the admin view", [&] { return call(w.s, adminView, post("/api/admin", "boss", {})); }, 200},
      {"the status", [&] { return call(w.s, status, post("/api/status", "ann", {})); }, 200},
      {"a logout", [&] { return call(w.s, logout, post("/api/logout", "dan", {})); }, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Response answer = c.call();
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 503) {
      EXPECT_EQ(answer.body, kSaveFailed);
    }
  }
  EXPECT_FALSE(w.s.world.Players.at("ann").PVP);
  EXPECT_EQ(w.s.world.Players.at("ann").Stock["wood"], wood);
  EXPECT_EQ(w.writes, 1);
  ::testing::internal::GetCapturedStderr();

  // The maintenance task retries; its first good save ends the refusals.
  failWith("");
  maintenanceTick(w.s, w.s.now());
  EXPECT_EQ(w.writes, 2);
  EXPECT_EQ(w.written, w.encoded());
  EXPECT_EQ(act("ann", {{"kind", "pvp"}, {"enabled", true}}).status, 200);
}

}  // namespace
}  // namespace orvane::testing
