// A large world for load runs: `accounts` players with grown camps (20 buildings, 8 units, a few
// messages, a full store, allies), written as world.json before the server starts. The players
// named <prefix>0 ... <prefix>(players-1) are the ones the load generator signs in as; every
// account has `password`.
#pragma once

#include <cstdio>
#include <string>

#include "world/camp.h"
#include "world/passwords.h"
#include "world/random.h"
#include "world/rules.h"
#include "world/store.h"
#include "world/world_file.h"

namespace loadbench {

inline std::string fillWorld(const std::string& file, int accounts, int players,
                             const std::string& prefix, const std::string& password) {
  using namespace orvane;
  Server s;
  s.world.Seed = 20261215;
  const std::string stored = passwordHash(password, randBytes(16));
  static const char* kinds[] = {"tent", "fire", "cook", "tower", "store", "barracks", "forge"};
  static const char* names[] = {"Ждан", "Мира", "Олег", "Вера", "Гордей", "Лада"};
  for (int i = 0; i < accounts; ++i) {
    const std::string login = i < players ? prefix + std::to_string(i) : "filler" + std::to_string(i);
    Player p = newPlayer(s, login, login, stored, false);
    p.Level = 1 + i % 5;
    p.LastSeen = 1'700'000'000 + i;
    for (const auto& item : goods()) p.Stock[item] = 100 + (i * 7) % 900;
    p.Buildings.clear();
    for (int b = 0; b < 20; ++b) {
      p.Buildings.push_back({kinds[b % 7], {p.Camp.X + (b % 7) * 1.75 - 5, p.Camp.Z + (b / 7) * 1.75 - 3}});
    }
    p.Units.resize(8, p.Units.front());
    for (size_t u = 0; u < p.Units.size(); ++u) {
      Unit& unit = p.Units[u];
      unit.Name = names[u % 6];
      unit.Role = u < 6 ? "worker" : "guard";
      unit.Job = u < 6 ? "gather" : "patrol";
      unit.Task = "rest";
      unit.pos = {p.Camp.X + 0.37 * double(u), p.Camp.Z - 0.21 * double(u)};
    }
    for (int m = 0; m < 5; ++m) {
      p.Messages.push_back({"Сообщение администратора номер " + std::to_string(m), 1'700'000'000 + m});
    }
    for (int r = 1; r <= 3; ++r) p.Relations["filler" + std::to_string((i + r * 97) % accounts)] = "invite";
    s.world.Players.insert_or_assign(login, std::move(p));
  }
  for (int i = 0; i < 5000; ++i) s.world.Felled[std::to_string(i) + ":" + std::to_string(i * 3 % 500)] = true;
  std::string bytes;
  if (!encodeWorld(s.world, bytes)) return "the filled world cannot be encoded";
  std::printf("filled world: %d accounts, %.2f MB\n", accounts, static_cast<double>(bytes.size()) / 1e6);
  return atomicWrite(file, bytes).text();
}

}  // namespace loadbench
