/*
 * Pins down how a world is turned into JSON text and read back, byte for byte where the form
 * matters. Two hand-made worlds feed the tests: a full one for writing and round trips, and a
 * small one that documents are read over, so kept, reset and replaced values can be told apart. A
 * direct encode serves as the yardstick for the chunked capture, whose joined image has to give
 * the same bytes. Decoding reports through an error whose text is empty on success. The closing
 * tests guard the field lists and run the bare reader on cut-off text.
 */
#include "world/world_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "world/record_fields.h"
#include "world/server.h"
#include "world/world_file_detail.h"

#include "../field_list_check.h"

namespace orvane {
namespace {

// A world that holds every record kind, with texts that need escaping.
World fullWorld() {
  // The exact-form test spells out these values in full, so a change here needs the same change in
  // its expected text.
  World w;
  w.Seed = 424242;
  w.Multiplayer = false;
  Player p;
  p.Login = "bob";
  p.Display = "Bob <Смелый>";
  p.Password = "00ff:abcd";
  p.Admin = true;
  p.PVP = true;
  p.HP = 87;
  p.Level = 3;
  p.pos = {101.25, 2000.5};
  p.Camp = {100, 2001};
  // Keys are given out of order here and in the relations, felled trees and players, while the
  // expected text has them sorted: coins, food, wood. The zero amount of food is written too, not
  // dropped.
  p.Stock = {{"wood", 12}, {"coins", 3}, {"food", 0}};
  p.Buildings = {{"tent", {100, 2001}}, {"store", {104.5, 1999}}};
  Unit u;
  u.Name = "Ждан";
  u.Job = "gather";
  u.Next = 1700000010;
  u.Role = "worker";
  u.Task = "going";
  u.HP = 100;
  u.pos = {100.5, 2002};
  u.Goal = {110.5, 2010.5};
  u.WorkKey = "22:402";
  u.Cargo = "wood";
  u.Amount = 4;
  p.Units = {u};
  p.Messages = {{"Привет & <b>добро</b>", 1700000000}};
  p.Relations = {{"zed", "invite"}, {"ann", "invite"}};
  p.LastRaid = 5;
  p.LastSeen = 1700000020;
  p.Cave = {640.5, 128.25};
  p.Enemy = Enemy{{99, 1999}, 72, 1700000030};
  p.NextDefense = 1700000090;
  p.LastRest = 7;
  p.moveCredit = 5;  // memory only: never written
  p.hitKey = "1:1";
  w.Players["bob"] = p;
  // A player with nothing but a login shows the defaults in the file: zeros, empty containers, and
  // no "enemy" key at all, where bob has one.
  Player ann;
  ann.Login = "ann";
  w.Players["ann"] = ann;
  w.Harvested = {{"3:4", 1700000085}, {"ore:640:128:2", 1700000100}};
  w.Felled = {{"9:9", true}, {"1:2", false}};
  w.Offers["ff00"] = Offer{"ff00", "bob", "wood", 10, "coins", 2, 1700000001};
  w.Audit = {"line two", "line one"};
  return w;
}

// The check inside is EXPECT and not ASSERT because gtest's ASSERT macros return without a value
// and so do not compile in a function that returns a string. A failed encoding is reported, and
// the caller goes on with whatever text was produced.
std::string encode(const World& w) {
  std::string out;
  EXPECT_TRUE(encodeWorld(w, out));
  return out;
}

TEST(WorldFileTest, WritesTheExactFileForm) {
  const std::string want =
      R"({"seed":424242,"multiplayer":false,"players":{"ann":{"login":"ann","display":"",)"
      R"("password":"","admin":false,"banned":false,"blocked":false,"pvp":false,"hp":0,)"
      R"("level":0,"x":0,"z":0,"camp":{"x":0,"z":0},"stock":{},"buildings":[],"units":[],)"
      R"("messages":[],"relations":{},"lastRaid":0,"lastSeen":0,"cave":{"x":0,"z":0},)"
      R"("next_defense":0,"last_rest":0},)"
      R"("bob":{"login":"bob","display":"Bob \u003cСмелый\u003e","password":"00ff:abcd",)"
      R"("admin":true,"banned":false,"blocked":false,"pvp":true,"hp":87,"level":3,)"
      R"("x":101.25,"z":2000.5,"camp":{"x":100,"z":2001},)"
      R"("stock":{"coins":3,"food":0,"wood":12},)"
      R"("buildings":[{"kind":"tent","x":100,"z":2001},{"kind":"store","x":104.5,"z":1999}],)"
      R"("units":[{"name":"Ждан","job":"gather","next":1700000010,"role":"worker",)"
      R"("task":"going","hp":100,"x":100.5,"z":2002,"goal":{"x":110.5,"z":2010.5},)"
      R"("work_key":"22:402","cargo":"wood","amount":4}],)"
      R"("messages":[{"text":"Привет \u0026 \u003cb\u003eдобро\u003c/b\u003e","at":1700000000}],)"
      R"("relations":{"ann":"invite","zed":"invite"},"lastRaid":5,"lastSeen":1700000020,)"
      R"("cave":{"x":640.5,"z":128.25},"enemy":{"x":99,"z":1999,"hp":72,"next":1700000030},)"
      R"("next_defense":1700000090,"last_rest":7}},)"
      R"("harvested":{"3:4":1700000085,"ore:640:128:2":1700000100},)"
      R"("felled":{"1:2":false,"9:9":true},)"
      R"("offers":{"ff00":{"id":"ff00","owner":"bob","give":"wood","amount":10,"want":"coins",)"
      R"("price":2,"at":1700000001}},"audit":["line two","line one"]})"
      "\n";
  EXPECT_EQ(encode(fullWorld()), want);
}

// Empty maps must come out as {} and an empty list as [], never as null or a left-out key.
// Multiplayer is not set here, so the text also fixes its default, true.
TEST(WorldFileTest, EmptyWorldHasEmptyContainers) {
  World w;
  w.Seed = 1;
  EXPECT_EQ(encode(w),
            "{\"seed\":1,\"multiplayer\":true,\"players\":{},\"harvested\":{},\"felled\":{},"
            "\"offers\":{},\"audit\":[]}\n");
}

TEST(WorldFileTest, NonFiniteRealFailsTheEncoding) {
  World w = fullWorld();
  // JSON has no form for NaN. The bad value sits four records deep (world, player, unit, point),
  // so the failure has to be carried up through all of them to the result of encodeWorld.
  w.Players["bob"].Units[0].Goal.X = std::numeric_limits<double>::quiet_NaN();
  std::string out;
  EXPECT_FALSE(encodeWorld(w, out));
}

// A large world's players are written by two threads; the file must read exactly as if one had
// written them in key order, and a bad real in either half must still fail the encoding.
TEST(WorldFileTest, LargeWorldIsWrittenInKeyOrderWhateverTheThreads) {
  World w = fullWorld();
  // The first key in order is "ann", so the copies are made from the nearly empty player and not
  // from bob.
  Player base = w.Players.begin()->second;
  w.Players.clear();
  for (int i = 0; i < 601; ++i) {
    Player p = base;
    char login[16];
    // Three digits with leading zeros make text order equal to number order, p000 to p600. Without
    // the padding "p10" would sort before "p2".
    std::snprintf(login, sizeof login, "p%03d", i);
    p.Login = login;
    p.HP = i;
    p.pos.X = i + 0.25;
    w.Players[p.Login] = p;
  }
  // The expected text is built by one thread, player by player, and covers the file up to the end
  // of the players object. What follows is checked only by the line break test and by comparing
  // with the joined image.
  std::string expected = "{\"seed\":424242,\"multiplayer\":false,\"players\":{";
  bool first = true;
  for (const auto& [login, p] : w.Players) {
    // A new JsonWriter starts for each player and knows nothing of the one before, so the comma
    // between players is added by hand.
    if (!first) expected += ',';
    first = false;
    JsonWriter one(expected);
    one.key(login);
    writeJson(one, p);
  }
  expected += "},";
  std::string whole;
  ASSERT_TRUE(encodeWorld(w, whole));
  ASSERT_EQ(whole.compare(0, expected.size(), expected), 0);
  // The first line break found is also the last character, so the file is a single line with its
  // end mark.
  EXPECT_EQ(whole.find("\n"), whole.size() - 1);

  // A capture of this many fresh players encodes half of them on a helper thread; its image must
  // join to the same bytes, and a bad real in either half must fail it.
  World copy = w;
  MapForms felled;
  WorldImage image;
  ASSERT_TRUE(captureWorld(copy, felled, image));
  std::string joined;
  image.join(joined);
  EXPECT_EQ(joined, whole);

  // These are the first and last players and the two on either side of the middle, 601 / 2 = 300,
  // so a failure must be noticed at the edges of both halves. The world is copied anew each round
  // to keep exactly one bad real in it.
  for (const char* login : {"p000", "p299", "p300", "p600"}) {
    World bad = w;
    bad.Players[login].Camp.Z = std::numeric_limits<double>::quiet_NaN();
    std::string out;
    EXPECT_FALSE(encodeWorld(bad, out)) << login;
    MapForms badFelled;
    WorldImage badImage;
    EXPECT_FALSE(captureWorld(bad, badFelled, badImage)) << login;
  }
}

// The harvested and felled maps are captured in chunks that only a change re-encodes: after
// every kind of change the next capture must still join to a full encode's bytes.
TEST(WorldFileTest, MapChunksFollowEveryChange) {
  Server s;
  // The lock is held for the whole test, over both the changes to the world and the captures.
  Lock lock(s.mu);
  for (int i = 0; i < 1500; ++i) {
    // Keys sort as text, and ':' comes after the digits, so "1000:7" is the lowest key here, ahead
    // of "100:7", and "999:7" is the highest. That is why "0:0" lands before all harvested points
    // and "999:9" after them.
    s.world.Harvested[std::to_string(100 + i) + ":7"] = 1000 + i;
    // Every third tree is stored as false, starting with "100:9" (0 % 3 is 0), which gives a later
    // case an entry whose value changes while its key stays.
    s.world.Felled[std::to_string(100 + i) + ":9"] = i % 3 != 0;
  }
  struct Case {
    const char* what;
    std::function<void(Server&)> change;
  };
  // The cases run in this order on one server and build on each other. The first changes nothing
  // and so checks the first capture; the last writes to the map directly, and the capture has to
  // notice that without any call to exhaust.
  const Case cases[] = {
      {"nothing", [](Server&) {}},
      {"a point harvested again", [](Server& w) { w.exhaust("700:7", "stone", 5000); }},
      {"a new point in the middle", [](Server& w) { w.exhaust("700:75", "food", 5000); }},
      {"a new point before every other", [](Server& w) { w.exhaust("0:0", "stone", 5000); }},
      {"a new point after every other", [](Server& w) { w.exhaust("999:9", "stone", 5000); }},
      {"a tree felled that was stored unfelled", [](Server& w) { w.exhaust("100:9", "wood", 1); }},
      {"a new tree among the first", [](Server& w) { w.exhaust("1000:9", "wood", 1); }},
      {"many new trees in one chunk", [](Server& w) {
         // All these keys begin with "1200:", so they fall into one run of the sorted map, between
         // "119:9" and "1201:9". One of them, "1200:9", is already stored from the loop above, so
         // 899 are new.
         for (int i = 0; i < 900; ++i) w.exhaust("1200:" + std::to_string(i), "wood", 1);
       }},
      {"a change made without exhaust", [](Server& w) { w.world.Harvested["5:5"] = 1; }},
  };
  // The image and the server's mapForms live across all cases. Making them anew in each round
  // would encode everything afresh and never test the reuse of unchanged chunks.
  WorldImage image;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(s);
    ASSERT_TRUE(captureWorld(s.world, s.mapForms, image));
    std::string joined, whole;
    image.join(joined);
    ASSERT_TRUE(encodeWorld(s.world, whole));
    EXPECT_EQ(joined, whole);
  }
}

TEST(WorldFileTest, RoundTripKeepsEveryPersistedField) {
  const World original = fullWorld();
  const std::string bytes = encode(original);
  World back;
  ASSERT_EQ(decodeWorld(bytes, back).text(), "");
  // Equal bytes after a second encode cover the stored fields at once. A field missing from both
  // directions would not show here, so the exact-form test and the field list test are needed as
  // well.
  EXPECT_EQ(encode(back), bytes);

  const Player& p = back.Players.at("bob");
  EXPECT_EQ(p.Display, "Bob <Смелый>");
  EXPECT_EQ(p.Messages.at(0).Text, "Привет & <b>добро</b>");
  EXPECT_EQ(p.Units.at(0).Goal, (Point{110.5, 2010.5}));
  ASSERT_TRUE(p.Enemy.has_value());
  EXPECT_EQ(p.Enemy->HP, 72);
  EXPECT_FALSE(back.Players.at("ann").Enemy.has_value());
  EXPECT_EQ(back.Multiplayer, false);
  // Memory-only fields start at zero.
  EXPECT_EQ(p.moveCredit, 0);
  EXPECT_EQ(p.hitKey, "");
}

// Reads `json` over a world that already has one player "bob" (with an invader) and returns it.
struct ReadCase {
  const char* label;
  const char* json;
  // An ASSERT inside a check returns only from that lambda, so the remaining cases still run.
  std::function<void(const World&)> check;
};

// The values differ from the defaults where a test must tell "kept" from "reset": seed 77, bob's
// 50 HP, his enemy and one audit line.
World baseWorld() {
  World w;
  w.Seed = 77;
  Player bob;
  bob.Login = "bob";
  bob.HP = 50;
  bob.Enemy = Enemy{{1, 2}, 72, 3};
  bob.Units.resize(2);
  bob.Units[1].Name = "kept";
  w.Players["bob"] = bob;
  w.Audit = {"old"};
  return w;
}

TEST(WorldFileTest, ReadingRules) {
  const ReadCase cases[] = {
      {"keys match without regard to case", R"({"SEED":5,"MultiPlayer":false})",
       [](const World& w) {
         EXPECT_EQ(w.Seed, 5);
         EXPECT_FALSE(w.Multiplayer);
       }},
      {"the later of two keys that differ in case wins", R"({"seed":5,"Seed":6,"seed ":9})",
       [](const World& w) { EXPECT_EQ(w.Seed, 6); }},
      {"an exact duplicate after a case variant still wins", R"({"seed":5,"SEED":6,"seed":7})",
       [](const World& w) { EXPECT_EQ(w.Seed, 7); }},
      {"long s, kelvin sign and dotted i fold onto s, k and i",
       "{\"\xC5\xBF" "eed\":8,\"offers\":{\"o\":{\"\xC4\xB0" "d\":\"o\"}},"
       "\"players\":{\"a\":{\"buildings\":[{\"\xE2\x84\xAA" "IND\":\"tent\"}]}}}",
       [](const World& w) {
         // The first letters are U+017F, U+0130 and U+212A in UTF-8. The literals are split after
         // the escapes because a hex escape takes in any hex digits that follow: "\xBFeed" would
         // be read as one oversized number.
         EXPECT_EQ(w.Seed, 8);
         EXPECT_EQ(w.Offers.at("o").ID, "o");
         EXPECT_EQ(w.Players.at("a").Buildings.at(0).Kind, "tent");
       }},
      {"other non-ASCII letters do not fold", "{\"s\xC3\xA9" "ed\":8}",
       [](const World& w) { EXPECT_EQ(w.Seed, 77); }},
      {"unknown keys are ignored, whatever they hold",
       R"({"version":[1,{"a":null}],"extra":"x","seed":9})",
       [](const World& w) { EXPECT_EQ(w.Seed, 9); }},
      {"missing keys keep their values", R"({})",
       [](const World& w) {
         EXPECT_EQ(w.Seed, 77);
         EXPECT_TRUE(w.Multiplayer);
         EXPECT_EQ(w.Players.size(), 1u);
       }},
      {"null for a scalar keeps it", R"({"seed":null,"multiplayer":null})",
       [](const World& w) {
         EXPECT_EQ(w.Seed, 77);
         EXPECT_TRUE(w.Multiplayer);
       }},
      {"null for a map or list empties it", R"({"players":null,"audit":null})",
       [](const World& w) {
         // Null treats containers and scalars differently: a map or list is cleared, while a
         // number or flag keeps its old value.
         EXPECT_TRUE(w.Players.empty());
         EXPECT_TRUE(w.Audit.empty());
       }},
      {"a lone null changes nothing", " null ",
       [](const World& w) {
         EXPECT_EQ(w.Seed, 77);
         EXPECT_EQ(w.Audit.size(), 1u);
       }},
      {"map values start from their defaults", R"({"players":{"bob":{"login":"bob"}}})",
       [](const World& w) {
         // Bob had 50 HP before the read. The result is 0 because a map entry named in the
         // document is built from a default player, not merged into the old one.
         EXPECT_EQ(w.Players.at("bob").HP, 0);
         EXPECT_FALSE(w.Players.at("bob").Enemy.has_value());
       }},
      {"null enemy makes it absent, null units empty",
       R"({"players":{"bob":{"enemy":null,"units":null,"camp":null}}})",
       [](const World& w) {
         EXPECT_FALSE(w.Players.at("bob").Enemy.has_value());
         EXPECT_TRUE(w.Players.at("bob").Units.empty());
       }},
      {"an integer literal reads into a real", R"({"players":{"a":{"x":12,"z":-0}}})",
       [](const World& w) { EXPECT_EQ(w.Players.at("a").pos, (Point{12, 0})); }},
      {"the int64 extremes read", R"({"seed":-9223372036854775808,"harvested":{"k":9223372036854775807}})",
       [](const World& w) {
         // The lowest value needs care in a reader: its digits without the sign,
         // 9223372036854775808, are one more than INT64_MAX.
         EXPECT_EQ(w.Seed, INT64_MIN);
         EXPECT_EQ(w.Harvested.at("k"), INT64_MAX);
       }},
      {"a real too small reads as zero", R"({"players":{"a":{"x":1e-400}}})",
       [](const World& w) { EXPECT_EQ(w.Players.at("a").pos.X, 0); }},
      {"escapes and surrogate pairs decode",
       R"({"audit":["\u003c\u0416\/\"\\\n","\ud83d\ude42","\ud800x","\udc00"]})",
       [](const World& w) {
         ASSERT_EQ(w.Audit.size(), 4u);
         EXPECT_EQ(w.Audit[0], "<Ж/\"\\\n");
         // The pair gives one code point: 0x10000 + (0x3D << 10) + 0x242 = 0x1F642, four bytes in
         // UTF-8.
         EXPECT_EQ(w.Audit[1], "\xF0\x9F\x99\x82");
         // A high half without its partner becomes U+FFFD, and the "x" after it must not be
         // swallowed. A low half alone is replaced in the same way.
         EXPECT_EQ(w.Audit[2], "\xEF\xBF\xBDx");
         EXPECT_EQ(w.Audit[3], "\xEF\xBF\xBD");
       }},
      {"invalid UTF-8 reads as U+FFFD", "{\"audit\":[\"a\xFF\xC0\xAF" "b\xD0\"]}",
       [](const World& w) {
         // Each bad byte gets its own U+FFFD: FF, C0 and AF make three. D0 opens a two-byte
         // letter, but the closing quote follows, so it becomes one more and the quote still ends
         // the string.
         EXPECT_EQ(w.Audit.at(0), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD");
       }},
      {"a list element leaving a field out keeps it",
       R"({"players":{"bob":{"units":[{"name":"a"},{"hp":5},{}]}}})",
       [](const World& w) {
         const auto& units = w.Players.at("bob").Units;
         ASSERT_EQ(units.size(), 3u);
         EXPECT_EQ(units[0].Name, "a");
         EXPECT_EQ(units[1].HP, 5);
       }},
  };
  for (const ReadCase& c : cases) {
    World w = baseWorld();
    EXPECT_EQ(decodeWorld(c.json, w).text(), "") << c.label;
    c.check(w);
  }
}

TEST(WorldFileTest, BrokenDocumentsAreRefused) {
  struct Case {
    const char* label;
    std::string json;
    const char* error;  // the exact reason, or null when only failure matters
  };
  // Cases with a text are syntax errors; those with nullptr are sound JSON of the wrong type or
  // range. For integers the spelling counts, not the value: 1.0 and 1e3 are refused. In "01" the
  // number ends after the 0, so the 1 is reported as a stray character after a value.
  const Case cases[] = {
      {"empty", "", "unexpected end of JSON input"},
      {"only spaces", " \n", "unexpected end of JSON input"},
      {"truncated", R"({"seed":1,"players":{"a":{)", "unexpected end of JSON input"},
      {"garbage", "world", "invalid character 'w' looking for beginning of value"},
      {"trailing data", "{} {}", "invalid character '{' after top-level value"},
      {"missing colon", R"({"seed" 1})", "invalid character '1' after object key"},
      {"missing comma", R"({"seed":1 "x":2})",
       "invalid character '\"' after object key:value pair"},
      {"trailing comma", R"({"audit":["a",]})",
       "invalid character ']' looking for beginning of value"},
      {"bad key", R"({seed:1})", "invalid character 's' looking for beginning of object key string"},
      {"raw control in string", "{\"audit\":[\"a\x01\"]}",
       "invalid character '\\x01' in string literal"},
      {"bad escape", R"({"audit":["\q"]})", "invalid character 'q' in string escape code"},
      {"bad literal", R"({"multiplayer":tru})",
       "invalid character '}' in literal true (expecting 'e')"},
      {"leading zero", R"({"seed":01})", "invalid character '1' after object key:value pair"},
      {"nesting too deep", std::string(10001, '[') + std::string(10001, ']'),
       "invalid character '[' exceeded max depth"},
      {"top-level array", "[]", nullptr},
      {"top-level number", "5", nullptr},
      {"real into integer", R"({"seed":1.5})", nullptr},
      {"exponent into integer", R"({"seed":1e3})", nullptr},
      {"whole real into integer", R"({"seed":1.0})", nullptr},
      {"integer beyond int64", R"({"seed":9223372036854775808})", nullptr},
      {"text into integer", R"({"seed":"5"})", nullptr},
      {"number into bool", R"({"multiplayer":1})", nullptr},
      {"real overflow", R"({"players":{"a":{"x":1e400}}})", nullptr},
      {"number into text", R"({"audit":[5]})", nullptr},
      {"object into list", R"({"audit":{}})", nullptr},
      {"list into map", R"({"players":[]})", nullptr},
      {"text into record", R"({"players":{"a":"b"}})", nullptr},
      {"wrong enemy", R"({"players":{"a":{"enemy":[1]}}})", nullptr},
      {"wrong goal deep inside", R"({"players":{"a":{"units":[{"goal":{"x":"1"}}]}}})", nullptr},
  };
  for (const Case& c : cases) {
    World w = baseWorld();
    std::string err = decodeWorld(c.json, w).text();
    EXPECT_NE(err, "") << c.label;
    if (c.error) {
      EXPECT_EQ(err, c.error) << c.label;
    }
  }
}

TEST(WorldFileTest, TypeErrorsNameTheField) {
  World w;
  // The path names fields only: the map key "a" and the list index are left out, and the struct
  // named is the innermost one, Unit.
  EXPECT_EQ(decodeWorld(R"({"players":{"a":{"units":[{"hp":1.5}]}}})", w).text(),
            "json: cannot unmarshal number 1.5 into Go struct field Unit.players.units.hp of type "
            "int64");
}

TEST(WorldFileTest, SnapshotPiecesHaveNoLineBreaks) {
  std::string out;
  JsonWriter w(out);
  w.beginArray();
  World world = fullWorld();
  Player& p = world.Players.at("bob");
  // Texts that carry line breaks must still come out on one line.
  p.Messages[0].Text = "first line\nsecond line\r\n";
  p.Units[0].Name = "two\nlines";
  writeJson(w, p.Units[0]);
  writeJson(w, *p.Enemy);
  writeJson(w, p.Buildings[0]);
  writeJson(w, p.Messages[0]);
  writeJson(w, p.Stock);
  writeJson(w, Point{1, 2});
  w.endArray();
  EXPECT_EQ(out.find('\n'), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos) << out;
  // In the raw string \n and \r are a backslash and a letter, so this looks for the escaped form,
  // while the checks above look for the real control characters.
  EXPECT_NE(out.find(R"("text":"first line\nsecond line\r\n")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("name":"two\nlines")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"x":99,"z":1999,"hp":72,"next":1700000030})"), std::string::npos);
}

// The field lists are the only thing that puts a member into the file, so a member added to a
// record and forgotten in its list would silently never be saved.
TEST(WorldFileTest, FieldListsNameEveryStoredMember) {
  // The argument is the number of members that are deliberately left out of the list. A new member
  // must go into the field list or, if it lives in memory only, raise this number.
  testing::expectListCoversRecord<Point>(0);
  testing::expectListCoversRecord<Building>(0);
  testing::expectListCoversRecord<Message>(0);
  testing::expectListCoversRecord<Enemy>(0);
  testing::expectListCoversRecord<Offer>(0);
  testing::expectListCoversRecord<Unit>(0);
  // lastBrain, lastHarvest, hitKey, hits, lastMove, lastHit, moveCredit, fileForm, seenAt,
  // seenLength, seenInForm, changes, viewForms, buildingsForm.
  testing::expectListCoversRecord<Player>(14);
  testing::expectListCoversRecord<World>(0);
}

// The reader without the syntax check in front of it must stay inside its input and end, on
// any bytes; what it reads from them does not matter.
TEST(WorldFileTest, ReaderAloneSurvivesBrokenText) {
  const std::string good = encode(fullWorld());
  std::vector<std::string> inputs = {"", "{", "{\"", "{\"players\":{\"a\":{\"units\":[{\"goal\":",
                                     "{\"audit\":[\"\\u12", "{\"seed\":1,,,,}}}]]]", "[[[{{{"};
  // Cutting every 97 bytes ends the text at many kinds of places, inside keys, numbers or even a
  // multi-byte letter. The first cut is at 0 and gives an empty input.
  for (size_t cut = 0; cut < good.size(); cut += 97) inputs.push_back(good.substr(0, cut));
  for (const std::string& text : inputs) {
    // A copy on the heap of exactly the input's size, so that a read past its end is caught by
    // the address sanitizer build.
    std::unique_ptr<char[]> bytes(new char[text.size()]);
    std::copy(text.begin(), text.end(), bytes.get());
    World w = baseWorld();
    // There is nothing to compare afterwards: the test passes if the call returns without reading
    // outside the buffer.
    world_file::readWorld(std::string_view(bytes.get(), text.size()), w);
  }
}

}  // namespace
}  // namespace orvane
