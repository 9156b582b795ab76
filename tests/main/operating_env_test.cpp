/*
 * Checks how operating settings are parsed from text: durations, listen addresses, and the
 * environment variables that hold them. The parsers are first tried alone with tables of accepted
 * and refused texts. Then readOperatingEnv is run with a lookup function in place of the real
 * environment, so no test depends on the process it runs in. It fills an OperatingEnv and returns
 * the complaints as text, empty when all went well.
 */
#include "main/operating_env.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace orvane {
namespace {

// The whole text must be numbers with units: signs, fractions, spaces, capitals and a bare number
// are refused. The range runs from 1s to 366d, both included, and overlong numbers are refused
// too.
TEST(ParseDuration, TakesNumberAndUnitPairs) {
  struct Case {
    const char* text;
    int64_t seconds;  // 0: refused
  } cases[] = {
      {"1s", 1},
      {"90s", 90},
      {"30m", 1800},
      {"1h", 3600},
      {"1h30m", 5400},
      {"1d", 86400},
      {"2h0m5s", 7205},
      {"366d", 366 * 86400},
      {"", 0},
      {"0s", 0},
      {"10", 0},
      {"h", 0},
      {"1H", 0},
      {"1.5h", 0},
      {"-1h", 0},
      {"1h ", 0},
      {" 1h", 0},
      {"1ms", 0},
      {"367d", 0},
      {"999999999d", 0},
      {"9999999999s", 0},
      {"1w", 0},
  };
  for (const auto& c : cases) {
    auto d = parseDuration(c.text);
    // Zero can stand for "refused" in the table because a duration of zero is itself refused, as
    // "0s" shows.
    if (c.seconds == 0) {
      EXPECT_FALSE(d) << "\"" << c.text << "\"";
    } else {
      ASSERT_TRUE(d) << "\"" << c.text << "\"";
      EXPECT_EQ(d->count(), c.seconds) << c.text;
    }
  }
}

// An IPv6 host needs brackets, since in "::1:9310" the port could not be told from the address.
// The host may be empty but not as "[]", and the port must be 1 to 65535 in digits only.
TEST(ValidListenAddress, WantsHostAndPort) {
  struct Case {
    const char* addr;
    bool ok;
  } cases[] = {
      {"127.0.0.1:9310", true}, {":9310", true},
      {"localhost:9310", true}, {"[::1]:9310", true},
      {"0.0.0.0:65535", true},  {"127.0.0.1", false},
      {"9310", false},          {"127.0.0.1:", false},
      {"127.0.0.1:0", false},   {"127.0.0.1:65536", false},
      {"127.0.0.1:93a", false}, {"::1:9310", false},
      {"[::1]9310", false},     {"[]:9310", false},
      {"127.0.0.1:+80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validListenAddress(c.addr), c.ok) << c.addr;
}

TEST(ParseListenAddress, SplitsHostAndPortAndTakesPort0OnlyWhenAllowed) {
  struct Case {
    const char* addr;
    bool allowZero;
    const char* host;  // null: refused
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:3000", false, "127.0.0.1", 3000},
      {":3000", false, "", 3000},
      {"[::1]:80", false, "::1", 80},
      {"localhost:00080", false, "localhost", 80},
      {"127.0.0.1:0", true, "127.0.0.1", 0},
      {"127.0.0.1:0", false, nullptr, 0},
      {"127.0.0.1:99999", true, nullptr, 0},
      {"127.0.0.1:", true, nullptr, 0},
      {"[::1", true, nullptr, 0},
  };
  for (const auto& c : cases) {
    std::string why;
    auto a = parseListenAddress(c.addr, c.allowZero, &why);
    // An ASSERT, because the lines below read through a and need it to hold a value exactly when a
    // host is expected.
    ASSERT_EQ(a.has_value(), c.host != nullptr) << c.addr;
    if (!a) {
      EXPECT_FALSE(why.empty()) << c.addr;
      continue;
    }
    // The host comes back without its brackets, and leading zeros in the port are dropped: "00080"
    // gives 80.
    EXPECT_EQ(a->host, c.host) << c.addr;
    EXPECT_EQ(a->port, c.port) << c.addr;
  }
}

TEST(ReadOperatingEnv, UnsetOrEmptyMeansOff) {
  // The cast gives both list entries the same type; a bare nullptr next to "" would not compile
  // here.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    OperatingEnv env;
    EXPECT_EQ(readOperatingEnv([&](const char*) { return value; }, env), "");
    EXPECT_EQ(env.metricsAddr, "");
    EXPECT_EQ(env.backupEvery.count(), 0);
    EXPECT_EQ(env.backupKeep, 48);
  }
}

TEST(ReadOperatingEnv, GoodValuesAreTaken) {
  std::map<std::string, std::string> vars = {{"ORVANE_METRICS_ADDR", "127.0.0.1:9310"},
                                             {"ORVANE_BACKUP_EVERY", "1h"},
                                             {"ORVANE_BACKUP_KEEP", "7"}};
  OperatingEnv env;
  // The count check comes first because operator[] would add a missing name to the map. The
  // returned pointer belongs to the map, so vars must not change during the call.
  EXPECT_EQ(readOperatingEnv(
                [&](const char* n) { return vars.count(n) ? vars[n].c_str() : nullptr; }, env),
            "");
  EXPECT_EQ(env.metricsAddr, "127.0.0.1:9310");
  EXPECT_EQ(env.backupEvery.count(), 3600);
  EXPECT_EQ(env.backupKeep, 7);
}

TEST(ReadOperatingEnv, EveryBadValueIsNamed) {
  std::map<std::string, std::string> vars = {{"ORVANE_METRICS_ADDR", "9310"},
                                             {"ORVANE_BACKUP_EVERY", "hourly"},
                                             {"ORVANE_BACKUP_KEEP", "0"}};
  OperatingEnv env;
  // All three values are bad, and reading does not stop at the first: each gets its own line with
  // the value, the name and what is wanted.
  std::string out = readOperatingEnv(
      [&](const char* n) { return vars.count(n) ? vars[n].c_str() : nullptr; }, env);
  EXPECT_EQ(
      out,
      "invalid value \"9310\" for ORVANE_METRICS_ADDR: want host:port, for example "
      "127.0.0.1:9310\n"
      "invalid value \"hourly\" for ORVANE_BACKUP_EVERY: want a duration from 1s to 366d, for "
      "example 1h, 30m or 1h30m\n"
      "invalid value \"0\" for ORVANE_BACKUP_KEEP: want a whole number from 1 to 100000\n");
  for (const char* keep : {"-1", "100001", "ten", "4.5", " 4"}) {
    // Replaces the whole map, so the complaint can only be about the keep value.
    vars = {{"ORVANE_BACKUP_KEEP", keep}};
    EXPECT_NE(readOperatingEnv(
                  [&](const char* n) { return vars.count(n) ? vars[n].c_str() : nullptr; }, env),
              "")
        << keep;
  }
}

}  // namespace
}  // namespace orvane
