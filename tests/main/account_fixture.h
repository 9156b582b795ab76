// A server for the account and admin endpoints: world file in a fresh temporary folder, a
// hand-held clock, and helpers that build requests the way the HTTP layer would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "main/api.h"
#include "main/endpoints.h"
#include "world/passwords.h"
#include "../test_files.h"
#include "world/random.h"
#include "world/server.h"

namespace orvane::testing {

inline constexpr int64_t kStart = 1'772'719'650;  // 05.03.2026 14:07:30 UTC

class AccountFixture : public ::testing::Test {
 protected:
  AccountFixture() {
    dir_ = makeTempFolder("orvane-accounts-").string();
    s.file = (std::filesystem::path(dir_) / "world.json").string();
    s.world.Seed = 4242;
    s.now = [this] { return clock; };
  }
  ~AccountFixture() override { std::filesystem::remove_all(dir_); }

  void advance(std::chrono::seconds d) { clock += d; }

  static Request post(std::string path, std::string body, std::string peer = "10.1.2.3:40000") {
    Request r;
    r.method = "POST";
    r.target = path;
    r.path = std::move(path);
    r.body = std::move(body);
    r.peer = std::move(peer);
    return r;
  }
  static Request withToken(Request r, const std::string& authorization) {
    r.headers.emplace_back("Authorization", authorization);
    return r;
  }
  static std::string credentials(std::string_view login, std::string_view password) {
    return nlohmann::json{{"login", login}, {"password", password}}.dump();
  }
  Response registerAs(std::string_view login, std::string_view password,
                      std::string peer = "10.1.2.3:40000") {
    return finish(call(s, auth, post("/api/register", credentials(login, password), std::move(peer))));
  }
  Response loginAs(std::string_view login, std::string_view password,
                   std::string peer = "10.1.2.3:40000") {
    return finish(call(s, auth, post("/api/login", credentials(login, password), std::move(peer))));
  }

  // A stored account without the cost of newPlayer; the password hash is made once per text.
  Player& addAccount(const std::string& login, const std::string& stored, bool admin = false) {
    Player p;
    p.Login = login;
    p.Display = login;
    p.Password = stored;
    p.Admin = admin;
    p.Level = 1;
    return s.world.Players.insert_or_assign(login, std::move(p)).first->second;
  }
  // A session opened directly, as a login would.
  std::string openSession(const std::string& login) {
    std::string tok = token();
    s.sessions[tok] = session{login, clock + std::chrono::hours(12)};
    return tok;
  }

  // The status and the `error` text of an answer (empty for a success).
  static std::pair<int, std::string> outcome(const Response& r) {
    auto j = nlohmann::json::parse(r.body);
    return {r.status, j.contains("error") ? j["error"].get<std::string>() : ""};
  }

  Time clock = WallClock::from_time_t(kStart);
  Server s;

 private:
  std::string dir_;
};

}  // namespace orvane::testing
