/*
 * Runs provisionAdmin against an in-memory server whose writeFile is replaced by a counting stub,
 * so no case touches the disk. Each test calls run(), which returns the exit status together with
 * the text logged to stderr, and then looks at the world and at the write counter. The refused,
 * created, reset and failed-save outcomes are told apart by the status, the end of the log, the
 * count of writes and the player's record.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "account_fixture.h"
#include "main/endpoints.h"
#include "world/passwords.h"
#include "../injected_write.h"

namespace orvane::testing {
namespace {

using ::testing::EndsWith;

class ProvisionTest : public AccountFixture {
 protected:
  ProvisionTest() {
    // The count goes up before the result is chosen, so a save that is made to fail is counted as
    // well. failWith is read at call time, so a test may set it after construction.
    s.writeFile = [this](const std::string&, const FileBytes&) -> Status {
      ++writes;
      return testing::injectedWrite(failWith);
    };
  }
  // Runs the road and returns (exit status, logged line).
  std::pair<int, std::string> run(const std::string& value, const char* password,
                                  bool lan = false) {
    ::testing::internal::CaptureStderr();
    // The captured text has to be fetched after the call; fetching also ends the capture, which
    // lets the table loop start a new one for each row.
    int code = provisionAdmin(s, value, lan, password);
    return {code, ::testing::internal::GetCapturedStderr()};
  }

  int writes = 0;
  std::string failWith;
};

constexpr const char* kBadInput = "use a valid login and set ORVANE_ADMIN_PASSWORD (8–96 bytes)\n";

TEST_F(ProvisionTest, RefusedRunsWriteNothing) {
  addAccount("scout", "old");
  // One byte over the 96 the message allows; the seven-byte row tests the other end.
  const std::string tooLong(97, 'p');
  struct {
    const char* label;
    std::string value;
    const char* password;
    bool lan;
    std::string line;
  } cases[] = {
      {"LAN mode", "Alice", "12345678", true, "admin provisioning is disabled in LAN mode\n"},
      {"LAN mode without a password", "Alice", nullptr, true,
       "admin provisioning is disabled in LAN mode\n"},
      {"no password", "Alice", nullptr, false, kBadInput},
      {"7-byte password", "Alice", "1234567", false, kBadInput},
      {"97-byte password", "Alice", tooLong.c_str(), false, kBadInput},
      {"leading blank is not trimmed", " Alice", "12345678", false, kBadInput},
      {"two characters", "Al", "12345678", false, kBadInput},
      {"existing player", "Scout", "12345678", false, "login is already registered as a player\n"},
  };
  for (const auto& c : cases) {
    auto [code, log] = run(c.value, c.password, c.lan);
    EXPECT_EQ(code, 1) << c.label;
    EXPECT_THAT(log, EndsWith(c.line)) << c.label;
  }
  // The counter runs across all rows, so one check after the loop covers every refusal. The one
  // player left is the scout added at the top.
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(s.world.Players.size(), 1u);
  EXPECT_EQ(s.world.Players.at("scout").Password, "old");
}

TEST_F(ProvisionTest, CreatesAnAdministratorWithACamp) {
  // 48 two-byte letters make 96 bytes: still a valid password.
  std::string password;
  for (int i = 0; i < 48; ++i) password += "ф";
  auto [code, log] = run("Alice", password.c_str());
  EXPECT_EQ(code, 0);
  EXPECT_THAT(log, EndsWith("Administrator ready: alice\n"));
  EXPECT_EQ(log.find(password), std::string::npos) << "the password is never logged";
  EXPECT_EQ(writes, 1);
  ASSERT_TRUE(s.world.Players.contains("alice"));
  const Player& p = s.world.Players.at("alice");
  EXPECT_EQ(p.Login, "alice");
  EXPECT_EQ(p.Display, "Alice");
  EXPECT_TRUE(p.Admin);
  EXPECT_EQ(p.Units.size(), 2u);
  EXPECT_EQ(p.Stock.at("wood"), 24);
  EXPECT_TRUE(passwordValid(password, p.Password));
}

TEST_F(ProvisionTest, ResetOfAnAdministratorChangesOnlyThePassword) {
  Player& boss = addAccount("boss", "old", true);
  boss.Display = "Boss";
  boss.Blocked = true;
  boss.Stock["iron"] = 7;
  // The reset has to work with multiplayer switched off too.
  s.world.Multiplayer = false;
  auto [code, log] = run("BOSS", "12345678");
  EXPECT_EQ(code, 0);
  EXPECT_THAT(log, EndsWith("Administrator ready: boss\n"));
  // "BOSS" was given, yet the record is found under "boss": the login is matched in lower case and
  // no second player is needed.
  const Player& p = s.world.Players.at("boss");
  EXPECT_EQ(p.Display, "Boss");
  EXPECT_TRUE(p.Blocked);
  EXPECT_EQ(p.Stock.at("iron"), 7);
  EXPECT_TRUE(passwordValid("12345678", p.Password));
  EXPECT_EQ(writes, 1);
}

TEST_F(ProvisionTest, FailedSaveIsFatalWithItsText) {
  failWith = "open world.json.tmp: read-only file system";
  auto [code, log] = run("Alice", "12345678");
  EXPECT_EQ(code, 1);
  EXPECT_THAT(log, EndsWith(failWith + "\n"));
  EXPECT_EQ(log.find("Administrator ready"), std::string::npos);
}

}  // namespace
}  // namespace orvane::testing
