// Black-box: the real server while its world file cannot be written. The world.json.tmp path is
// taken by a folder, so every save fails (also for root) until the folder is removed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "http_client.h"
#include "server_process.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string postJson(std::string_view path, const json& body, const std::string& token = "") {
  const std::string text = body.dump();
  std::string req = "POST " + std::string(path) + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" +
                    "Content-Type: application/json\r\nContent-Length: " +
                    std::to_string(text.size()) + "\r\n";
  if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
  return req + "\r\n" + text;
}

// The world file as JSON; null while it cannot be read whole.
json worldFile(const fs::path& data) {
  return json::parse(readFile(data / "world.json"), nullptr, false);
}

TEST(SaveFailureProcess, AnActionWhoseSaveFailedIsDoneOnceAndReachesTheDiskWhenItCan) {
  const fs::path folder = makeTempFolder("orvane-save-failure-");
  const fs::path data = folder / "data";
  ServerProcess p({"-addr", kAnyPort, "-data", data.string()}, folder / "err.txt");
  const uint16_t port = p.waitListening();
  ASSERT_NE(port, 0) << p.errText();

  Answer reg = testing::exchange(port, postJson("/api/register", {{"login", "scout"}, {"password", "secret-pass"}}));
  ASSERT_EQ(reg.status, 200) << reg.body;
  const std::string token = json::parse(reg.body)["token"];
  const int64_t wood = worldFile(data)["players"]["scout"]["stock"]["wood"];

  fs::create_directory(data / "world.json.tmp");
  const json offer = {{"kind", "offer"}, {"item", "wood"}, {"amount", 5}, {"other", "stone"}, {"price", 1}};
  Answer made = testing::exchange(port, postJson("/api/action", offer, token));
  EXPECT_EQ(made.status, 202) << made.body;
  EXPECT_EQ(json::parse(made.body)["notice"], "Предложение выставлено.");
  // A client that sends it again anyway is refused, and nothing changes.
  Answer retry = testing::exchange(port, postJson("/api/action", offer, token));
  EXPECT_EQ(retry.status, 503);
  EXPECT_EQ(retry.body, "{\"error\":\"Не удалось сохранить игру, попробуйте позже\"}\n");
  EXPECT_TRUE(p.waitText("save world: open " + (data / "world.json.tmp").string()));

  // Once the disk takes writes again, the maintenance task saves the change, once.
  fs::remove(data / "world.json.tmp");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const json file = worldFile(data);
    if (file.is_object() && !file["offers"].empty()) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the change never reached the disk";
    ASSERT_EQ(p.waitExit(std::chrono::milliseconds(20)), -1) << p.errText();
  }
  const json file = worldFile(data);
  EXPECT_EQ(file["offers"].size(), 1u);
  EXPECT_EQ(file["players"]["scout"]["stock"]["wood"], wood - 5);
  // The file is in place a moment before the writer records the save as good; until then
  // actions are still refused, and a refused one changes nothing, so it may be sent again.
  const std::string pvp = postJson("/api/action", {{"kind", "pvp"}, {"enabled", true}}, token);
  int status = testing::exchange(port, pvp).status;
  while (status == 503 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = testing::exchange(port, pvp).status;
  }
  EXPECT_EQ(status, 200);

  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 0) << p.errText();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace orvane::testing
