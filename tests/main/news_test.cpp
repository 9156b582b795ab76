// GET /api/news: the relations, cool-down moments and events a player is told beside the
// snapshot, through the real route policy (session lookup, its allowance) and the real rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "../actions/action_fixture.h"
#include "main/endpoints.h"
#include "main/ticker.h"

namespace orvane::testing {
namespace {

using json = nlohmann::json;

// A world with two players and an administrator, each with a session, so that a test can act
// through the game rules or the admin route and then read the outcome as a client would. Members
// are initialised in the order they are declared: w and the camps must stay above the player
// references that use them.
class News : public ::testing::Test {
 protected:
  ActionWorld w;
  Point annCamp = dryCamp(kSeed);
  Point bobCamp = dryCamp(kSeed, 6);
  Player& ann = w.addPlayer("ann", annCamp);
  Player& bob = w.addPlayer("bob", bobCamp);
  Player& boss = w.addPlayer("boss", dryCamp(kSeed, 12));

  void SetUp() override {
    // Tests move players between the two camps, and this distance keeps someone at one camp from
    // also being near the other.
    ASSERT_GT(distance(annCamp, bobCamp), 200);
    bob.Display = "Bob";
    boss.Admin = true;
    boss.Display = "Boss";
    for (const char* login : {"ann", "bob", "boss"}) {
      // The token is "tok-" and the login, the same pattern that read and admin put in their
      // Authorization header. It runs for 12 hours from the world's own clock, not the real one.
      w.s.sessions[std::string("tok-") + login] =
          session{login, w.s.now() + std::chrono::hours(12)};
    }
  }

  // Returns the raw response, so that refusals can be checked too. The query goes only into
  // target; path stays bare.
  Response read(const std::string& login, const std::string& query = "") {
    Request req;
    req.method = "GET";
    req.path = "/api/news";
    req.target = "/api/news" + query;
    req.headers = {{"Authorization", "Bearer tok-" + login}};
    req.peer = "127.0.0.1:5000";
    return call(w.s, news, req);
  }
  json newsOf(const std::string& login, const std::string& query = "") {
    Response r = read(login, query);
    // An EXPECT and not an ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The body is therefore parsed even after a wrong status.
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }
  // The kinds of the events told to `login` so far, oldest first.
  std::vector<std::string> kinds(const std::string& login) {
    std::vector<std::string> out;
    // Kept in a named variable because the loop runs over a reference into it; looping over
    // newsOf(login)["events"] directly could leave that reference pointing into a destroyed
    // temporary.
    const json got = newsOf(login);
    for (const json& e : got["events"]) out.push_back(e["kind"]);
    return out;
  }
  void admin(const json& body) {
    Request req;
    req.method = "POST";
    req.target = req.path = "/api/admin";
    req.headers = {{"Authorization", "Bearer tok-boss"}};
    req.body = body.dump();
    Response r = finish(call(w.s, adminAction, req));
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(r.status, 200) << r.body;
  }
  Outcome ally(Player& from, const char* other, bool enabled) {
    Action a = kind("ally");
    a.Other = other;
    a.Enabled = enabled;
    return w.actChecked(from, a);
  }
};

// Compares the raw body, so field names, their alphabetical order and the closing newline are all
// fixed. Defence is kStart + 100. Raid and rest are 45 and 12 for a player who has done neither:
// moments long before now, so neither pause is running.
TEST_F(News, AnswerShapeWithNothingToTell) {
  ann.NextDefense = kStart + 100;
  Response r = read("ann");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.get("Cache-Control"), "no-store");
  // A cursor is the feed's instance, a colon and the last sequence number, which is 0 before the
  // first event.
  const std::string next = w.s.news.instance() + ":0";
  EXPECT_EQ(r.body,
            R"({"cooldowns":{"defence":1750000100,"raid":45,"rest":12},"events":[],"next":")" +
                next + R"(","now":1750000000,"relations":[]})" + "\n");
}

TEST_F(News, AllianceIsToldWhereverTheOtherStands) {
  // Ann walks to Bob's camp while Bob is far away at his own work.
  ann.pos = offset(bobCamp, 3, 0);
  // Bob starts 300 away from his own camp, so the early steps show that ann needs only to be at
  // his camp and not near him.
  bob.pos = offset(bobCamp, 300, 0);
  // One action and its effects on both sides. A null toldTo and kind mean that nobody is told; an
  // empty annSees or bobSees means that the reader's list of relations is empty. The steps build
  // on each other, so their order matters. In the last one ann drops only her own half, and bob's
  // remains as an invitation to her.
  struct Step {
    const char* label;
    Player& actor;
    const char* other;
    bool enabled;
    const char* toldTo;   // who is told
    const char* kind;     // what
    const char* annSees;  // the relations each then reads
    const char* bobSees;
  } steps[] = {
      {"ann invites bob", ann, "bob", true, "bob", "invited", "invite", "incoming"},
      {"ann invites again: nothing new", ann, "bob", true, nullptr, nullptr, "invite", "incoming"},
      {"ann withdraws", ann, "bob", false, "bob", "inviteWithdrawn", "", ""},
      {"ann invites anew", ann, "bob", true, "bob", "invited", "invite", "incoming"},
      {"bob answers at ann's camp", bob, "ann", true, "ann", "allianceMade", "ally", "ally"},
      {"ann ends it", ann, "bob", false, "bob", "allianceEnded", "incoming", "invite"},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.label);
    // For his answer bob goes to ann's camp while ann still stands at his, so the two are apart
    // again. The comparison is by address, as actor is a reference to the player.
    if (&st.actor == &bob) bob.pos = offset(annCamp, 0, 4);
    // Taken just before the action, so that the reads after it hold this step's events and none
    // from earlier steps.
    const std::string annCursor = newsOf("ann")["next"], bobCursor = newsOf("bob")["next"];
    ASSERT_EQ(ally(st.actor, st.other, st.enabled).error, "");
    const json annNews = newsOf("ann", "?since=" + annCursor);
    const json bobNews = newsOf("bob", "?since=" + bobCursor);
    // The null check comes first, since a std::string must not be built from a null pointer.
    const bool toAnn = st.toldTo && std::string(st.toldTo) == "ann";
    const json& told = toAnn ? annNews : bobNews;
    const json& quiet = toAnn ? bobNews : annNews;
    if (st.kind) {
      ASSERT_EQ(told["events"].size(), 1u);
      EXPECT_EQ(told["events"][0]["kind"], st.kind);
      // An event names the one who acted, by login and by display name, not the one who reads it.
      const Player& by = st.actor;
      EXPECT_EQ(told["events"][0]["who"], by.Login);
      EXPECT_EQ(told["events"][0]["name"], by.Display);
      EXPECT_EQ(told["events"][0]["at"], kStart);
      EXPECT_TRUE(quiet["events"].empty());
    } else {
      EXPECT_TRUE(annNews["events"].empty());
      EXPECT_TRUE(bobNews["events"].empty());
    }
    // Checks both readers in turn, each against the other's login and camp.
    for (auto [reader, sees, other, otherCamp] :
         {std::tuple{&annNews, st.annSees, "bob", bobCamp},
          std::tuple{&bobNews, st.bobSees, "ann", annCamp}}) {
      const json& rel = (*reader)["relations"];
      if (std::string(sees).empty()) {
        EXPECT_TRUE(rel.empty());
        continue;
      }
      ASSERT_EQ(rel.size(), 1u);
      EXPECT_EQ(rel[0]["login"], other);
      EXPECT_EQ(rel[0]["relation"], sees);
      // The camp given is the other player's home, not the place where he stands at the moment.
      EXPECT_EQ(rel[0]["camp"], (json{{"x", otherCamp.X}, {"z", otherCamp.Z}}));
    }
  }
}

TEST_F(News, InvitesComeFromTheWorldNotTheFeed) {
  // As after a restart: the entry is in the world, the feed is empty.
  ann.Relations["bob"] = "invite";
  Player& cid = w.addPlayer("cid", dryCamp(kSeed, 9));
  cid.Relations["bob"] = "invite";
  cid.Banned = true;  // gone from the game: not listed
  // Only ann's own entry exists. The reader's side is worked out from it: her "invite" is read by
  // bob as "incoming".
  const json got = newsOf("bob");
  EXPECT_TRUE(got["events"].empty());
  ASSERT_EQ(got["relations"].size(), 1u);
  EXPECT_EQ(got["relations"][0]["login"], "ann");
  EXPECT_EQ(got["relations"][0]["name"], "ann");
  EXPECT_EQ(got["relations"][0]["relation"], "incoming");
}

TEST_F(News, AdministratorsChangesAreToldToTheirTarget) {
  admin({{"kind", "grant"}, {"login", "ann"}, {"item", "food"}, {"amount", 20}});
  admin({{"kind", "message"}, {"login", "ann"}, {"text", "Привет"}});
  admin({{"kind", "block"}, {"login", "ann"}, {"enabled", true}});
  // A blocked player cannot read the news at all, and the block adds no event of its own.
  EXPECT_EQ(read("ann").status, 423);
  admin({{"kind", "block"}, {"login", "ann"}, {"enabled", false}});
  // Lifting what was not there tells nothing.
  admin({{"kind", "block"}, {"login", "ann"}, {"enabled", false}});
  admin({{"kind", "ban"}, {"login", "ann"}, {"enabled", false}});
  // Set directly, so that the same unban request which told nothing a moment ago now has a ban to
  // lift.
  ann.Banned = true;
  admin({{"kind", "ban"}, {"login", "ann"}, {"enabled", false}});
  const json got = newsOf("ann");
  // Seven requests leave four events: the gift, the message, one unblock and one unban.
  ASSERT_EQ(got["events"].size(), 4u);
  // Compares the whole object, so an extra field would fail as well. Seq 1 marks the first event
  // of this feed.
  EXPECT_EQ(got["events"][0],
            (json{{"amount", 20}, {"at", kStart}, {"item", "food"}, {"kind", "gift"}, {"seq", 1}}));
  EXPECT_EQ(got["events"][1]["kind"], "message");
  EXPECT_EQ(got["events"][2]["kind"], "unblocked");
  EXPECT_EQ(got["events"][3]["kind"], "unbanned");
  // The administrator stays nameless, and nobody else is told.
  EXPECT_FALSE(got["events"][0].contains("who"));
  EXPECT_TRUE(newsOf("bob")["events"].empty());
}

TEST_F(News, PauseAndResumeAreToldToEveryone) {
  admin({{"kind", "multiplayer"}, {"enabled", false}});
  // Nobody can read during the pause, but its event stays in the feed and is told together with
  // the resumption.
  EXPECT_EQ(read("ann").status, 423);
  admin({{"kind", "multiplayer"}, {"enabled", true}});
  for (const char* login : {"ann", "bob"}) {
    EXPECT_EQ(kinds(login), (std::vector<std::string>{"paused", "resumed"})) << login;
  }
  // Own and world-wide events come in the order they happened; opening open play tells nothing.
  admin({{"kind", "grant"}, {"login", "bob"}, {"item", "wood"}, {"amount", 1}});
  // Play is already open here, so this adds no event. Only the pause and the resumption after it
  // do, which puts one pair behind the gift.
  admin({{"kind", "multiplayer"}, {"enabled", true}});
  admin({{"kind", "multiplayer"}, {"enabled", false}});
  admin({{"kind", "multiplayer"}, {"enabled", true}});
  EXPECT_EQ(kinds("bob"),
            (std::vector<std::string>{"paused", "resumed", "gift", "paused", "resumed"}));
}

TEST_F(News, TheSellerLearnsWhoTookTheOffer) {
  ann.Stock["wood"] = 20;
  Action offer = kind("offer");
  offer.Item = "wood";
  offer.Amount = 10;
  offer.Other = "coins";
  offer.Price = 4;
  ASSERT_EQ(w.actChecked(ann, offer).error, "");
  // The id is not chosen by the test; the offer just made is the only one, so it is the first
  // entry.
  const std::string id = w.s.world.Offers.begin()->first;
  Action take = kind("accept");
  take.ID = id;
  ASSERT_EQ(w.actChecked(bob, take).error, "");
  const json got = newsOf("ann");
  ASSERT_EQ(got["events"].size(), 1u);
  // The seller reads the terms as offered, 10 wood for 4 coins, with the taker's login in who and
  // his display name in name.
  EXPECT_EQ(got["events"][0], (json{{"amount", 10},
                                    {"at", kStart},
                                    {"id", id},
                                    {"item", "wood"},
                                    {"kind", "offerTaken"},
                                    {"name", "Bob"},
                                    {"price", 4},
                                    {"seq", 1},
                                    {"want", "coins"},
                                    {"who", "bob"}}));
  EXPECT_TRUE(newsOf("bob")["events"].empty());
}

TEST_F(News, BothSidesOfADuelLearnTheOthersName) {
  // Both sides have PVP switched on, and bob stands 2 away from ann for the blows.
  ann.PVP = bob.PVP = true;
  bob.pos = offset(ann.pos, 2, 0);
  Action hit = kind("strike");
  hit.Other = "ann";
  std::string notice;
  // Ann's feed is checked before each of the seven strikes, so the duel's events can only come
  // from the last one. The clock moves 1.2 on after every strike, and notice keeps the text of the
  // latest.
  for (int i = 0; i < 7; ++i, w.advance(1.2)) {
    EXPECT_TRUE(newsOf("ann")["events"].empty());
    notice = w.actChecked(bob, hit).notice;
  }
  ASSERT_EQ(notice, "Соперник отступил в лагерь.");
  // Each side gets its own kind of event, and each event names the other side.
  const json lost = newsOf("ann")["events"], won = newsOf("bob")["events"];
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0]["kind"], "duelLost");
  EXPECT_EQ(lost[0]["name"], "Bob");
  ASSERT_EQ(won.size(), 1u);
  EXPECT_EQ(won[0]["kind"], "duelWon");
  EXPECT_EQ(won[0]["who"], "ann");
}

TEST_F(News, CursorAndBound) {
  // The amount equals the event's number, so the amounts that remain show which events were kept.
  for (int i = 1; i <= 40; ++i) {
    admin({{"kind", "grant"}, {"login", "ann"}, {"item", "stone"}, {"amount", i}});
  }
  const json all = newsOf("ann");
  ASSERT_EQ(all["events"].size(), NewsFeed::kPerPlayer);
  // With a bound of k the feed keeps the last k of 1 to 40, so the oldest one left is 40 - k + 1.
  EXPECT_EQ(all["events"][0]["amount"], 40 - static_cast<int>(NewsFeed::kPerPlayer) + 1);
  const std::string next = all["next"];
  // Sequence numbers go on counting when old events are dropped, so the cursor ends at 40 whatever
  // the bound is.
  EXPECT_EQ(next, w.s.news.instance() + ":40");
  struct {
    const char* label;
    // An owning string, since most queries are joined from temporaries that are gone once the
    // table is built.
    std::string query;
    size_t events;
  } cases[] = {
      {"the answer's cursor: nothing new", "?since=" + next, 0},
      {"an escaped cursor", "?a=1&since=" + w.s.news.instance() + "%3A38", 2},
      {"no cursor", "", NewsFeed::kPerPlayer},
      {"another process's cursor", "?since=00000000:38", NewsFeed::kPerPlayer},
      {"a cursor ahead of the feed", "?since=" + w.s.news.instance() + ":41", NewsFeed::kPerPlayer},
      {"not a number", "?since=" + w.s.news.instance() + ":x", NewsFeed::kPerPlayer},
  };
  // A good cursor returns only what came after it: 38 leaves events 39 and 40. A cursor that
  // cannot be used, such as 41 when the last event is 40, is treated as none, so the client gets
  // everything kept and not an error.
  for (const auto& c : cases) {
    EXPECT_EQ(newsOf("ann", c.query)["events"].size(), c.events) << c.label;
  }
}

TEST_F(News, CoolDownsAreTheStoredMoments) {
  ann.HP = 50;
  ann.pos = offset(annCamp, 2, 1);  // by the starting fire
  // Resting is what sets the rest moment, here kStart + kRestPause because the clock has not been
  // moved.
  ASSERT_EQ(w.actChecked(ann, kind("rest")).error, "");
  ann.LastRaid = kStart - 10;
  ann.NextDefense = kStart + 77;
  const json got = newsOf("ann");
  // Defence is handed on as stored, while raid is the last raid plus its pause. The values are
  // absolute moments, and now in the same answer gives the client the clock to compare them with.
  EXPECT_EQ(got["cooldowns"], (json{{"defence", kStart + 77},
                                    {"raid", kStart - 10 + kPostRaidPause},
                                    {"rest", kStart + kRestPause}}));
  EXPECT_EQ(got["now"], kStart);
}

TEST_F(News, SessionLookupAndItsOwnAllowance) {
  Request bare;
  bare.method = "GET";
  bare.target = bare.path = "/api/news";
  // The statuses tell the refusals apart: 401 without a session, 403 for a banned player, 423 for
  // a blocked one.
  EXPECT_EQ(call(w.s, news, bare).status, 401);
  bob.Banned = true;
  EXPECT_EQ(read("bob").status, 403);
  bob.Banned = false;
  bob.Blocked = true;
  EXPECT_EQ(read("bob").status, 423);

  // Reading counts apart from the game requests, with the same limit.
  for (int i = 0; i < 220; ++i) ASSERT_EQ(read("ann").status, 200) << i;
  Response over = read("ann");
  EXPECT_EQ(over.status, 429);
  EXPECT_EQ(over.body, "{\"error\":\"Слишком много запросов\"}\n");
  // Reading has its own table, so a player who has used up his reads has spent none of his game
  // requests.
  EXPECT_FALSE(w.s.gameLimits.contains("ann"));
  // The maintenance tick drops the spent window.
  maintenanceTick(w.s, w.s.now() + std::chrono::seconds(61));
  EXPECT_TRUE(w.s.readLimits.empty());
}

TEST_F(News, ReadingAndTellingChangeNoStoredByte) {
  // Taken while ann is at her camp. She must be moved back before the second encoding, or her
  // position alone would make the bytes differ.
  const std::string before = w.encoded();
  ann.pos = offset(bobCamp, 3, 0);
  ASSERT_EQ(ally(ann, "bob", true).error, "");
  ann.pos = annCamp;
  newsOf("ann");
  newsOf("bob");
  // Only the relation entry itself is stored; the feed is not in the world file.
  ann.Relations.clear();
  EXPECT_EQ(w.encoded(), before);
  // Shows that the invitation really was put in the feed, so the equal bytes above do not come
  // from nothing having happened.
  EXPECT_EQ(w.s.news.last(), 1u);
}

}  // namespace
}  // namespace orvane::testing
