/*
 * Checks the layer that turns HTTP requests into typed input and results into JSON replies, with
 * requests built in memory instead of read from a socket. The reply tests pin exact bytes and
 * header lookup; the decode tests feed bodies through one table of accepted and refused cases,
 * then look at the fields that were filled. The remaining tests follow a client's identity:
 * ipAddress picks the address, limiterKey reduces it to a key, and allow counts attempts under a
 * key. Time is passed to allow as an argument, so window edges are tested to the nanosecond
 * without sleeping.
 */
#include "main/api.h"
#include "main/client_key.h"
#include "main/request_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "../field_list_check.h"

namespace orvane {
namespace {

// Takes a std::string, not a C string, so a body holding NUL bytes keeps its full length.
Request body(std::string text) {
  Request r;
  r.method = "POST";
  r.target = r.path = "/api/action";
  r.body = std::move(text);
  return r;
}

// The body gains one line feed after the JSON, and lookup by "content-type" shows that reading a
// response header ignores case.
TEST(Respond, WritesJsonWithLineFeedAndHeaders) {
  Response r = respond(201, "{\"a\":1}");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "{\"a\":1}\n");
  EXPECT_EQ(r.get("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.get("Cache-Control"), "no-store");
}

TEST(Reject, WritesErrorObjectEscapedForHtml) {
  Response r = reject(409, "a<b & \"c\"");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, "{\"error\":\"a\\u003cb \\u0026 \\\"c\\\"\"}\n");
}

// Both "X-A" and "x-a" match "X-a", so three headers become two: the new value sits in the first
// slot and "Other" stays. A name that isn't there reads as empty text, not as an error.
TEST(ResponseHeaders, SetReplacesEveryEarlierValueOfTheName) {
  Response r;
  r.headers = {{"X-A", "1"}, {"Other", "o"}, {"x-a", "2"}};
  r.set("X-a", "3");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].second, "3");
  EXPECT_EQ(r.get("X-A"), "3");
  EXPECT_EQ(r.get("missing"), "");
}

// Unlike set on a response, reading a request header leaves duplicates alone and takes the one
// that came first.
TEST(RequestHeaders, FirstValueMatchedWithoutCase) {
  Request r;
  r.headers = {{"X-Real-IP", "1.2.3.4"}, {"x-real-ip", "5.6.7.8"}};
  EXPECT_EQ(r.header("x-REAL-ip"), "1.2.3.4");
  EXPECT_TRUE(r.hasHeader("X-REAL-IP"));
  EXPECT_FALSE(r.hasHeader("Authorization"));
}

// A JSON object of exactly n bytes: {"kind":"xxx..."}.
std::string objectOfSize(size_t n) {
  // The frame is 9 + 2 = 11 bytes, so 8192 gives 8181 letters. n must be at least 11: below that
  // the unsigned subtraction wraps to a huge length and std::string throws.
  std::string head = "{\"kind\":\"", tail = "\"}";
  return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

// Each case gets a fresh Action and Response, so no field or error text carries over from the case
// before.
TEST(Decode, AcceptsOrRefusesBodies) {
  struct Case {
    const char* label;
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {"exactly 8192 bytes", objectOfSize(8192), true},
      {"trailing white space", "{\"kind\":\"build\"}  \n\t\r ", true},
      {"second value", "{\"kind\":\"build\"}{\"kind\":\"x\"}", false},
      {"trailing text", "{\"kind\":\"build\"} x", false},
      {"NUL and text after the value", std::string("{\"kind\":\"pvp\",\"enabled\":true}") + '\0' + "junk", false},
      {"NUL after the value", std::string("{\"kind\":\"build\"} ") + '\0', false},
      {"NUL inside a text", std::string("{\"kind\":\"a") + '\0' + "b\"}", false},
      {"escaped NUL inside a text", "{\"kind\":\"a\\u0000b\"}", true},
      {"unknown key", "{\"kinds\":\"build\"}", false},
      {"capitalised known key", "{\"KIND\":\"build\",\"Amount\":3}", true},
      {"empty body", "", false},
      {"only white space", "  \n", false},
      {"invalid JSON", "{\"kind\":", false},
      {"text for integer", "{\"amount\":\"3\"}", false},
      {"real for integer", "{\"amount\":1.5}", false},
      {"exponent for integer", "{\"amount\":1e3}", false},
      {"whole real for integer", "{\"amount\":1.0}", false},
      {"integer beyond int64", "{\"amount\":9223372036854775808}", false},
      {"largest int64", "{\"amount\":9223372036854775807}", true},
      {"smallest int64", "{\"amount\":-9223372036854775808}", true},
      {"integer for real", "{\"x\":12}", true},
      {"real overflowing to infinity", "{\"x\":1e400}", false},
      {"number for text", "{\"kind\":5}", false},
      {"number for bool", "{\"enabled\":1}", false},
      {"object for text", "{\"kind\":{}}", false},
      {"null field", "{\"kind\":null}", true},
      {"null for unknown key", "{\"nope\":null}", false},
      {"nested object for real", "{\"x\":{\"y\":1}}", false},
      {"array for text", "{\"kind\":[\"a\"]}", false},
      {"text document", "\"kind\"", false},
      {"null document", "null", true},
      {"array document", "[]", false},
      {"number document", "7", false},
      {"byte order mark", "\xEF\xBB\xBF{}", false},
      {"invalid UTF-8 in a text", "{\"kind\":\"a\xFFz\"}", true},
      {"lone surrogate escape", "{\"kind\":\"\\ud800\"}", true},
      {"invalid UTF-8 outside text", "{\"kind\":\"a\"}\xFF", false},
  };
  for (const auto& c : cases) {
    Action a;
    Response err;
    EXPECT_EQ(decode(body(c.body), a, err), c.ok) << c.label;
    if (!c.ok) {
      // One status and one message cover every refusal in the table, so a client can't tell from
      // the reply which rule its body broke.
      EXPECT_EQ(err.status, 400) << c.label;
      EXPECT_EQ(err.body, "{\"error\":\"Некорректный запрос\"}\n") << c.label;
    }
  }
}

TEST(Decode, BodyOverLimitIsRefusedAndClosesTheConnection) {
  // The body itself is valid JSON, so only the flag can cause this refusal.
  Request r = body("{}");
  r.bodyTooLong = true;
  Action a;
  Response err;
  EXPECT_FALSE(decode(r, a, err));
  EXPECT_EQ(err.status, 400);
  EXPECT_TRUE(err.close);
  // Here the flag isn't set by the test: 8193 bytes, one over the largest accepted size, is
  // refused on length alone.
  EXPECT_FALSE(decode(body(objectOfSize(8193)), a, err));
}

// Keys match without regard to case, so "kind", "Kind" and "kind" write the same field in turn:
// trade, then build, then last. The flat keys x and z land in the nested pos.
TEST(Decode, FillsEveryFieldAndLaterDuplicateWins) {
  Action a;
  Response err;
  ASSERT_TRUE(decode(body(R"({"kind":"trade","item":"wood","other":"bob","job":"mine","id":"o1",
      "index":2,"amount":-4,"price":7,"enabled":true,"x":1.5,"z":-2,"Kind":"build","kind":"last"})"),
                     a, err));
  EXPECT_EQ(a.Kind, "last");
  EXPECT_EQ(a.Item, "wood");
  EXPECT_EQ(a.Other, "bob");
  EXPECT_EQ(a.Job, "mine");
  EXPECT_EQ(a.ID, "o1");
  EXPECT_EQ(a.Index, 2);
  EXPECT_EQ(a.Amount, -4);
  EXPECT_EQ(a.Price, 7);
  EXPECT_TRUE(a.Enabled);
  EXPECT_EQ(a.pos.X, 1.5);
  EXPECT_EQ(a.pos.Z, -2);
}

TEST(Decode, NullLeavesFieldAndBrokenTextReadsAsReplacement) {
  Credentials c{"keep", "old"};
  Response err;
  ASSERT_TRUE(decode(body("{\"login\":null,\"password\":\"a\xC3\x28\\udc00b\"}"), c, err));
  EXPECT_EQ(c.Login, "keep");
  EXPECT_EQ(c.Password, "a\xEF\xBF\xBD(\xEF\xBF\xBD" "b");
}

// A member missing from its request's field list would never be read from a body.
TEST(Decode, FieldListsNameEveryRequestMember) {
  testing::expectListCoversRecord<stateInput>(0);
  testing::expectListCoversRecord<Action>(0);
  testing::expectListCoversRecord<AdminInput>(0);
  testing::expectListCoversRecord<Credentials>(0);
  testing::expectListCoversRecord<ChatInput>(0);
  testing::expectListCoversRecord<ChatAdminInput>(0);
}

TEST(Decode, OtherRecords) {
  Response err;
  stateInput s;
  ASSERT_TRUE(decode(body(R"({"move":true,"x":10,"z":20.25})"), s, err));
  EXPECT_TRUE(s.Move);
  EXPECT_EQ(s.pos.X, 10);
  EXPECT_EQ(s.pos.Z, 20.25);
  // The sign of a negative zero survives into a real field; an integer field reads it as 0.
  ASSERT_TRUE(decode(body(R"({"x":-0,"z":[]})"), s, err) == false);
  ASSERT_TRUE(decode(body(R"({"x":-0,"z":-0.0})"), s, err));
  EXPECT_TRUE(std::signbit(s.pos.X));
  EXPECT_TRUE(std::signbit(s.pos.Z));
  // The key kind is known to Action but not to stateInput: the set of accepted keys belongs to
  // each record.
  EXPECT_FALSE(decode(body(R"({"kind":"x"})"), s, err));

  AdminInput in;
  ASSERT_TRUE(decode(body(R"({"kind":"grant","login":"a","item":"wood","amount":5,"enabled":false,
      "text":"hi","password":"p"})"),
                     in, err));
  EXPECT_EQ(in.Kind, "grant");
  EXPECT_EQ(in.Amount, 5);
  // The same record is decoded into again with one key. Only Amount changes; Text and Password
  // keep the values of the earlier body, so a caller who wants defaults must pass a fresh record.
  ASSERT_TRUE(decode(body(R"({"amount":-0})"), in, err));
  EXPECT_EQ(in.Amount, 0);
  EXPECT_EQ(in.Text, "hi");
  EXPECT_EQ(in.Password, "p");
  EXPECT_FALSE(decode(body(R"({"x":1})"), in, err));

  // The Kelvin sign folds to "k" like a case-insensitive match expects.
  Action a;
  ASSERT_TRUE(decode(body("{\"\xE2\x84\xAAind\":\"build\"}"), a, err));
  EXPECT_EQ(a.Kind, "build");
}

// The variable belongs to the whole process, so it is cleared after the test, or later tests would
// inherit the last case's setting.
class IpAddress : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("ORVANE_TRUST_PROXY"); }
};

TEST_F(IpAddress, TrustsTheProxyHeaderOnlyWhenToldAndFromLoopback) {
  struct Case {
    const char* label;
    const char* trust;  // null: unset
    std::string peer;
    std::string realIp;  // empty: no header
    std::string want;
  };
  const Case cases[] = {
      {"trusted v4 loopback", "1", "127.0.0.1:5000", "203.0.113.9", "203.0.113.9"},
      {"trusted other 127/8", "1", "127.8.9.10:1", "203.0.113.9", "203.0.113.9"},
      {"trusted v6 loopback", "1", "[::1]:5000", "2001:db8::1", "2001:db8::1"},
      {"trusted mapped loopback", "1", "[::ffff:127.0.0.1]:80", "10.0.0.1", "10.0.0.1"},
      {"invalid header", "1", "127.0.0.1:5000", "not-an-ip", "127.0.0.1"},
      {"leading zero header", "1", "127.0.0.1:5000", "010.0.0.1", "127.0.0.1"},
      {"no header", "1", "127.0.0.1:5000", "", "127.0.0.1"},
      {"word true", "true", "127.0.0.1:5000", "203.0.113.9", "127.0.0.1"},
      {"unset", nullptr, "127.0.0.1:5000", "203.0.113.9", "127.0.0.1"},
      {"not loopback", "1", "192.0.2.7:5000", "203.0.113.9", "192.0.2.7"},
      {"v6 not loopback", "1", "[2001:db8::2]:5000", "203.0.113.9", "2001:db8::2"},
      {"no port", "1", "127.0.0.1", "203.0.113.9", "127.0.0.1"},
      {"host name peer", "1", "localhost:80", "203.0.113.9", "localhost"},
  };
  for (const auto& c : cases) {
    if (c.trust) setenv("ORVANE_TRUST_PROXY", c.trust, 1);
    else unsetenv("ORVANE_TRUST_PROXY");
    Request r;
    r.peer = c.peer;
    // An empty realIp adds no header at all, so that case tests absence and not an empty value.
    if (!c.realIp.empty()) r.headers.emplace_back("X-Real-IP", c.realIp);
    EXPECT_EQ(ipAddress(r), c.want) << c.label;
  }
}

TEST(LimiterKey, OneKeyPerClient) {
  // IPv4 written inside IPv6 folds to plain IPv4: cb00:7109 is cb=203, 00=0, 71=113, 09=9. Other
  // IPv6 addresses keep only their first 64 bits, so changing the lower half gains no new key,
  // while 2001:db8:0:1 differs in the fourth group and is another client. The zone %eth0 is
  // dropped, and text that isn't an address passes through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.9", "203.0.113.9"},
      {"::ffff:203.0.113.9", "203.0.113.9"},
      {"::FFFF:cb00:7109", "203.0.113.9"},
      {"2001:db8::1", "2001:db8::/64"},
      {"2001:0db8::1", "2001:db8::/64"},
      {"2001:DB8:0:0::1", "2001:db8::/64"},
      {"2001:db8:0000:0000:0000:0000:0000:0001", "2001:db8::/64"},
      {"2001:db8::ffff:ffff:ffff:ffff", "2001:db8::/64"},
      {"2001:db8:0:1::1", "2001:db8:0:1::/64"},
      {"fe80::1%eth0", "fe80::/64"},
      {"::1", "::/64"},
      {"localhost", "localhost"},
      {"", ""},
  };
  for (const auto& [address, key] : cases) EXPECT_EQ(limiterKey(address), key) << address;
}

class Allow : public ::testing::Test {
 protected:
  LimiterTable table;
  Time t0 = Time{} + std::chrono::seconds(1'700'000'000);
  // Fixes the limit at 16 attempts per 60 seconds, so the tests vary only key and time.
  bool hit(const std::string& key, Time at) { return allow(table, key, 16, std::chrono::seconds(60), at); }
};

// The window runs from the first attempt at t0, not from the latest one, and a refused attempt
// doesn't raise the count: it stays at 16 after the refusal at second 59.
TEST_F(Allow, SeventeenthAttemptInWindowIsRefusedUntilWindowPasses) {
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(hit("a", t0 + std::chrono::seconds(i))) << i;
  EXPECT_FALSE(hit("a", t0 + std::chrono::seconds(59)));
  EXPECT_EQ(table["a"].count, 16);
  EXPECT_FALSE(hit("a", t0 + std::chrono::seconds(60)));  // exactly the window: still inside
  EXPECT_TRUE(hit("a", t0 + std::chrono::seconds(60) + std::chrono::nanoseconds(1)));
  EXPECT_EQ(table["a"].count, 1);
  EXPECT_TRUE(hit("b", t0));
}

TEST_F(Allow, FullTableOfLiveWindowsAdmitsOnlyKeysInsideTheirWindow) {
  // Writes entries straight into the table to reach its capacity of 10000 without that many calls.
  for (int i = 0; i < 10000; ++i) table["k" + std::to_string(i)] = limiter{t0, 1};
  EXPECT_FALSE(hit("new", t0 + std::chrono::seconds(30)));
  EXPECT_TRUE(hit("k1", t0 + std::chrono::seconds(30)));
  EXPECT_EQ(table["k1"].count, 2);
  EXPECT_EQ(table.size(), 10000u);
}

// Entries whose window ended count as absent: a key of its own starts afresh in its place, and a
// full table makes room for a new key as soon as a window ends, not at the next sweep.
TEST_F(Allow, EndedWindowsCountAsAbsentInAFullTable) {
  for (int i = 0; i < 9999; ++i) table["k" + std::to_string(i)] = limiter{t0, 1};
  // This entry brings the table to 10000, and its window ended 60 seconds before t0. Reusing its
  // key therefore needs no free place, and its count goes from 3 to 1.
  table["old"] = limiter{t0 - std::chrono::seconds(120), 3};
  EXPECT_TRUE(hit("old", t0));
  EXPECT_EQ(table["old"].count, 1);
  EXPECT_EQ(table.size(), 10000u);
  EXPECT_FALSE(hit("new", t0 + std::chrono::seconds(59)));
  // The flood's windows end together: the first new client empties the table of them.
  EXPECT_TRUE(hit("new", t0 + std::chrono::seconds(60) + std::chrono::nanoseconds(1)));
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table["new"].count, 1);
}

TEST_F(Allow, FullTableEndsEntriesInTheOrderTheirWindowsEnd) {
  for (int i = 0; i < 10000; ++i) {
    // Spreads the starts over ten seconds, 1000 entries for each.
    table["k" + std::to_string(i)] = limiter{t0 + std::chrono::seconds(i % 10), 1};
  }
  EXPECT_FALSE(hit("a", t0 + std::chrono::seconds(60)));
  EXPECT_TRUE(hit("a", t0 + std::chrono::seconds(61)));  // the second-0 windows have ended
  // Of 10000 entries the 1000 from second 0 are gone, and "a" joined: 9001.
  EXPECT_EQ(table.size(), 9001u);
  // 999 more keys fill the table to 10000 again. "c" must then wait for second 62, when the
  // windows begun at second 1 are past their 60 seconds.
  for (int i = 0; i < 999; ++i) ASSERT_TRUE(hit("b" + std::to_string(i), t0 + std::chrono::seconds(61)));
  EXPECT_FALSE(hit("c", t0 + std::chrono::seconds(61)));
  EXPECT_TRUE(hit("c", t0 + std::chrono::seconds(62)));
}

}  // namespace
}  // namespace orvane
