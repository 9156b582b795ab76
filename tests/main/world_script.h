// A game session driven through the real endpoints by a stream of small choices: polls with
// moves, player actions (jobs, building, trade between players, duels, frontier, services),
// admin actions, maintenance ticks and the passing of time. After any step, check() saves
// through the real save writer and compares the bytes written, which reuse every player record
// that was not marked changed, with a fresh full encode of the world. A rule that changes a
// stored field without marking its record shows up as a difference.
//
// Free of test-framework code, so that the save image fuzz target can use it too.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "main/endpoints.h"
#include "main/ticker.h"
#include "world/camp.h"
#include "world/json_writer.h"
#include "world/rules.h"
#include "world/store.h"
#include "world/world_file.h"

namespace orvane::testing {

class WorldScript {
 public:
  static constexpr const char* kLogins[] = {"ann", "bob", "cid"};

  WorldScript() {
    s.world.Seed = 424242;
    s.file = "world.json";
    s.now = [this] { return Time(std::chrono::seconds(clock)); };
    s.steadyNow = [this] { return Steady{} + std::chrono::seconds(clock); };
    s.random = [this](int64_t n) {
      draw = draw * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<int64_t>((draw >> 33) % static_cast<uint64_t>(n));
    };
    s.writeFile = [this](const std::string&, const FileBytes& bytes) {
      written = bytes.joined();
      return Status();
    };
    for (const char* login : kLogins) {
      s.world.Players.insert_or_assign(login, newPlayer(s, login, login, "stored", false));
    }
    s.world.Players.insert_or_assign("boss", newPlayer(s, "boss", "Boss", "stored", true));
    // Two players whose camps touch, so that duels and trades between neighbours happen.
    Player& ann = s.world.Players.at("ann");
    Player& bob = s.world.Players.at("bob");
    bob.pos = {ann.pos.X + 1, ann.pos.Z};
    for (const char* login : kLogins) {
      signIn(login);
      homes[login] = s.world.Players.at(login).pos;
    }
    signIn("boss");
  }

  // Runs one step chosen by `choice`, with `a` and `b` as its parameters.
  void step(uint8_t choice, uint8_t a, uint8_t b) {
    // A ban ends an account's sessions; once it is lifted the player signs in again.
    for (const char* name : kLogins) {
      if (!s.world.Players.at(name).Banned && !hasSession(name)) signIn(name);
    }
    const std::string login = kLogins[a % 3];
    const std::string other = kLogins[(a + 1 + b % 2) % 3];
    switch (choice % 16) {
      case 0:
      case 1: {
        // Steps of half a unit around the player's first place, so that neighbours stay close.
        const Point home = homes.at(login);
        json body = {{"move", (b & 1) != 0}, {"x", home.X + 0.5 * (b % 3) - 0.5},
                     {"z", home.Z + 0.5 * (b / 3 % 3) - 0.5}};
        call(state, "/api/state", body, login);
        break;
      }
      case 2:
        call(action, "/api/action", {{"kind", "job"}, {"index", b % 4}, {"job", jobs[b % 6]}},
             login);
        break;
      case 3: {
        const Player& p = s.world.Players.at(login);
        json body = {{"kind", "build"}, {"item", kinds[b % 7]},
                     {"x", p.Camp.X + (b % 9) - 4.0}, {"z", p.Camp.Z + (b / 9 % 9) - 4.0}};
        call(action, "/api/action", body, login);
        break;
      }
      case 4:
        call(action, "/api/action",
             {{"kind", "offer"}, {"item", items[b % 4]}, {"amount", 1 + b % 3},
              {"other", items[(b + 1) % 4]}, {"price", 1 + b % 2}},
             login);
        break;
      case 5:
      case 6: {
        if (s.world.Offers.empty()) break;
        auto it = std::next(s.world.Offers.begin(), b % s.world.Offers.size());
        call(action, "/api/action", {{"kind", choice % 16 == 5 ? "accept" : "cancel"}, {"id", it->first}},
             choice % 16 == 5 ? login : it->second.Owner);
        break;
      }
      case 7:
        call(action, "/api/action", {{"kind", "pvp"}, {"enabled", (b & 1) != 0}}, login);
        break;
      case 8:
        call(action, "/api/action", {{"kind", "strike"}, {"other", (b & 1) ? "bob" : "ann"}},
             (b & 1) ? "ann" : "bob");
        break;
      case 9:
        call(action, "/api/action", {{"kind", services[b % 8]}}, login);
        break;
      case 10:
        call(action, "/api/action", {{"kind", "ally"}, {"other", other}, {"enabled", (b & 1) != 0}},
             login);
        break;
      case 11:
        admin({{"kind", "grant"}, {"login", login}, {"item", items[b % 4]}, {"amount", 1 + b}});
        break;
      case 12:
        admin({{"kind", "message"}, {"login", login}, {"text", "весть " + std::to_string(b)}});
        break;
      case 13: {
        // Closing play is rare and undone soon, so that the other steps keep reaching the rules.
        const char* kind = b % 3 == 0 ? "ban" : b % 3 == 1 ? "block" : "multiplayer";
        const bool close = b % 16 == 0;
        admin({{"kind", kind}, {"login", login}, {"enabled", kind[0] == 'm' ? !close : close}});
        break;
      }
      case 14:
        maintenanceTick(s, s.now());
        break;
      default:
        clock += b % 12;
        break;
    }
  }

  // Saves through the writer and returns an empty text when the bytes written equal a full
  // encode of the world, else a description of the first difference.
  std::string check() {
    std::string error = save(s).text();
    if (!error.empty()) return "save failed: " + error;
    std::string full;
    if (!encodeWorld(s.world, full)) return "the world cannot be encoded";
    if (written == full) return {};
    size_t at = static_cast<size_t>(
        std::mismatch(written.begin(), written.end(), full.begin(), full.end()).first -
        written.begin());
    size_t from = at < 80 ? 0 : at - 80;
    return "saved bytes differ from a full encode at byte " + std::to_string(at) + ":\n saved: " +
           written.substr(from, 160) + "\n  full: " + full.substr(from, 160);
  }

  Server s;
  int64_t clock = 1'750'000'000;
  std::string written;

 private:
  using json = nlohmann::json;

  static constexpr const char* jobs[] = {"gather", "mine", "forage", "cook", "idle", "patrol"};
  static constexpr const char* kinds[] = {"tent", "fire", "cook", "tower", "store", "barracks", "forge"};
  static constexpr const char* items[] = {"wood", "stone", "food", "coins"};
  static constexpr const char* services[] = {"eat",  "upgrade", "recruit", "rest",
                                             "cook", "smelt",   "alert",   "defend"};

  void signIn(const std::string& login) {
    const std::string tok = "token-" + login + "-" + std::to_string(++signIns);
    s.sessions[tok] = session{login, s.now() + std::chrono::hours(1000)};
    tokens[login] = tok;
  }
  bool hasSession(const std::string& login) const {
    return std::any_of(s.sessions.begin(), s.sessions.end(),
                       [&](const auto& e) { return e.second.Login == login; });
  }

  void call(Endpoint endpoint, const char* path, const json& body, const std::string& login) {
    Request req;
    req.method = "POST";
    req.target = req.path = path;
    req.headers = {{"Authorization", "Bearer " + tokens[login]}};
    req.body = body.dump();
    req.peer = "127.0.0.1:4000";
    finish(orvane::call(s, endpoint, req));
  }
  void admin(const json& body) { call(adminAction, "/api/admin", body, "boss"); }

  uint64_t draw = 1;
  int signIns = 0;
  std::map<std::string, std::string> tokens;
  std::map<std::string, Point> homes;
};

}  // namespace orvane::testing
