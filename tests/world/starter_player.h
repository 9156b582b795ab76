// A player as registration makes one, at a camp the test chose instead of a random one.
#pragma once

#include <string>

#include "world/camp.h"

namespace orvane::testing {

// Camp centre `camp`, the starting stock, a fire 2 to the east and two idle workers.
inline Player starterPlayer(const std::string& login, Point camp) {
  Player p;
  p.Login = login;
  p.Display = login;
  p.HP = 100;
  p.Level = 1;
  p.pos = camp;
  p.Camp = camp;
  p.Stock = {{"wood", 24}, {"stone", 15}, {"food", 12}, {"coins", 6}};
  p.Buildings.push_back({"fire", {camp.X + 2, camp.Z}});
  p.Units.push_back(makeUnit(0, "worker", camp.X, camp.Z));
  p.Units.push_back(makeUnit(1, "worker", camp.X, camp.Z));
  return p;
}

}  // namespace orvane::testing
