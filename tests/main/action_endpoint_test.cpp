#include <gtest/gtest.h>

#include "../actions/action_fixture.h"
#include "main/endpoints.h"
#include "main/ticker.h"

namespace orvane::testing {
namespace {

class ActionEndpoint : public ::testing::Test {
 protected:
  ActionWorld w;
  Point camp = dryCamp(kSeed);
  Player& p = w.addPlayer("mira", camp);
  bool lockedDuringWrite = false;

  void SetUp() override {
    w.s.sessions["tok"] = session{"mira", w.s.now() + std::chrono::hours(12)};
    p.LastSeen = w.now - 5;
    w.s.writeFile = [this](const std::string&, const FileBytes& bytes) {
      ++w.writes;
      w.written = bytes.joined();
      // Other requests must be able to take the lock while the file is written.
      lockedDuringWrite = !w.s.mu.try_lock();
      if (!lockedDuringWrite) w.s.mu.unlock();
      return Status();
    };
  }

  Response post(std::string body, std::string token = "tok") {
    Request req;
    req.method = "POST";
    req.target = req.path = "/api/action";
    req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
    req.body = std::move(body);
    req.peer = "127.0.0.1:5000";
    return finish(call(w.s, action, req));
  }
};

TEST_F(ActionEndpoint, RefusalsAnswer400AndSaveNothing) {
  struct Case {
    const char* label;
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"malformed body", R"({"kind":"eat","colour":1})", 400, "Некорректный запрос"},
      {"unknown kind", R"({"kind":"dance"})", 400, "Неизвестное действие"},
      {"empty kind", R"({})", 400, "Неизвестное действие"},
      {"rule refusal", R"({"kind":"eat"})", 400, "У вас полное здоровье"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Response r = post(c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}\n");
    EXPECT_EQ(p.LastSeen, w.now - 5);
    EXPECT_EQ(w.writes, 0);
    EXPECT_FALSE(w.s.dirty);
  }
  Response r = post(R"({"kind":"pvp","enabled":true})", "nope");
  EXPECT_EQ(r.status, 401);
  EXPECT_FALSE(p.PVP);
  EXPECT_EQ(w.writes, 0);
}

TEST_F(ActionEndpoint, SuccessSavesThenAnswersTheSnapshotWithTheNotice) {
  Response r = post(R"({"Kind":"pvp","enabled":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(p.PVP);
  EXPECT_EQ(p.LastSeen, w.now);
  EXPECT_EQ(w.writes, 1);
  EXPECT_FALSE(lockedDuringWrite);
  EXPECT_FALSE(w.s.dirty);
  // The file already holds the change and the new activity time.
  std::string expected;
  ASSERT_TRUE(encodeWorld(w.s.world, expected));
  EXPECT_EQ(w.written, expected);
  EXPECT_NE(w.written.find("\"pvp\":true"), std::string::npos);
  EXPECT_NE(w.written.find("\"lastSeen\":" + std::to_string(w.now)), std::string::npos);
  // The answer is the player's snapshot carrying the notice.
  EXPECT_EQ(r.body, sendState(w.s, p, "Дуэли включены.").body);
  EXPECT_NE(r.body.find("Дуэли включены."), std::string::npos);
}

TEST_F(ActionEndpoint, FailedSaveRefusesUntilASaveSucceeds) {
  const std::string kSaveFailed = "{\"error\":\"Не удалось сохранить игру, попробуйте позже\"}\n";
  w.s.writeFile = [this](const std::string&, const FileBytes&) {
    ++w.writes;
    return Status::error("disk full");
  };
  ::testing::internal::CaptureStderr();
  Response r = post(R"({"kind":"pvp","enabled":true})");
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Made, but not on disk yet: the change stays in memory for the next save, and the answer is
  // the success body with status 202, not a refusal that would invite a retry.
  EXPECT_EQ(r.status, 202);
  EXPECT_NE(r.body.find("\"notice\":\"Дуэли включены.\""), std::string::npos) << r.body;
  EXPECT_TRUE(p.PVP);
  EXPECT_EQ(w.writes, 1);
  EXPECT_TRUE(w.s.dirty);
  EXPECT_NE(log.find("save world: disk full"), std::string::npos) << log;

  // While saves fail, every further action is refused before it changes anything; the session
  // lookup still answers first.
  EXPECT_EQ(post(R"({"kind":"pvp","enabled":false})", "nope").status, 401);
  r = post(R"({"kind":"pvp","enabled":false})");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, kSaveFailed);
  EXPECT_TRUE(p.PVP);
  EXPECT_EQ(w.writes, 1);

  // The maintenance task's next save that succeeds ends the refusals and writes the change.
  w.s.writeFile = [this](const std::string&, const FileBytes& bytes) {
    ++w.writes;
    w.written = bytes.joined();
    return Status();
  };
  maintenanceTick(w.s, w.s.now());
  EXPECT_NE(w.written.find("\"pvp\":true"), std::string::npos);
  EXPECT_FALSE(w.s.dirty);
  r = post(R"({"kind":"pvp","enabled":false})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(p.PVP);
}

TEST_F(ActionEndpoint, PausedWorldRefusesBeforeTheRule) {
  w.s.world.Multiplayer = false;
  Response r = post(R"({"kind":"pvp","enabled":true})");
  EXPECT_EQ(r.status, 423);
  EXPECT_FALSE(p.PVP);
  EXPECT_EQ(w.writes, 0);
}

}  // namespace
}  // namespace orvane::testing
