// Founding a camp and making and resetting its pieces. These hold the game's starting values.
#include "world/camp.h"

#include <algorithm>
#include <cmath>

#include "world/player_rules.h"
#include "world/rules.h"

namespace orvane {

namespace {

constexpr int kCampTries = 80;
constexpr double kCampSpacing = 28;  // least distance between two camps

bool farFromCamps(const World& world, Point site) {
  return std::none_of(world.Players.begin(), world.Players.end(), [&](const auto& entry) {
    return distance(entry.second.Camp, site) < kCampSpacing;
  });
}

}  // namespace

Point campPoint(Server& server) {
  Point site;
  for (int i = 0; i < kCampTries; ++i) {
    // x is drawn before z; a draw of 0..2451 keeps the camp 24.5 units inside every edge.
    site.X = static_cast<double>(server.random(2452)) + 24 + 0.5;
    site.Z = static_cast<double>(server.random(2452)) + 24 + 0.5;
    if (campGround(server.world.Seed, site.X, site.Z) && farFromCamps(server.world, site)) break;
  }
  return site;
}

Player newPlayer(Server& server, const std::string& login, const std::string& display,
                 const std::string& passwordHash, bool admin) {
  return newPlayerAt(campPoint(server), login, display, passwordHash, admin);
}

Player newPlayerAt(Point c, const std::string& login, const std::string& display,
                   const std::string& passwordHash, bool admin) {
  Player p;
  p.Login = login;
  p.Display = display;
  p.Password = passwordHash;
  p.Admin = admin;
  p.HP = 100;
  p.Level = 1;
  p.pos = c;
  p.Camp = c;
  p.Stock = {{"wood", 24}, {"stone", 15}, {"food", 12}, {"coins", 6}};
  p.Buildings.push_back({"fire", {c.X + 2, c.Z}});
  p.Units.push_back(makeUnit(0, "worker", c.X, c.Z));
  p.Units.push_back(makeUnit(1, "worker", c.X, c.Z));
  return p;
}

Unit makeUnit(int index, const std::string& role, double campX, double campZ) {
  Unit u;
  const auto& names = unitNames();
  // Every caller keeps the squad below the number of names; an empty name beats reading past it.
  if (index >= 0 && static_cast<size_t>(index) < names.size()) {
    u.Name = names[static_cast<size_t>(index)];
  }
  u.Role = role;
  u.Job = role == "guard" ? "patrol" : role == "soldier" ? "escort" : "idle";
  u.Task = "rest";
  u.HP = 100;
  u.pos = unitHome(index, campX, campZ);
  return u;
}

Point unitHome(int index, double campX, double campZ) {
  double angle = index * 2.399;
  double radius = 1.25 + (index % 3) * 0.41;
  return {campX + std::cos(angle) * radius, campZ + std::sin(angle) * radius};
}

void respawn(Player& p, Time now) {
  p.pos = p.Camp;
  p.Cave = {};
  p.HP = 100;
  p.Stock.insert_or_assign("coins", std::max<int64_t>(stockOf(p.Stock, "coins") - 3, 0));
  p.moveCredit = 0;
  p.lastMove = now;
}

}  // namespace orvane
