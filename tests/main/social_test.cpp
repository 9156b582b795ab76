// Meeting other players: the directory (GET /api/players) and the chat (GET and POST /api/chat,
// the admin's GET and POST /api/admin/chat, chat.json), through the real route policy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "account_fixture.h"
#include "main/endpoints.h"
#include "main/metrics.h"
#include "world/chat.h"
#include "../injected_write.h"

namespace orvane::testing {
namespace {

using json = nlohmann::json;

// The tests compare the server's answers with these four texts in full, so a changed word or full
// stop in the server's wording fails them until the text here is changed too.
constexpr const char* kLength = "Сообщение должно содержать от 1 до 200 символов";
constexpr const char* kControl = "Сообщение не должно содержать управляющих символов";
constexpr const char* kPace =
    "Слишком часто: в чат можно писать не больше одного сообщения в 2 секунды. "
    "Подождите немного и отправьте снова.";
constexpr const char* kAllianceOnly =
    "Чат союза открыт только участникам союза: сначала заключите союз с игроком";

// Joins n copies of the whole byte string, so a character of several bytes stays intact:
// repeat("ж", 200) is 400 bytes but 200 characters. An n of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Gives the tests one administrator, boss, and four players, each with an open session. Relations
// start empty, and the clock moves when a test or sayOk advances it, so pace, mutes and time
// stamps can be worked out exactly.
class Social : public AccountFixture {
 protected:
  Social() {
    addAccount("boss", "", true).Display = "Boss";
    for (const char* login : {"ann", "bob", "carl", "dora"}) {
      Player& p = addAccount(login, "");
      // Capitalises the first letter by its distance from 'a' and appends the rest by stepping the
      // pointer on by one: "ann" becomes "Ann". The tests spell these display names out.
      p.Display = std::string(1, char(login[0] - 'a' + 'A')) + (login + 1);
      // The camps stand 400 apart along x in the order of the first letters: ann 100, bob 500,
      // carl 900, dora 1300. The directory test expects 500 and 900 from here.
      p.Camp = {100.0 + 400 * (login[0] - 'a'), 2000.5};
      tokens[login] = openSession(login);
    }
    tokens["boss"] = openSession("boss");
  }

  Player& P(const std::string& login) { return s.world.Players.at(login); }
  // An alliance is not stored as such: it holds while both players have an "invite" for the other.
  // Setting one side alone makes a pending invitation, which several tests do by hand.
  void ally(const std::string& a, const std::string& b) {
    P(a).Relations[b] = "invite";
    P(b).Relations[a] = "invite";
  }

  // Builds a GET with the login's own bearer token. The tokens stay in use after a test bans or
  // blocks the player, so those refusals come from the player's standing and not from a lost
  // session.
  Request get(const std::string& target, const std::string& login) {
    Request r;
    r.method = "GET";
    r.target = target;
    // Without a '?' find returns npos and substr keeps the whole target, so path and target are
    // then equal.
    r.path = target.substr(0, target.find('?'));
    r.peer = "10.1.2.3:40000";
    return withToken(r, "Bearer " + tokens[login]);
  }
  json read(const std::string& login, const std::string& query = "") {
    Response r = call(s, chatRead, get("/api/chat" + query, login));
    // This has to be EXPECT: the ASSERT macros return without a value, which does not compile in a
    // function that returns json. After a failed status the body is still parsed.
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }
  // The texts `login` reads after the cursor.
  std::vector<std::string> texts(const std::string& login, const std::string& query = "") {
    std::vector<std::string> out;
    // The parsed answer needs a name of its own. Looping straight over read(...)["messages"] would
    // leave the loop with a reference into a temporary that is already destroyed.
    const json got = read(login, query);
    for (const json& m : got["messages"]) out.push_back(m["text"]);
    return out;
  }
  // Posts without moving the clock, so repeated calls draw on the same burst. Tests of refusals
  // use this one, since sayOk insists on status 200.
  Response say(const std::string& login, const std::string& text,
               const std::string& channel = "world") {
    return call(s, chatPost,
                withToken(post("/api/chat", json{{"channel", channel}, {"text", text}}.dump()),
                          "Bearer " + tokens[login]));
  }
  // Posts one message after the pace has had time to refill.
  void sayOk(const std::string& login, const std::string& text,
             const std::string& channel = "world") {
    // Two seconds bring back one message of the pace, exactly what the post below spends. Long
    // runs of sayOk therefore do not meet a 429, but every call also shifts unixNow() by 2, which
    // later time checks must count in.
    advance(std::chrono::seconds(2));
    Response r = say(login, text, channel);
    // ASSERT leaves this helper, not the test that called it: the test records the failure and
    // runs on.
    ASSERT_EQ(r.status, 200) << text << ": " << r.body;
  }
  // Acts as boss unless another login is given, which lets a test send the same action from a
  // player and see it refused by role.
  Response moderate(const json& body, const std::string& login = "boss") {
    return finish(call(s, adminChatAction,
                       withToken(post("/api/admin/chat", body.dump()), "Bearer " + tokens[login])));
  }

  std::map<std::string, std::string> tokens;
};

TEST_F(Social, DirectoryListsEveryPlayerButBannedAdminsAndTheReader) {
  P("bob").Level = 3;
  P("bob").LastSeen = s.unixNow() - 2;   // online
  P("carl").LastSeen = s.unixNow() - 2;  // seen, but blocked: not online
  P("carl").Blocked = true;
  P("dora").Banned = true;
  ally("ann", "bob");
  // One-sided on purpose: ann has not answered, so she sees carl as "incoming", while carl sees
  // his own "invite".
  P("carl").Relations["ann"] = "invite";

  Response r = call(s, directory, get("/api/players", "ann"));
  ASSERT_EQ(r.status, 200) << r.body;
  // Compares the raw bytes, which also fixes the order of columns and rows, the number form (500
  // without decimals, 2000.5 with them) and the closing line feed. Missing from the rows are ann
  // as the reader, boss as administrator and dora as banned.
  EXPECT_EQ(r.body,
            R"({"columns":["login","name","level","online","x","z","relation"],"players":[)"
            R"(["bob","Bob",3,true,500,2000.5,"ally"],)"
            R"(["carl","Carl",1,false,900,2000.5,"incoming"]]})"
            "\n");

  // Seen from the other side, the relation turns round.
  P("carl").Blocked = false;
  // Carl had to be unblocked first, because a blocked reader gets 423 instead of a list. He sees
  // ann and bob: himself, boss and the banned dora are left out.
  const json fromCarl = json::parse(call(s, directory, get("/api/players", "carl")).body);
  ASSERT_EQ(fromCarl["players"].size(), 2u);
  EXPECT_EQ(fromCarl["players"][0][0], "ann");
  EXPECT_EQ(fromCarl["players"][0][6], "invite");
  EXPECT_EQ(fromCarl["players"][1][6], "");
  P("carl").Blocked = true;
  EXPECT_EQ(call(s, directory, get("/api/players", "carl")).status, 423);

  // The directory is a player's route: no token, no directory.
  Request anonymous = get("/api/players", "ann");
  // Dropping the headers takes the Authorization line away, so the request arrives with a valid
  // path but no session.
  anonymous.headers.clear();
  EXPECT_EQ(call(s, directory, anonymous).status, 401);
  EXPECT_EQ(call(s, directory, get("/api/players", "dora")).status, 403);
}

TEST_F(Social, MessageTextIsCheckedAfterTrimming) {
  // The limit counts characters, not bytes: 200 of "ж" are 400 bytes and 200 emoji are 800, and
  // both pass. Trimming comes before the other checks, so " \n\t " fails for its length and not
  // for its control characters, while a line feed between two words is refused as a control
  // character.
  struct Case {
    const char* label;
    std::string text;
    int status;
    std::string error;   // or the text kept
  } cases[] = {
      {"trimmed at both ends", " \t привет, мир \u3000", 200, "привет, мир"},
      {"200 characters of two bytes each", repeat("ж", 200), 200, repeat("ж", 200)},
      {"one character", "a", 200, "a"},
      {"201 characters", repeat("ж", 201), 400, kLength},
      {"only white space", " \n\t ", 400, kLength},
      {"empty", "", 400, kLength},
      {"a line feed inside", "две\nстроки", 400, kControl},
      {"a bell", "звон\a", 400, kControl},
      {"DEL", "a\x7f", 400, kControl},
      {"a C1 control", "a\u0085b", 400, kControl},
      {"a direction override", "abc\u202Eevil", 400, kControl},
      {"emoji count as one character each", repeat("🔥", 200), 200, repeat("🔥", 200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // There are more cases than the burst of five holds. Without this pause the pace would begin
    // to answer 429 in place of the text check.
    advance(std::chrono::seconds(2));
    const uint64_t before = s.chat.revision();
    Response r = say("ann", c.text);
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status == 200) {
      // For an accepted row the error field holds the text that should be stored, so this compares
      // the trimmed message and not the one sent.
      EXPECT_EQ(s.chat.channel("world")->back().text, c.error);
      EXPECT_EQ(s.chat.channel("world")->back().name, "Ann");
    } else {
      EXPECT_EQ(outcome(r).second, c.error);
      // An unchanged revision shows that the refused text left no message behind and used up no
      // id.
      EXPECT_EQ(s.chat.revision(), before);
    }
  }
  Response unknown = say("ann", "hi", "trade");
  EXPECT_EQ(outcome(unknown), std::make_pair(400, std::string("Неизвестный канал чата")));
  // The channel and text are valid here, so the 400 is due to the extra key "to": the body may not
  // carry fields the route does not know.
  Response malformed = call(s, chatPost,
                            withToken(post("/api/chat", R"({"channel":"world","text":"x","to":1})"),
                                      "Bearer " + tokens["ann"]));
  EXPECT_EQ(malformed.status, 400);
}

TEST_F(Social, PaceAllowsBurstsOfFiveThenOneEveryTwoSeconds) {
  // The clock stands still through this loop, so all five messages come out of the full burst and
  // nothing is refilled between them.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(say("ann", "burst " + std::to_string(i)).status, 200);
  Response sixth = say("ann", "one too many");
  EXPECT_EQ(outcome(sixth), std::make_pair(429, std::string(kPace)));
  // Another player has a pace of their own.
  EXPECT_EQ(say("bob", "me too").status, 200);
  // A refused message takes nothing: one second gives half a message, two give one.
  advance(std::chrono::seconds(1));
  // Half a message is not enough. If this refusal took anything from the budget, the post one
  // second later would fail as well; instead 0.5 + 0.5 gives the one message that "now" spends.
  EXPECT_EQ(say("ann", "too early").status, 429);
  advance(std::chrono::seconds(1));
  EXPECT_EQ(say("ann", "now").status, 200);
  EXPECT_EQ(say("ann", "again").status, 429);
  // A long silence refills the burst, never beyond it.
  advance(std::chrono::hours(1));
  // An hour at one message per two seconds would be worth 1800 messages. Five pass and the sixth
  // is refused, so the refill stops at the burst size.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(say("ann", "later " + std::to_string(i)).status, 200);
  EXPECT_EQ(say("ann", "sixth").status, 429);
}

TEST_F(Social, OnlyPlayersInGoodStandingMayPost) {
  P("bob").Banned = true;
  P("carl").Blocked = true;
  // The two states answer differently: a ban gives 403, a block gives 423. Switching the whole
  // game's Multiplayer off gives an unblocked player the same 423.
  EXPECT_EQ(say("bob", "hi").status, 403);
  EXPECT_EQ(say("carl", "hi").status, 423);
  s.world.Multiplayer = false;
  EXPECT_EQ(say("ann", "hi").status, 423);
  s.world.Multiplayer = true;
  // Multiplayer is on again by now, so this 403 is due to the administrator's role: boss moderates
  // the chat but does not write in it.
  EXPECT_EQ(say("boss", "hi").status, 403);
  // The first message would have raised the revision to 1, so zero proves that none of the four
  // refusals reached the log.
  EXPECT_EQ(s.chat.revision(), 0u);
  // A banned sender's earlier words go with them.
  P("bob").Banned = false;
  sayOk("bob", "before the ban");
  sayOk("ann", "hello");
  // The ban comes after the message was stored, so the filter has to work when the chat is read.
  // The log keeps the message, and the administrator's view still shows a banned sender's words.
  P("bob").Banned = true;
  EXPECT_EQ(texts("ann"), std::vector<std::string>{"hello"});
}

TEST_F(Social, AllianceChannelIsReadAndWrittenByAlliesOnly) {
  ally("ann", "bob");
  P("carl").Relations["ann"] = "invite";  // an invitation is not an alliance

  // The flag tells the client whether the reader has an ally at all. Carl's unanswered invitation
  // leaves his at false.
  EXPECT_TRUE(read("ann")["alliance"]);
  EXPECT_FALSE(read("carl")["alliance"]);
  sayOk("ann", "secret plan", "alliance");
  sayOk("carl", "hello all");
  Response refused = say("carl", "let me in", "alliance");
  EXPECT_EQ(outcome(refused), std::make_pair(403, std::string(kAllianceOnly)));

  // Both channels come back as one list in the order of posting, not one channel after the other.
  EXPECT_EQ(texts("ann"), (std::vector<std::string>{"secret plan", "hello all"}));
  EXPECT_EQ(texts("bob"), (std::vector<std::string>{"secret plan", "hello all"}));
  EXPECT_EQ(texts("carl"), std::vector<std::string>{"hello all"});
  EXPECT_EQ(read("bob")["messages"][0]["channel"], "alliance");

  // Allies are pairs: bob's ally dora does not read ann's alliance messages, nor ann dora's.
  ally("bob", "dora");
  sayOk("dora", "dora to bob", "alliance");
  // Sharing bob as an ally does not join dora and ann: what counts is whether the reader and the
  // sender are allied with each other.
  EXPECT_EQ(texts("dora"), (std::vector<std::string>{"hello all", "dora to bob"}));
  EXPECT_EQ(texts("ann"), (std::vector<std::string>{"secret plan", "hello all"}));
  EXPECT_EQ(texts("bob"), (std::vector<std::string>{"secret plan", "hello all", "dora to bob"}));

  // An alliance that ends hides the other side's alliance messages; the sender keeps their own.
  P("ann").Relations.erase("bob");
  // Only ann's half of the pair was erased. Bob's invitation to her still stands, but without the
  // answer it is no alliance, so "secret plan" disappears for him while dora's message stays.
  EXPECT_EQ(texts("bob"), (std::vector<std::string>{"hello all", "dora to bob"}));
  EXPECT_EQ(texts("ann"), (std::vector<std::string>{"secret plan", "hello all"}));
  EXPECT_FALSE(read("ann")["alliance"]);
  EXPECT_EQ(say("ann", "anyone?", "alliance").status, 403);
}

TEST_F(Social, CursorHandsOutOnlyWhatIsNewAndWhatWasDeleted) {
  json first = read("ann");
  EXPECT_EQ(first["messages"].size(), 0u);
  // An empty log answers 0, which is also a valid cursor for the first message, since ids begin at
  // 1.
  EXPECT_EQ(first["next"], 0);
  sayOk("ann", "one");
  sayOk("bob", "two");
  json got = read("ann");
  ASSERT_EQ(got["messages"].size(), 2u);
  // The expected time can be unixNow() because the clock has not moved since bob's post. The
  // object is compared whole, so an added or missing field fails here too.
  EXPECT_EQ(got["messages"][1], (json{{"at", s.unixNow()}, {"channel", "world"}, {"from", "bob"},
                                      {"id", 2}, {"name", "Bob"}, {"text", "two"}}));
  // Here next is 2, the id of the newest message, and since=2 asks for what came after it.
  const std::string cursor = "?since=" + std::to_string(got["next"].get<int>());
  EXPECT_EQ(read("ann", cursor)["messages"].size(), 0u);

  sayOk("carl", "three");
  ASSERT_EQ(moderate({{"kind", "delete"}, {"id", 1}}).status, 200);
  json later = read("ann", cursor);
  EXPECT_EQ(texts("ann", cursor), std::vector<std::string>{"three"});
  EXPECT_EQ(later["deleted"], json::array({1}));
  // A deletion takes a number from the same sequence as the messages: "three" is 3 and the
  // deletion of message 1 is 4. That is how a cursor at 2 learns of both.
  EXPECT_EQ(later["next"], 4);
  // A cursor ahead of the log (a chat file lost or restored) reads from the start.
  EXPECT_EQ(texts("ann", "?since=99"), (std::vector<std::string>{"two", "three"}));
  EXPECT_EQ(texts("ann", "?since=x"), (std::vector<std::string>{"two", "three"}));
}

TEST_F(Social, AdminDeletesAndMutesIntoTheAuditLog) {
  sayOk("bob", "rude words");
  // Kept before the table is built, so the player's refused deletion names a message that exists
  // and its 403 cannot be due to a wrong id.
  const uint64_t id = s.chat.channel("world")->back().id;
  const std::string stamp = "05.03.2026 14:07 UTC · Boss · ";
  // The rows run in order on one chat, with the refusals before the deletion that empties it.
  // 10081 is one minute over the limit of 10080, which is seven days. " Bob " shows that the login
  // is trimmed and matched without regard to case.
  struct Case {
    const char* label;
    json body;
    int status;
    std::string text;  // the answer's message, or its error
  } cases[] = {
      {"a player may not moderate", {{"kind", "delete"}, {"id", id}}, 403, "Доступ закрыт"},
      {"an unknown kind", {{"kind", "purge"}}, 400, "Неизвестное действие"},
      {"a message that is not there", {{"kind", "delete"}, {"id", 99}}, 400, "Сообщение не найдено"},
      {"an administrator cannot be muted", {{"kind", "mute"}, {"login", "boss"}, {"minutes", 5}},
       400, "Выберите существующий аккаунт игрока"},
      {"too long a mute", {{"kind", "mute"}, {"login", "bob"}, {"minutes", 10081}}, 400,
       "Укажите срок от 1 до 10080 минут (0 — снять запрет)"},
      {"delete", {{"kind", "delete"}, {"id", id}}, 200,
       "Удалено сообщение чата от Bob: «rude words»"},
      {"mute, the login typed as shown", {{"kind", "mute"}, {"login", " Bob "}, {"minutes", 30}},
       200, "Закрыт чат игроку Bob до 05.03.2026 14:37 UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t audit = s.world.Audit.size();
    Response r = moderate(c.body, c.status == 403 ? "ann" : "boss");
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status != 200) {
      EXPECT_EQ(outcome(r).second, c.text);
      // A refused action must leave no trace in the audit log, so its size is taken before each
      // request.
      EXPECT_EQ(s.world.Audit.size(), audit);
      continue;
    }
    EXPECT_EQ(json::parse(r.body)["message"], c.text);
    // The newest entry stands at the front. The stamp fits all rows because the clock moves just
    // once before them, by the 2 seconds in sayOk, and stays within 14:07.
    EXPECT_EQ(s.world.Audit.front(), stamp + c.text);
  }
  EXPECT_EQ(s.chat.channel("world")->size(), 0u);

  // The mute holds until its minute, is shown to the player, and can be lifted early.
  advance(std::chrono::minutes(10));
  Response muted = say("bob", "let me speak");
  EXPECT_EQ(outcome(muted),
            std::make_pair(403, std::string("Администратор закрыл вам чат до 05.03.2026 14:37 UTC")));
  // The mute was set 2 seconds after kStart, by the advance in sayOk, and lasts 30 * 60 seconds.
  // That makes 1772721452, the number the admin view must also give; the ten minutes since then do
  // not change it.
  EXPECT_EQ(read("bob")["muted"], kStart + 2 + 30 * 60);
  const json view = json::parse(call(s, adminChatView, get("/api/admin/chat", "boss")).body);
  EXPECT_EQ(view["mutes"], json::parse(R"([{"login":"bob","name":"Bob","until":1772721452}])"));
  ASSERT_EQ(moderate({{"kind", "mute"}, {"login", "bob"}, {"minutes", 0}}).status, 200);
  // Zero minutes lifts the mute and has its own audit wording. The stamp is ten minutes after the
  // earlier ones.
  EXPECT_EQ(s.world.Audit.front(), "05.03.2026 14:17 UTC · Boss · Открыт чат игроку Bob");
  EXPECT_EQ(say("bob", "thanks").status, 200);
  EXPECT_EQ(read("bob")["muted"], 0);
}

TEST_F(Social, AdminSeesBothChannelsWithEverySender) {
  ally("ann", "bob");
  sayOk("ann", "for bob", "alliance");
  sayOk("carl", "for all");
  // Banned after posting, to show that the admin view leaves out the filter players get. Boss also
  // reads the alliance message without being an ally of either side.
  P("carl").Banned = true;
  const json view = json::parse(call(s, adminChatView, get("/api/admin/chat", "boss")).body);
  ASSERT_EQ(view["messages"].size(), 2u);
  EXPECT_EQ(view["messages"][0]["channel"], "alliance");
  EXPECT_EQ(view["messages"][1]["from"], "carl");
  EXPECT_EQ(call(s, adminChatView, get("/api/admin/chat", "ann")).status, 403);
}

TEST_F(Social, RestartKeepsTheLastFiveHundredOfEachChannelAndTheMutes) {
  ally("ann", "bob");
  // Ids run from 1 for "w0" to 505 for "w504", and the three alliance messages take 506 to 508.
  // The limit of 500 applies to each channel apart, so the world keeps "w5" to "w504" and the
  // alliance posts push none of them out.
  for (int i = 0; i < 505; ++i) sayOk("ann", "w" + std::to_string(i));
  for (int i = 0; i < 3; ++i) sayOk("bob", "a" + std::to_string(i), "alliance");
  ASSERT_EQ(moderate({{"kind", "mute"}, {"login", "carl"}, {"minutes", 60}}).status, 200);
  // Message 505 is "w504", the newest in the world channel, so after the reload that channel ends
  // with "w503".
  ASSERT_EQ(moderate({{"kind", "delete"}, {"id", 505}}).status, 200);
  ASSERT_EQ(save(s).text(), "");
  const std::string worldBytes = [&] {
    std::ifstream in(s.file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // The audit wording puts a deleted text in «», so searching with double quotes looks for a chat
  // message stored as a JSON string and not for that audit line.
  EXPECT_EQ(worldBytes.find("\"w504\""), std::string::npos) << "the world file keeps its form";

  ChatLog reopened;
  ASSERT_EQ(loadChat(reopened, s.file).text(), "");
  ASSERT_EQ(reopened.channel("world")->size(), 499u);  // 500 kept, then one deleted
  EXPECT_EQ(reopened.channel("world")->front().text, "w5");
  EXPECT_EQ(reopened.channel("world")->back().text, "w503");
  ASSERT_EQ(reopened.channel("alliance")->size(), 3u);
  EXPECT_EQ(reopened.channel("alliance")->back().from, "bob");
  // The clock has not moved since the mute, so 60 minutes are still exactly 3600 seconds ahead.
  EXPECT_EQ(reopened.mutedUntil("carl", s.unixNow()), s.unixNow() + 3600);
  // Ids go on from where they were: a client's cursor stays meaningful.
  EXPECT_EQ(reopened.revision(), s.chat.revision());
  // The id and time are passed as zero and the log assigns the id itself: one above the highest
  // number so far, counting the deletion.
  EXPECT_EQ(reopened.post(ChatMessage{0, 0, "world", "ann", "Ann", "after"}).id,
            s.chat.revision() + 1);
}

TEST_F(Social, ChatRidesOnTheWorldsSavesAndRetriesAFailedWrite) {
  int chatWrites = 0;
  std::string failure = "write chat.json.tmp: no space left on device";
  // Stands in for the chat's file write. It holds failure by reference, so the test makes later
  // writes succeed by clearing the string, without installing a new function.
  s.writeChatFile = [&](const std::string& path, const FileBytes& bytes) {
    ++chatWrites;
    if (!failure.empty()) return testing::injectedWrite(failure);
    return atomicWrite(path, bytes);
  };
  ASSERT_EQ(save(s).text(), "");
  EXPECT_EQ(chatWrites, 0) << "an unchanged chat is not written";
  sayOk("ann", "hello");
  {
    // The inner block releases the lock at its closing brace, so it is not held while save runs
    // below.
    Lock lock(s.mu);
    EXPECT_TRUE(s.dirty) << "a message asks for the next save";
  }
  EXPECT_EQ(save(s).text(), "") << "a failed chat write does not fail the world's save";
  // One attempt per save: the failed write is left for the next save and not repeated at once.
  EXPECT_EQ(chatWrites, 1);
  {
    Lock lock(s.mu);
    EXPECT_TRUE(s.dirty) << "the chat is tried again";
  }
  failure.clear();
  ASSERT_EQ(save(s).text(), "");
  EXPECT_EQ(chatWrites, 2);
  ASSERT_EQ(save(s).text(), "");
  // The count stays at 2 because the second attempt succeeded and left the chat unchanged since
  // its last write.
  EXPECT_EQ(chatWrites, 2);
  ChatLog reopened;
  ASSERT_EQ(loadChat(reopened, s.file).text(), "");
  EXPECT_EQ(reopened.channel("world")->back().text, "hello");
}

TEST_F(Social, UnreadableChatFileIsSetAsideNotOverwritten) {
  const std::string file = chatFileBeside(s.file);
  // Three kinds of bad content: not JSON at all, JSON with an id of the wrong type, and
  // well-formed messages whose ids go down from 2 to 1. Ids must rise, since cursors depend on
  // their order.
  for (const char* bytes : {"not json", R"({"world":[{"id":"x"}]})", R"({"world":[{"at":1,"from":"a","id":2,"name":"A","text":"t"},{"at":1,"from":"a","id":1,"name":"A","text":"t"}]})"}) {
    SCOPED_TRACE(bytes);
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before loadChat opens it. The file is written anew each round because the load before moved
    // it away.
    std::ofstream(file) << bytes;
    ChatLog log;
    // A message already in the log shows that a failed load also clears what was there.
    log.post(ChatMessage{0, 0, "world", "x", "X", "left from before"});
    EXPECT_NE(loadChat(log, s.file).text(), "");
    EXPECT_EQ(log.channel("world")->size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::exists(file + ".bad"));
  }
  ChatLog none;
  EXPECT_EQ(loadChat(none, s.file).text(), "") << "no chat file: an empty chat";
}

TEST_F(Social, MetricsCountSentRefusedAndDeleted) {
  // The counters belong to the whole process and may already hold counts from other tests, so the
  // checks compare two renderings instead of expecting fixed totals.
  const std::string before = metrics().render(Gauges{});
  sayOk("ann", "hi");
  EXPECT_EQ(say("ann", std::string(201, 'x')).status, 400);
  sayOk("bob", "bye");
  // Bob's message has id 2 although it was the third post, because the refused one took no id.
  ASSERT_EQ(moderate({{"kind", "delete"}, {"id", 2}}).status, 200);
  const std::string after = metrics().render(Gauges{});
  // Matches the series at the start of a line and with a space after it, so neither a comment line
  // nor a longer name is taken for it. The number begins after the name and those two characters:
  // for a name of 25 letters, at + 27. A series that is absent gives -1.
  auto value = [](const std::string& text, const std::string& series) {
    const size_t at = text.find("\n" + series + " ");
    return at == std::string::npos ? -1.0 : std::stod(text.substr(at + series.size() + 2));
  };
  EXPECT_EQ(value(after, "orvane_chat_messages_total") - value(before, "orvane_chat_messages_total"), 2);
  EXPECT_EQ(value(after, "orvane_chat_refused_total{reason=\"text\"}") -
                value(before, "orvane_chat_refused_total{reason=\"text\"}"),
            1);
  EXPECT_EQ(value(after, "orvane_chat_deleted_total") - value(before, "orvane_chat_deleted_total"), 1);
}

}  // namespace
}  // namespace orvane::testing
