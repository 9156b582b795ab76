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
#include "http_client.h"
#include "main/endpoints.h"
#include "main/http_server.h"
#include "main/request_handler.h"
#include "main/ticker.h"
#include "../injected_write.h"

namespace orvane::testing {
namespace {

const std::string kSaveFailed = "{\"error\":\"Не удалось сохранить игру, попробуйте позже\"}\n";

class DurableAnswers : public ::testing::Test {
 protected:
  ActionWorld w;
  GatedDisk disk{w.s};

  void SetUp() override {
    int skip = 0;
    for (const char* login : {"ann", "bob", "cid", "dan"}) {
      w.addPlayer(login, dryCamp(kSeed, skip++));
      w.s.sessions[std::string("tok-") + login] = session{login, w.s.now() + std::chrono::hours(1)};
    }
    w.addPlayer("boss", dryCamp(kSeed, skip)).Admin = true;
    w.s.sessions["tok-boss"] = session{"boss", w.s.now() + std::chrono::hours(1)};
  }
  void TearDown() override { disk.release(); }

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
  disk.hold();
  auto first = std::async(std::launch::async, [&] { return act("ann", {{"kind", "pvp"}, {"enabled", true}}); });
  disk.awaitStarted(1);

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
  disk.release();

  EXPECT_EQ(first.get().status, 200);
  for (auto& f : later) EXPECT_EQ(f.get().status, 200);
  // The three actions that came during the first write were carried by one more write.
  EXPECT_EQ(disk.writes().size(), 2u);
  EXPECT_EQ(disk.last(), w.encoded());
}

TEST_F(DurableAnswers, WhileSavesFailChangesAreRefusedAndTheRestGoesOn) {
  disk.failWith("disk full");
  ::testing::internal::CaptureStderr();
  // The change whose write fails is made and says so (see the test below); what comes after it
  // is refused until a save succeeds.
  Response r = admin({{"kind", "grant"}, {"login", "ann"}, {"item", "wood"}, {"amount", 5}});
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, "{\"message\":\"Выдано 5 wood игроку ann\"}\n");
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
  EXPECT_EQ(disk.writes().size(), 1u);
  ::testing::internal::GetCapturedStderr();

  // The maintenance task retries; its first good save ends the refusals.
  disk.failWith("");
  maintenanceTick(w.s, w.s.now());
  EXPECT_EQ(disk.writes().size(), 2u);
  EXPECT_EQ(disk.last(), w.encoded());
  EXPECT_EQ(act("ann", {{"kind", "pvp"}, {"enabled", true}}).status, 200);
}

// A change whose write fails is made all the same, and stays in memory until the next good save.
// Its answer is the success answer with status 202, so that nothing invites a retry; one that
// comes anyway is refused before it changes anything, and the disk ends up with the change once.
TEST_F(DurableAnswers, AChangeWhoseSaveFailedIsAnsweredAsMadeAndARetryDoesNotRepeatIt) {
  const nlohmann::json offer = {{"kind", "offer"}, {"item", "wood"}, {"amount", 5},
                                {"other", "stone"}, {"price", 1}};
  const int64_t wood = w.s.world.Players.at("ann").Stock["wood"];
  disk.failWith("disk full");
  ::testing::internal::CaptureStderr();
  Response made = act("ann", offer);
  EXPECT_EQ(made.status, 202);
  {
    Lock lock(w.s.mu);
    // The body is the snapshot a success carries, notice included.
    EXPECT_EQ(made.body, sendState(w.s, w.s.world.Players.at("ann"), "Предложение выставлено.").body);
  }

  Response retry = act("ann", offer);
  EXPECT_EQ(retry.status, 503);
  EXPECT_EQ(retry.body, kSaveFailed);
  EXPECT_EQ(w.s.world.Offers.size(), 1u);
  EXPECT_EQ(w.s.world.Players.at("ann").Stock["wood"], wood - 5);
  ::testing::internal::GetCapturedStderr();

  disk.failWith("");
  maintenanceTick(w.s, w.s.now());
  const auto file = nlohmann::json::parse(disk.last());
  EXPECT_EQ(file["offers"].size(), 1u);
  EXPECT_EQ(file["players"]["ann"]["stock"]["wood"], wood - 5);
}

// At the end, a request may still wait for a write slower than the HTTP server's stop wait.
// The server is not torn down before that answer has come back, even though its connection is
// closed and no one receives it.
TEST_F(DurableAnswers, TheHttpServerOutlivesAnAnswerHeldByASlowWrite) {
  Handler handler(w.s, "", "");
  HttpLimits limits;
  limits.stopWait = std::chrono::milliseconds(0);
  auto http = std::make_unique<HttpServer>(
      [&handler](const Request& r) { return handler.dispatch(r); }, limits);
  ASSERT_EQ(http->listen("127.0.0.1:0").text(), "");
  std::thread serving([&] { http->serve(); });

  disk.hold();
  Client c(http->port());
  const std::string body = R"({"kind":"pvp","enabled":true})";
  c.send("POST /api/action HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer tok-ann\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  disk.awaitStarted(1);
  http->stop();
  serving.join();

  auto gone = std::async(std::launch::async, [&] { http.reset(); });
  // Not a timing assumption: the teardown must keep waiting however long the write takes.
  EXPECT_EQ(gone.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  disk.release();
  gone.get();
  EXPECT_TRUE(c.closedByPeer(std::chrono::seconds(5)));
  EXPECT_EQ(disk.last(), w.encoded());
}

}  // namespace
}  // namespace orvane::testing
