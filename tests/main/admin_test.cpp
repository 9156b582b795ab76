/*
 * Drives the administrator endpoints through the server's own handlers, in memory and with a
 * stubbed file write. The fixture sets up two administrators and one ordinary player, opens
 * sessions for one administrator and the player, and counts saves. Tests post JSON actions, then
 * check three things together: the answer, the change in the shared world, and the audit line with
 * its save. Refused requests must leave all of these untouched. The later tests follow bans,
 * blocks and password resets into real logins, session lookups and another player's snapshot. The
 * fixture's clock moves only when a test advances it, so stamps can be compared as exact text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "account_fixture.h"
#include "main/endpoints.h"
#include "world/camp.h"
#include "world/passwords.h"

namespace orvane::testing {
namespace {

// One text answers a missing login, an unknown account, an administrator and the caller itself, so
// these cases can't be told apart by the error.
constexpr const char* kNoTarget = "Выберите существующий аккаунт игрока";
constexpr const char* kBadGrant = "Укажите допустимые предмет и количество. Предел склада — 9999.";
constexpr const char* kBadMessage = "Сообщение должно содержать от 1 до 300 символов";
// Matches only while the clock still stands in its starting minute and the acting account's
// display name is "Boss"; a test that advances the clock has to spell out its own stamp.
constexpr const char* kStamp = "05.03.2026 14:07 UTC · Boss · ";
constexpr const char* kPlayed = "Удалить можно только аккаунт, который ещё не играл";

// Repeats a whole string because the std::string fill constructor takes a single char, and "я"
// takes two bytes in UTF-8.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Account roles matter here: "boss" acts, "deputy" is an administrator used only as a forbidden
// target, and "scout" is the ordinary target. Only boss and scout get sessions, so tests start
// with exactly two.
class AdminTest : public AccountFixture {
 protected:
  // Switches the process to a zone ten hours ahead of UTC (POSIX writes that with a minus sign). A
  // stamp made from local time would then read 00:07 on 06.03 instead of 14:07 on 05.03, and the
  // comparisons with kStamp would fail.
  AdminTest() {
    // The log line must be in UTC whatever the zone the process runs in.
    const char* tz = std::getenv("TZ");
    // The value is copied before setenv runs, because the pointer from getenv may not survive a
    // change to the variable.
    if (tz) oldTz_ = tz;
    hadTz_ = tz != nullptr;
    setenv("TZ", "VLA-10", 1);
    tzset();

    // Reports success without touching the disk, so `writes` counts the saves that reached the
    // file layer.
    s.writeFile = [this](const std::string&, const FileBytes&) -> Status {
      ++writes;
      return Status();
    };
    addAccount("boss", "", true).Display = "Boss";
    addAccount("deputy", "", true);
    addAccount("scout", "").Display = "Scout";
    bossToken = openSession("boss");
    scoutToken = openSession("scout");
  }
  // The zone belongs to the whole process, so it must be put back for the tests that follow.
  // hadTz_ separates a variable that was unset from one that was set to an empty string; tzset
  // makes the C library read the restored value.
  ~AdminTest() override {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // finish settles the answer, including the wait for its save, so callers can check `writes` as
  // soon as this returns.
  Response act(const nlohmann::json& body, const std::string& tok) {
    return finish(call(s, adminAction, withToken(post("/api/admin", body.dump()), "Bearer " + tok)));
  }
  // An overload rather than a default argument, since a non-static member such as bossToken can't
  // be used as one.
  Response act(const nlohmann::json& body) { return act(body, bossToken); }
  Response view(const std::string& tok) {
    Request r = withToken(post("/api/admin", ""), "Bearer " + tok);
    r.method = "GET";
    return call(s, adminView, r);
  }
  // Looks the record up again on each call and throws if the account is gone, so no reference is
  // kept across actions.
  Player& scout() { return s.world.Players.at("scout"); }

  int writes = 0;
  std::string bossToken, scoutToken;

 private:
  std::string oldTz_;
  bool hadTz_ = false;
};

// The body is compared as exact text, which fixes the order of accounts and keys, the version and
// the final newline. Alpha was seen most recently yet is listed offline because it is blocked,
// while scout, seen five seconds ago, is online. The view also answers while the world is paused.
TEST_F(AdminTest, ViewListsEveryAccountSorted) {
  EXPECT_EQ(outcome(call(s, adminView, post("/api/admin", ""))),
            std::make_pair(401, std::string("Войдите в аккаунт")));
  EXPECT_EQ(outcome(view(scoutToken)), std::make_pair(403, std::string("Доступ закрыт")));

  addAccount("alpha", "").Blocked = true;
  s.world.Players.at("alpha").LastSeen = kStart;
  scout().LastSeen = kStart - 5;
  scout().Stock = {{"wood", 24}, {"coins", 6}};
  s.world.Multiplayer = false;
  Response r = view(bossToken);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(
      r.body,
      R"({"audit":[],"multiplayer":false,"players":[)"
      R"({"admin":false,"banned":false,"blocked":true,"level":1,"login":"alpha","name":"alpha","online":false,"stock":{}},)"
      R"({"admin":true,"banned":false,"blocked":false,"level":1,"login":"boss","name":"Boss","online":false,"stock":{}},)"
      R"({"admin":true,"banned":false,"blocked":false,"level":1,"login":"deputy","name":"deputy","online":false,"stock":{}},)"
      R"({"admin":false,"banned":false,"blocked":false,"level":1,"login":"scout","name":"Scout","online":true,"stock":{"coins":6,"wood":24}}],)"
      R"("version":"0.2.0"})"
      "\n");
}

TEST_F(AdminTest, RefusalsChangeNothing) {
  // Serves two cases: a grant of 10 would make 10000, one over the limit of 9999, and iron in
  // stock is enough to make scout an account that has played.
  scout().Stock["iron"] = 9990;
  // Several rows fix the order of checks. A 7-byte password from a non-administrator gets 400, but
  // an 8-byte one gets 403, so length comes before rights. An unknown kind without a login gets
  // the target error, so the target comes before the kind.
  struct {
    const char* label;
    std::string body;
    std::string tok;
    int status;
    std::string error;
  } cases[] = {
      {"unreadable body", R"({"kind":"ban","extra":1})", bossToken, 400, "Некорректный запрос"},
      {"short password before the admin check",
       R"({"kind":"password","login":"scout","password":"1234567"})", scoutToken, 400,
       "Пароль должен содержать от 8 до 96 байт"},
      {"long password",
       nlohmann::json{{"kind", "password"}, {"password", std::string(97, 'x')}}.dump(), bossToken,
       400, "Пароль должен содержать от 8 до 96 байт"},
      {"not an administrator", R"({"kind":"multiplayer"})", scoutToken, 403, "Доступ закрыт"},
      {"no session", R"({"kind":"multiplayer"})", std::string(48, '0'), 401, "Войдите в аккаунт"},
      {"password reset for a non-administrator",
       R"({"kind":"password","login":"scout","password":"12345678"})", scoutToken, 403,
       "Доступ закрыт"},
      {"unknown kind without a target", R"({"kind":"explode"})", bossToken, 400, kNoTarget},
      {"unknown kind with a target", R"({"kind":"explode","login":"scout"})", bossToken, 400,
       "Неизвестное действие"},
      {"kind in capitals", R"({"kind":"BAN","login":"scout"})", bossToken, 400,
       "Неизвестное действие"},
      {"missing account", R"({"kind":"ban","login":"nobody","enabled":true})", bossToken, 400,
       kNoTarget},
      {"administrator as target", R"({"kind":"ban","login":"deputy","enabled":true})", bossToken,
       400, kNoTarget},
      {"oneself as target", R"({"kind":"grant","login":"boss","item":"wood","amount":1})",
       bossToken, 400, kNoTarget},
      {"grant of a non-good", R"({"kind":"grant","login":"scout","item":"gold","amount":1})",
       bossToken, 400, kBadGrant},
      {"grant of 0", R"({"kind":"grant","login":"scout","item":"wood","amount":0})", bossToken, 400,
       kBadGrant},
      {"grant of -5", R"({"kind":"grant","login":"scout","item":"wood","amount":-5})", bossToken,
       400, kBadGrant},
      {"grant of 10000", R"({"kind":"grant","login":"scout","item":"wood","amount":10000})",
       bossToken, 400, kBadGrant},
      {"grant beyond 9999", R"({"kind":"grant","login":"scout","item":"iron","amount":10})",
       bossToken, 400, kBadGrant},
      {"message of spaces",
       nlohmann::json{{"kind", "message"}, {"login", "scout"}, {"text", " \t\u3000 "}}.dump(),
       bossToken, 400, kBadMessage},
      {"delete of an account that played", R"({"kind":"delete","login":"scout"})", bossToken, 400,
       kPlayed},
      {"delete of an administrator", R"({"kind":"delete","login":"deputy"})", bossToken, 400,
       kNoTarget},
      {"delete without a target", R"({"kind":"delete"})", bossToken, 400, kNoTarget},
      {"message of 301 characters",
       nlohmann::json{{"kind", "message"}, {"login", "scout"}, {"text", repeat("я", 301)}}.dump(),
       bossToken, 400, kBadMessage},
  };
  // A full copy, not a reference; otherwise the stock comparison after the loop would compare the
  // record with itself.
  const Player before = scout();
  for (const auto& c : cases) {
    // Posts the raw text instead of going through act, so each row chooses its own token and exact
    // body.
    Request r = withToken(post("/api/admin", c.body), "Bearer " + c.tok);
    EXPECT_EQ(outcome(finish(call(s, adminAction, r))), std::make_pair(c.status, c.error)) << c.label;
  }
  EXPECT_TRUE(s.world.Audit.empty());
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(scout().Stock, before.Stock);
  EXPECT_TRUE(scout().Messages.empty());
  EXPECT_FALSE(scout().Banned);
  // Still boss and scout: no refused ban or reset ended a session.
  EXPECT_EQ(s.sessions.size(), 2u);

  // A reset while both hashing slots are busy is turned away at once.
  Slots::Hold a(s.authSlots), b(s.authSlots);
  EXPECT_EQ(outcome(act({{"kind", "password"}, {"login", "scout"}, {"password", "12345678"}})),
            std::make_pair(429, std::string("Повторите через секунду")));
}

// "delete" takes back an account that never played (a registration flood's), and only such one.
TEST_F(AdminTest, DeleteRemovesOnlyAnAccountThatNeverPlayed) {
  // Overwrites the whole record, so traces of one case don't reach the next. The pointer leads
  // into the world's map and must not be used once a delete has succeeded.
  auto fresh = [&] {
    Player& p = s.world.Players.insert_or_assign("fresh", newPlayerAt({500, 500}, "fresh", "Fresh",
                                                                     "", false))
                    .first->second;
    return &p;
  };
  // Each `play` makes one change to an otherwise new account, so a refusal can only come from that
  // change. The stock rows go just past the starting amounts, such as 25 wood after 24.
  struct Case {
    const char* label;
    std::function<void(Player&)> play;
  };
  const Case played[] = {
      {"level 2", [](Player& p) { p.Level = 2; }},
      {"a second building", [](Player& p) { p.Buildings.push_back({"store", {510, 500}}); }},
      {"the fire replaced", [](Player& p) { p.Buildings[0].Kind = "store"; }},
      {"a recruited unit", [](Player& p) { p.Units.push_back(makeUnit(2, "guard", 500, 500)); }},
      {"one more wood", [](Player& p) { p.Stock["wood"] = 25; }},
      {"more coins", [](Player& p) { p.Stock["coins"] = 7; }},
      {"iron", [](Player& p) { p.Stock["iron"] = 1; }},
      {"a duel invitation", [](Player& p) { p.Relations["scout"] = "invite"; }},
      {"duels on", [](Player& p) { p.PVP = true; }},
      {"a raid", [](Player& p) { p.LastRaid = kStart - 100; }},
      {"a rest", [](Player& p) { p.LastRest = kStart - 100; }},
      {"an offer on the board",
       [this](Player& p) { s.world.Offers["o1"] = Offer{"o1", p.Login, "wood", 5, "stone", 5, kStart}; }},
  };
  for (const auto& c : played) {
    // An offer lives in the world, not in the player's record, so replacing the player would leave
    // it behind and it would count as play in another case.
    s.world.Offers.clear();
    c.play(*fresh());
    EXPECT_EQ(outcome(act({{"kind", "delete"}, {"login", "fresh"}})),
              std::make_pair(400, std::string(kPlayed)))
        << c.label;
    EXPECT_TRUE(s.world.Players.contains("fresh")) << c.label;
  }
  EXPECT_TRUE(s.world.Audit.empty());
  EXPECT_EQ(writes, 0);

  // Spent starting stock, messages, a ban and another player's invitation are not play.
  s.world.Offers.clear();
  // Built anew after the offers are cleared, so the changes below are the only differences from an
  // account just registered.
  Player* p = fresh();
  p->Stock["food"] = 0;
  p->Messages.push_back({"Привет", kStart});
  p->Banned = true;
  scout().Relations["fresh"] = "invite";
  // A second invitation shows that the delete removes only the entry for the deleted login, not
  // the player's other relations.
  scout().Relations["other"] = "invite";
  const std::string freshToken = openSession("fresh");
  // The login is trimmed and matched without regard to case, while the answer and the log use the
  // display name.
  Response r = act({{"kind", "delete"}, {"login", "  FRESH "}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json({{"message", "Удалён аккаунт Fresh"}}));
  EXPECT_FALSE(s.world.Players.contains("fresh"));
  EXPECT_FALSE(s.sessions.contains(freshToken));
  EXPECT_EQ(scout().Relations, (std::map<std::string, std::string, std::less<>>{{"other", "invite"}}));
  ASSERT_EQ(s.world.Audit.size(), 1u);
  EXPECT_EQ(s.world.Audit[0], std::string(kStamp) + "Удалён аккаунт Fresh");
  EXPECT_EQ(writes, 1);
  // Repeating the delete is refused as a missing target, not accepted a second time.
  EXPECT_EQ(outcome(act({{"kind", "delete"}, {"login", "fresh"}})).second, kNoTarget);
}

// The rows run in order on one world and build on each other: the ban must come first to see the
// session count fall, and the grant leaves the stock that the last check needs.
TEST_F(AdminTest, ActionsTakeEffectAndAreLogged) {
  // Starting from zero lets the grant of 9999 land exactly on the limit.
  scout().Stock["wood"] = 0;
  struct {
    const char* label;
    nlohmann::json body;
    std::string text;
    std::function<bool(const Server&)> effect;
  } cases[] = {
      {"ban with a login in capitals and spaces",
       {{"kind", "ban"}, {"login", "  SCOUT \t"}, {"enabled", true}},
       "Заблокирован аккаунт Scout",
       [](const Server& s) {
         // One session is left, the administrator's: the ban removed scout's along with setting
         // the flag.
         return s.world.Players.at("scout").Banned && s.sessions.size() == 1;
       }},
      {"ban without enabled lifts it",
       {{"kind", "ban"}, {"login", "scout"}},
       "Разблокирован аккаунт Scout",
       [](const Server& s) { return !s.world.Players.at("scout").Banned; }},
      {"block",
       {{"kind", "block"}, {"login", "scout"}, {"enabled", true}},
       "Закрыт сетевой доступ игроку Scout",
       [](const Server& s) { return s.world.Players.at("scout").Blocked; }},
      {"unblock",
       {{"kind", "block"}, {"login", "scout"}, {"enabled", false}},
       "Возвращён сетевой доступ игроку Scout",
       [](const Server& s) { return !s.world.Players.at("scout").Blocked; }},
      {"grant beyond the camp's capacity",
       {{"kind", "grant"}, {"login", "scout"}, {"item", "wood"}, {"amount", 9999}},
       "Выдано 9999 wood игроку Scout",
       [](const Server& s) { return s.world.Players.at("scout").Stock.at("wood") == 9999; }},
      {"message of 300 Cyrillic letters",
       {{"kind", "message"}, {"login", "scout"}, {"text", "  " + repeat("я", 300) + "\n"}},
       "Отправлено сообщение игроку Scout",
       [](const Server& s) {
         // The surrounding blanks are trimmed before the length is judged, and the limit counts
         // characters: 300 of these letters are 600 bytes.
         const auto& m = s.world.Players.at("scout").Messages;
         return m.size() == 1 && m[0].Text == repeat("я", 300) && m[0].At == kStart;
       }},
      {"pause without a login",
       {{"kind", "multiplayer"}, {"enabled", false}},
       "Многопользовательская игра приостановлена",
       [](const Server& s) { return !s.world.Multiplayer; }},
      {"reopen",
       {{"kind", "multiplayer"}, {"enabled", true}},
       "Открыта многопользовательская игра",
       [](const Server& s) { return s.world.Multiplayer; }},
  };
  // Goes up by one per row, so an action that saved twice or not at all would fail at its own
  // label.
  int expectedWrites = 0;
  for (const auto& c : cases) {
    Response r = act(c.body);
    ASSERT_EQ(r.status, 200) << c.label << ": " << r.body;
    EXPECT_EQ(r.body, "{\"message\":\"" + c.text + "\"}\n") << c.label;
    EXPECT_TRUE(c.effect(s)) << c.label;
    EXPECT_EQ(s.world.Audit.front(), kStamp + c.text) << c.label;
    EXPECT_EQ(writes, ++expectedWrites) << c.label << ": persisted before the answer";
  }
  // Wood already stands at 9999, so even one more is refused rather than cut down to fit.
  EXPECT_EQ(
      outcome(act({{"kind", "grant"}, {"login", "scout"}, {"item", "wood"}, {"amount", 1}})).second,
      kBadGrant);
}

// 31 messages and 70 block changes make 101 log lines, one over the log's limit, while the
// messages alone go one over theirs. Each list drops its oldest entry, but messages are stored
// oldest first and the log newest first.
TEST_F(AdminTest, MessagesKeepThirtyAndTheLogKeepsAHundred) {
  for (int i = 1; i <= 31; ++i) {
    ASSERT_EQ(
        act({{"kind", "message"}, {"login", "scout"}, {"text", "m" + std::to_string(i)}}).status,
        200);
  }
  ASSERT_EQ(scout().Messages.size(), 30u);
  EXPECT_EQ(scout().Messages.front().Text, "m2");
  EXPECT_EQ(scout().Messages.back().Text, "m31");

  for (int i = 32; i <= 101; ++i) {
    advance(std::chrono::seconds(60));
    ASSERT_EQ(act({{"kind", "block"}, {"login", "scout"}, {"enabled", i % 2 == 0}}).status, 200);
  }
  ASSERT_EQ(s.world.Audit.size(), 100u);
  // The newest line stands first; the first message's line has been pushed out.
  auto audit = nlohmann::json::parse(view(bossToken).body)["audit"];
  ASSERT_EQ(audit.size(), 100u);
  // Seventy advances of a minute take 14:07 to 15:17. The last step has i = 101, which is odd, so
  // it sends enabled = false and lifts the block.
  EXPECT_EQ(audit[0], "05.03.2026 15:17 UTC · Boss · Возвращён сетевой доступ игроку Scout");
  EXPECT_EQ(audit[99], kStamp + std::string("Отправлено сообщение игроку Scout"));
  EXPECT_EQ(s.world.Audit[98], s.world.Audit[99]) << "m2 and m3 were sent in the same minute";
}

TEST_F(AdminTest, BanBlockAndResetAgainstRealLogins) {
  const std::string secret = "scout-secret";
  scout().Password = passwordHash(secret, randBytes(16));
  // Runs the ordinary game lookup, not the administrator one, and turns the result into a status
  // and text. The lock is held only inside the lambda, so it is free again before the next
  // request.
  auto gameLookup = [&](const std::string& tok) {
    Lock lock(s.mu);
    Response refusal;
    Player* p = player(s, withToken(post("/api/state", "{}"), "Bearer " + tok), false, refusal);
    return p ? std::make_pair(200, std::string()) : outcome(refusal);
  };

  // Block: the game stops, login still works.
  ASSERT_EQ(act({{"kind", "block"}, {"login", "scout"}, {"enabled", true}}).status, 200);
  // 423 rather than 401 shows that a block leaves the session in place and only stops play.
  EXPECT_EQ(gameLookup(scoutToken),
            std::make_pair(423, std::string("Многопользовательская игра приостановлена")));
  Response login = loginAs("scout", secret);
  ASSERT_EQ(login.status, 200) << login.body;
  // A new login ends the earlier session, so the stored token has to be replaced before further
  // lookups.
  scoutToken = nlohmann::json::parse(login.body)["token"];
  ASSERT_EQ(act({{"kind", "block"}, {"login", "scout"}}).status, 200);
  EXPECT_EQ(gameLookup(scoutToken).first, 200);

  // Reset: the old session ends and only the new password opens the account.
  ASSERT_EQ(act({{"kind", "password"}, {"login", "scout"}, {"password", "brand-new-pass"}}).status,
            200);
  EXPECT_EQ(s.world.Audit.front(), kStamp + std::string("Сброшен пароль игрока Scout"));
  EXPECT_EQ(gameLookup(scoutToken).first, 401);
  // The reset stored a derived text of 97 characters, not the 14-character password itself.
  EXPECT_EQ(scout().Password.size(), 97u);
  Response fresh = loginAs("scout", "brand-new-pass");
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  scoutToken = nlohmann::json::parse(fresh.body)["token"];

  // Ban: the token is refused at once and the right password meets 403.
  ASSERT_EQ(act({{"kind", "ban"}, {"login", "scout"}, {"enabled", true}}).status, 200);
  // 401 and not 403: the ban removed the session, so the lookup finds no login at all instead of a
  // banned player.
  EXPECT_EQ(gameLookup(scoutToken).first, 401);
  EXPECT_EQ(outcome(loginAs("scout", "brand-new-pass")),
            std::make_pair(403, std::string("Аккаунт заблокирован")));
}

// Another player's snapshot must follow a ban or a block at once: a blocked player is offline
// (its camp still shows), a banned one is not seen at all.
TEST_F(AdminTest, BanAndBlockTakeAPlayerOutOfOthersSightAtOnce) {
  addAccount("watcher", "");
  const std::string watcherToken = openSession("watcher");
  for (const char* login : {"scout", "watcher"}) {
    Player& p = s.world.Players.at(login);
    // Both stand and camp at the same point, so distance can't be the reason scout is missing from
    // the watcher's snapshot.
    p.pos = p.Camp = {600.5, 600.5};
  }
  auto poll = [&](const std::string& tok) {
    return call(s, state, withToken(post("/api/state", "{}"), "Bearer " + tok));
  };
  // Returns how often scout appears among players and among camps, so {0, 1} means offline with
  // the camp still visible. Counting instead of searching also catches a duplicate entry.
  auto seen = [&] {
    Response r = poll(watcherToken);
    EXPECT_EQ(r.status, 200) << r.body;
    auto j = nlohmann::json::parse(r.body);
    std::pair<size_t, size_t> counts{0, 0};  // scout in "players", in "camps"
    for (const auto& e : j["players"]) counts.first += e["login"] == "scout";
    for (const auto& e : j["camps"]) counts.second += e["login"] == "scout";
    return counts;
  };
  ASSERT_EQ(poll(scoutToken).status, 200);
  // The baseline before any restriction. The clock isn't advanced in this test, so later changes
  // come from the actions and not from scout going idle.
  EXPECT_EQ(seen(), std::make_pair(size_t{1}, size_t{1}));
  ASSERT_EQ(act({{"kind", "block"}, {"login", "scout"}, {"enabled", true}}).status, 200);
  EXPECT_EQ(seen(), std::make_pair(size_t{0}, size_t{1}));
  ASSERT_EQ(act({{"kind", "block"}, {"login", "scout"}}).status, 200);
  // Lifting the block brings scout back without another request from scout.
  EXPECT_EQ(seen(), std::make_pair(size_t{1}, size_t{1}));
  ASSERT_EQ(act({{"kind", "ban"}, {"login", "scout"}, {"enabled", true}}).status, 200);
  EXPECT_EQ(seen(), std::make_pair(size_t{0}, size_t{0}));
}

}  // namespace
}  // namespace orvane::testing
