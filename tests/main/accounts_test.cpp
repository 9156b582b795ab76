#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <memory>
#include <regex>
#include <thread>
#include <string>

#include "account_fixture.h"
#include "main/endpoints.h"
#include "main/ticker.h"
#include "world/passwords.h"
#include "world/store.h"
#include "../injected_write.h"

namespace orvane::testing {
namespace {

constexpr const char* kBadForm =
    "Логин: 3–24 латинских символа, цифры, _ или -. Пароль: 8–96 байт.";
constexpr const char* kTooMany = "Слишком много попыток. Повторите через минуту.";
constexpr const char* kBusy = "Повторите через секунду";
constexpr const char* kWrong = "Неверный логин или пароль";
constexpr const char* kSignIn = "Войдите в аккаунт";
constexpr const char* kPaused = "Многопользовательская игра приостановлена";

// One hash for all tests that need a stored account.
const std::string& storedSecret() {
  static const std::string stored = passwordHash("secret-pass", randBytes(16));
  return stored;
}

class AuthTest : public AccountFixture {
 protected:
  // Both hashing slots busy: every well-formed attempt ends at the slot without hashing.
  struct BothSlots {
    explicit BothSlots(Slots& s) : a(s), b(s) {}
    Slots::Hold a, b;
  };

  Player* lookup(const std::string& authorization, bool adminOnly, Response& refusal) {
    Lock lock(s.mu);
    return player(s, withToken(post("/api/state", "{}"), authorization), adminOnly, refusal);
  }
  // True once a taker waits in the slots' line (both busy, no refusal yet).
  bool waitingForSlot() { return s.authSlots.waiting() > 0; }
  std::pair<int, std::string> lookupOutcome(const std::string& authorization, bool adminOnly) {
    Response refusal;
    if (lookup(authorization, adminOnly, refusal)) return {200, ""};
    return outcome(refusal);
  }
};

TEST_F(AuthTest, MalformedAndBadlyFormedAttemptsAreRefusedAndNotCounted) {
  struct {
    const char* label;
    std::string body;
    std::string error;
  } cases[] = {
      {"empty body", "", "Некорректный запрос"},
      {"unknown key", R"({"login":"scout","password":"12345678","x":1})", "Некорректный запрос"},
      {"wrong type", R"({"login":5,"password":"12345678"})", "Некорректный запрос"},
      {"missing keys", "{}", kBadForm},
      {"two characters", credentials("ab", "12345678"), kBadForm},
      {"space inside", credentials("sc out", "12345678"), kBadForm},
      {"Cyrillic letters", credentials("скаут", "12345678"), kBadForm},
      {"25 characters", credentials(std::string(25, 'a'), "12345678"), kBadForm},
      {"password of 7 bytes", credentials("scout", "1234567"), kBadForm},
      {"password of 97 bytes", credentials("scout", std::string(97, 'p')), kBadForm},
  };
  for (const char* path : {"/api/register", "/api/login"}) {
    for (const auto& c : cases) {
      EXPECT_EQ(outcome(finish(call(s, auth, post(path, c.body)))), std::make_pair(400, c.error))
          << path << ": " << c.label;
    }
  }
  EXPECT_TRUE(s.authLimits.empty());
  EXPECT_TRUE(s.world.Players.empty());

  // Limits of the form itself pass it (they end at the busy slots here).
  BothSlots busy(s.authSlots);
  for (const auto& body :
       {credentials(std::string(24, 'a'), "12345678"), credentials("scout", std::string(96, 'p')),
        credentials(" \t\u00a0scout\u3000\n", "12345678")}) {
    EXPECT_EQ(outcome(finish(call(s, auth, post("/api/login", body)))), std::make_pair(429, std::string(kBusy)))
        << body;
  }
}

TEST_F(AuthTest, SeventeenthAttemptFromOneAddressWaitsForTheWindow) {
  BothSlots busy(s.authSlots);
  for (int i = 1; i <= 16; ++i) {
    EXPECT_EQ(outcome(loginAs("scout", "12345678")).second, kBusy) << "attempt " << i;
  }
  EXPECT_EQ(outcome(loginAs("scout", "12345678")), std::make_pair(429, std::string(kTooMany)));
  EXPECT_EQ(outcome(registerAs("other", "12345678")).second, kTooMany);
  // Another address has its own window.
  EXPECT_EQ(outcome(loginAs("scout", "12345678", "10.9.9.9:1")).second, kBusy);

  advance(std::chrono::seconds(60));
  EXPECT_EQ(outcome(loginAs("scout", "12345678")).second, kTooMany);
  advance(std::chrono::seconds(1));
  EXPECT_EQ(outcome(loginAs("scout", "12345678")).second, kBusy);
}

// An address counts once however it is written, and an IPv6 /64 is one client.
TEST_F(AuthTest, AddressSpellingsAndOneSlash64CountAsOneClient) {
  BothSlots busy(s.authSlots);
  const char* peers[] = {
      "[2001:db8::1]:1",       "[2001:0db8::1]:2",      "[2001:DB8::1]:3",
      "[2001:db8:0:0::1]:4",   "[2001:db8::2]:5",       "[2001:db8::ffff:1]:6",
      "[2001:db8::a:b:c:d]:7", "[2001:db8:0::9]:8",
  };
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(outcome(loginAs("scout", "12345678", peers[i % 8])).second, kBusy) << i;
  }
  EXPECT_EQ(outcome(loginAs("scout", "12345678", "[2001:db8::77]:9")).second, kTooMany);
  EXPECT_EQ(outcome(loginAs("scout", "12345678", "[2001:db8:0:1::1]:9")).second, kBusy);

  // The same for IPv4, written plainly or mapped into IPv6 (X-Real-IP from a trusted proxy).
  setenv("ORVANE_TRUST_PROXY", "1", 1);
  for (int i = 0; i < 16; ++i) {
    Request r = post("/api/login", credentials("scout", "12345678"), "127.0.0.1:5");
    r.headers.emplace_back("X-Real-IP", i % 2 ? "198.51.100.7" : "::ffff:198.51.100.7");
    EXPECT_EQ(outcome(finish(call(s, auth, r))).second, kBusy) << i;
  }
  Request r = post("/api/login", credentials("scout", "12345678"), "[::ffff:198.51.100.7]:1");
  EXPECT_EQ(outcome(finish(call(s, auth, r))).second, kTooMany);
  unsetenv("ORVANE_TRUST_PROXY");
}

// New accounts have a world-wide pace on top of the per-address limit: a burst is always taken,
// then one every 30 seconds; the refusal is the limiter's.
TEST_F(AuthTest, RegistrationsFollowAWorldWidePace) {
  // Dozens within one second from as many addresses: none is refused.
  for (int i = 0; i < 30; ++i) {
    std::string peer = "10.0." + std::to_string(i) + ".1:1";
    ASSERT_EQ(registerAs("racer" + std::to_string(i), "12345678", peer).status, 200) << i;
  }
  {
    Lock lock(s.mu);
    s.registrations.spent = 99;  // 99 of the burst are taken
  }
  EXPECT_EQ(registerAs("lastone", "12345678", "10.1.0.1:1").status, 200);
  EXPECT_EQ(outcome(registerAs("refused", "12345678", "10.1.0.2:1")),
            std::make_pair(429, std::string(kTooMany)));
  EXPECT_FALSE(s.world.Players.contains("refused"));
  // Logins are not paced.
  EXPECT_EQ(loginAs("lastone", "12345678", "10.1.0.3:1").status, 200);
  advance(std::chrono::seconds(29));
  EXPECT_EQ(outcome(registerAs("refused", "12345678", "10.1.0.4:1")).first, 429);
  advance(std::chrono::seconds(1));
  EXPECT_EQ(registerAs("refused", "12345678", "10.1.0.5:1").status, 200);
  EXPECT_EQ(outcome(registerAs("another", "12345678", "10.1.0.6:1")).first, 429);
  // A paused world and a full world still answer as before, not with the pace.
  advance(std::chrono::hours(1));
  s.world.Multiplayer = false;
  EXPECT_EQ(outcome(registerAs("another", "12345678", "10.1.0.7:1")).first, 503);
}

// When both slots are busy a login waits briefly in line: a slot given back within the wait is
// taken, in the order of arrival.
TEST_F(AuthTest, ALoginWaitsBrieflyForAHashingSlot) {
  addAccount("scout", storedSecret());
  auto first = std::make_unique<BothSlots>(s.authSlots);
  std::thread giver([&] {
    while (s.authSlots.refusals() == 0 && !waitingForSlot()) std::this_thread::yield();
    first.reset();
  });
  EXPECT_EQ(loginAs("scout", "secret-pass").status, 200);
  giver.join();
}

TEST_F(AuthTest, RegistrationTrimsTheLoginAndLoginIgnoresCase) {
  Response reg = registerAs("  Scout_7 ", "secret-pass");
  ASSERT_EQ(reg.status, 200) << reg.body;
  EXPECT_TRUE(std::regex_match(
      reg.body, std::regex(R"(\{"admin":false,"login":"Scout_7","token":"[0-9a-f]{48}"\}\n)")))
      << reg.body;
  ASSERT_TRUE(s.world.Players.contains("scout_7"));
  const Player& p = s.world.Players.at("scout_7");
  EXPECT_EQ(p.Login, "scout_7");
  EXPECT_EQ(p.Display, "Scout_7");
  EXPECT_FALSE(p.Admin);
  EXPECT_EQ(p.Units.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(s.file)) << "registration writes the world file at once";
  const std::string first = nlohmann::json::parse(reg.body)["token"];
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_EQ(s.sessions.at(first).Until, clock + std::chrono::hours(12));

  Response again = loginAs("SCOUT_7", "secret-pass");
  ASSERT_EQ(again.status, 200) << again.body;
  auto j = nlohmann::json::parse(again.body);
  EXPECT_EQ(j["login"], "Scout_7");
  const std::string second = j["token"];

  // A new login ends the previous session.
  EXPECT_EQ(s.sessions.size(), 1u);
  EXPECT_EQ(lookupOutcome("Bearer " + first, false), std::make_pair(401, std::string(kSignIn)));
  EXPECT_EQ(lookupOutcome("Bearer " + second, false).first, 200);
}

TEST_F(AuthTest, PasswordIsUsedExactlyAsReceived) {
  ASSERT_EQ(registerAs("spacey", "  pass word  ").status, 200);
  EXPECT_EQ(outcome(loginAs("spacey", "pass word")), std::make_pair(401, std::string(kWrong)));
  EXPECT_EQ(loginAs("spacey", "  pass word  ").status, 200);
}

TEST_F(AuthTest, LoginRefusals) {
  addAccount("scout", storedSecret());
  addAccount("outlaw", storedSecret()).Banned = true;
  struct {
    const char* label;
    const char* login;
    const char* password;
    int status;
    std::string error;
  } cases[] = {
      {"unknown login", "nobody", "secret-pass", 401, kWrong},
      {"wrong password", "scout", "secret-pas", 401, kWrong},
      {"banned, right password", "outlaw", "secret-pass", 403, "Аккаунт заблокирован"},
      {"banned, wrong password", "outlaw", "wrong-pass", 401, kWrong},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(loginAs(c.login, c.password)), std::make_pair(c.status, c.error)) << c.label;
  }
  EXPECT_TRUE(s.sessions.empty());
}

TEST_F(AuthTest, PasswordChangedDuringTheCheckAsksForANewLogin) {
  addAccount("scout", storedSecret());
  // The clock is first read under the lock right after the stored text was remembered: an
  // administrator's reset lands there, while the old text is being checked.
  bool reset = false;
  s.now = [this, &reset] {
    if (!reset) {
      reset = true;
      s.world.Players.at("scout").Password = "00:00";
    }
    return clock;
  };
  EXPECT_EQ(outcome(loginAs("scout", "secret-pass")),
            std::make_pair(401, std::string("Войдите повторно")));
  EXPECT_TRUE(s.sessions.empty());
}

TEST_F(AuthTest, RegistrationRefusalsAfterHashing) {
  addAccount("scout", storedSecret());
  EXPECT_EQ(outcome(registerAs("SCOUT", "another-pass")),
            std::make_pair(409, std::string("Этот логин уже занят")));

  // A paused world stops registration, not login.
  s.world.Multiplayer = false;
  EXPECT_EQ(outcome(registerAs("newbie", "another-pass")),
            std::make_pair(503, std::string(kPaused)));
  EXPECT_FALSE(s.world.Players.contains("newbie"));
  EXPECT_EQ(loginAs("scout", "secret-pass").status, 200);
  s.world.Multiplayer = true;

  for (size_t i = s.world.Players.size(); i < 2000; ++i) addAccount("p" + std::to_string(i), "");
  s.world.Players.at("p1").Banned = true;  // every account counts
  EXPECT_EQ(outcome(registerAs("newbie", "another-pass")),
            std::make_pair(503, std::string("Достигнут лимит аккаунтов")));
  EXPECT_EQ(s.world.Players.size(), 2000u);
}

TEST_F(AuthTest, FailedSaveLeavesTheLoginFree) {
  int writes = 0;
  s.writeFile = [&](const std::string&, const FileBytes&) -> Status {
    ++writes;
    return Status::error("disk full");
  };
  EXPECT_EQ(outcome(registerAs("scout", "secret-pass")),
            std::make_pair(500, std::string("Не удалось сохранить аккаунт")));
  EXPECT_EQ(writes, 1);
  EXPECT_FALSE(s.world.Players.contains("scout"));
  EXPECT_TRUE(s.sessions.empty());

  s.writeFile = atomicWrite;
  EXPECT_EQ(registerAs("scout", "secret-pass").status, 200);
  EXPECT_TRUE(s.world.Players.contains("scout"));
}

// The registration's own write fails, and its answer is settled only while a later write that
// already holds the account is on its way to the disk: the account leaves memory, and the next
// save takes it out of the file again.
TEST_F(AuthTest, AnAccountUndoneAfterALaterWriteTookItLeavesTheFileToo) {
  GatedDisk disk(s);
  disk.failWith("disk full");
  ::testing::internal::CaptureStderr();
  // The answer is made but not yet settled: it waits for its write, which fails.
  Response pending = call(s, auth, post("/api/register", credentials("scout", "secret-pass")));
  SaveTicket first;
  {
    Lock lock(s.mu);
    first = lastTicket(s);
  }
  EXPECT_EQ(waitSaved(s, first).text(), "disk full");

  // The next write holds the account and is held on its way.
  disk.failWith("");
  disk.hold();
  SaveTicket second;
  {
    Lock lock(s.mu);
    s.world.Audit.push_back("a later change");
    second = persist(s);
  }
  disk.awaitStarted(2);
  EXPECT_EQ(outcome(finish(std::move(pending))),
            std::make_pair(500, std::string("Не удалось сохранить аккаунт")));
  disk.release();
  EXPECT_EQ(waitSaved(s, second).text(), "");
  ::testing::internal::GetCapturedStderr();
  EXPECT_NE(disk.last().find("\"scout\""), std::string::npos)
      << "the later write held the account";

  // Memory no longer has it, and the world is dirty, so the maintenance task's next save removes
  // it from the file.
  {
    Lock lock(s.mu);
    EXPECT_FALSE(s.world.Players.contains("scout"));
  }
  maintenanceTick(s, s.now());
  EXPECT_EQ(disk.last().find("\"scout\""), std::string::npos);
}

TEST_F(AuthTest, SessionLookupRefusals) {
  addAccount("scout", "");
  addAccount("outlaw", "").Banned = true;
  addAccount("muted", "").Blocked = true;
  addAccount("boss", "", true);
  const std::string scout = openSession("scout");
  const std::string outlaw = openSession("outlaw");
  const std::string muted = openSession("muted");
  const std::string boss = openSession("boss");
  const std::string ghost = openSession("ghost");  // no such player
  struct {
    const char* label;
    std::string authorization;
    bool adminOnly;
    int status;
    std::string error;
  } cases[] = {
      {"valid token", "Bearer " + scout, false, 200, ""},
      {"no header", "", false, 401, kSignIn},
      {"lower-case scheme", "bearer " + scout, false, 401, kSignIn},
      {"two blanks", "Bearer  " + scout, false, 401, kSignIn},
      {"prefix alone", "Bearer ", false, 401, kSignIn},
      {"bare token", scout, false, 401, kSignIn},
      {"unknown token", "Bearer " + std::string(48, 'a'), false, 401, kSignIn},
      {"player gone", "Bearer " + ghost, false, 401, kSignIn},
      {"banned", "Bearer " + outlaw, false, 403, "Доступ закрыт"},
      {"banned on admin lookup", "Bearer " + outlaw, true, 403, "Доступ закрыт"},
      {"blocked", "Bearer " + muted, false, 423, kPaused},
      {"not an administrator", "Bearer " + scout, true, 403, "Доступ закрыт"},
      {"administrator", "Bearer " + boss, true, 200, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lookupOutcome(c.authorization, c.adminOnly), std::make_pair(c.status, c.error))
        << c.label;
  }

  // A blocked administrator keeps the admin lookup; a paused world stops every game request.
  s.world.Players.at("boss").Blocked = true;
  EXPECT_EQ(lookupOutcome("Bearer " + boss, true).first, 200);
  EXPECT_EQ(lookupOutcome("Bearer " + boss, false), std::make_pair(423, std::string(kPaused)));
  s.world.Players.at("boss").Blocked = false;
  s.world.Multiplayer = false;
  EXPECT_EQ(lookupOutcome("Bearer " + boss, false), std::make_pair(423, std::string(kPaused)));
  EXPECT_EQ(lookupOutcome("Bearer " + boss, true).first, 200);
  EXPECT_EQ(lookupOutcome("Bearer " + scout, false), std::make_pair(423, std::string(kPaused)));
}

TEST_F(AuthTest, SessionEndsTwelveHoursAfterLogin) {
  addAccount("scout", "");
  const std::string tok = openSession("scout");
  advance(std::chrono::hours(12) - std::chrono::seconds(1));
  EXPECT_EQ(lookupOutcome("Bearer " + tok, false).first, 200);
  advance(std::chrono::seconds(1));
  EXPECT_EQ(lookupOutcome("Bearer " + tok, false).first, 200) << "the last instant still counts";
  clock += std::chrono::nanoseconds(1);
  EXPECT_EQ(lookupOutcome("Bearer " + tok, false), std::make_pair(401, std::string(kSignIn)));
}

TEST_F(AuthTest, GameRequestsAreCountedAdminRequestsAreNot) {
  addAccount("boss", "", true);
  const std::string tok = openSession("boss");
  for (int i = 0; i < 300; ++i) ASSERT_EQ(lookupOutcome("Bearer " + tok, true).first, 200);
  for (int i = 1; i <= 220; ++i) ASSERT_EQ(lookupOutcome("Bearer " + tok, false).first, 200) << i;
  EXPECT_EQ(lookupOutcome("Bearer " + tok, false),
            std::make_pair(429, std::string("Слишком много запросов")));
  EXPECT_EQ(lookupOutcome("Bearer " + tok, true).first, 200);
  advance(std::chrono::seconds(61));
  EXPECT_EQ(lookupOutcome("Bearer " + tok, false).first, 200);
}

TEST_F(AuthTest, LogoutAlwaysAnswersOk) {
  addAccount("scout", "");
  const std::string a = openSession("scout");
  const std::string b = openSession("scout");
  struct {
    const char* label;
    std::string authorization;
    bool send;
    size_t sessionsLeft;
  } cases[] = {
      {"no header", "", false, 2},
      {"unknown token", "Bearer " + std::string(48, 'f'), true, 2},
      {"prefixed token", "Bearer " + a, true, 1},
      {"bare token", b, true, 0},
  };
  for (const auto& c : cases) {
    Request r = post("/api/logout", "");
    if (c.send) r = withToken(r, c.authorization);
    Response out = call(s, logout, r);
    EXPECT_EQ(out.status, 200) << c.label;
    EXPECT_EQ(out.body, "{\"ok\":true}\n") << c.label;
    EXPECT_EQ(s.sessions.size(), c.sessionsLeft) << c.label;
  }
}

}  // namespace
}  // namespace orvane::testing
