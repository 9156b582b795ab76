// The create-admin road of the real binary, then a login of that administrator over HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "server_process.h"

namespace {

namespace fs = std::filesystem;
using orvane::testing::readFile;
using orvane::testing::ServerProcess;

TEST(CreateAdminProcess, ProvisionedAdministratorLogsInOverHttp) {
  const fs::path dir = orvane::testing::makeTempFolder("orvane-provision-");
  ASSERT_FALSE(dir.empty());
  const std::string data = (dir / "data").string();
  const fs::path err = dir / "stderr.txt";

  // In LAN mode the road is refused and nothing is written.
  ServerProcess lan({"-data", data, "-lan", "-create-admin", "Alice"}, err,
                    {"ORVANE_ADMIN_PASSWORD=admin-pass-1"});
  // Waiting for the end matters for more than the status: the next process uses the same data
  // folder and the same stderr file.
  EXPECT_EQ(lan.waitExit(), 1);
  EXPECT_THAT(readFile(err), ::testing::HasSubstr("admin provisioning is disabled in LAN mode\n"));
  EXPECT_FALSE(fs::exists(fs::path(data) / "world.json"));

  ServerProcess make({"-data", data, "-create-admin", "Alice"}, err,
                     {"ORVANE_ADMIN_PASSWORD=admin-pass-1"});
  EXPECT_EQ(make.waitExit(), 0);
  const std::string log = readFile(err);
  EXPECT_THAT(log, ::testing::HasSubstr("Administrator ready: alice\n"));
  // The password comes in through the environment and must not show up in the log.
  EXPECT_EQ(log.find("admin-pass-1"), std::string::npos);
  ASSERT_TRUE(fs::exists(fs::path(data) / "world.json"));

  // Empty folders are named explicitly, so the start does not depend on what lies in the current
  // directory.
  fs::create_directories(dir / "site");
  fs::create_directories(dir / "downloads");
  ServerProcess server({"-data", data, "-addr", orvane::testing::kAnyPort, "-site",
                        (dir / "site").string(), "-downloads", (dir / "downloads").string()},
                       dir / "server.txt");
  const uint16_t port = server.waitListening();
  ASSERT_NE(port, 0) << server.errText();

  // The name was given as "Alice", is logged as "alice" and is typed here as "ALICE". The login
  // must succeed whatever the case, and the answer must show the spelling used at creation.
  const std::string body = R"({"login":"ALICE","password":"admin-pass-1"})";
  const orvane::testing::Answer answer = orvane::testing::exchange(
      port,
      "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nConnection: close\r\n"
      "Content-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body);
  // The answer is already complete, so the server can be stopped before the checks.
  EXPECT_EQ(server.stop(), 0);

  EXPECT_EQ(answer.status, 200) << answer.statusLine;
  // regex_match must cover the whole body, so an extra field or a missing final newline fails. The
  // token is 48 lowercase hexadecimal digits, which is 24 bytes.
  EXPECT_TRUE(std::regex_match(
      answer.body, std::regex(R"(\{"admin":true,"login":"Alice","token":"[0-9a-f]{48}"\}\n)")))
      << answer.body;
  fs::remove_all(dir);
}

}  // namespace
