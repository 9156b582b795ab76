// A player as registration makes one, at a camp the test chose instead of a random one.
#pragma once

#include <string>

#include "world/camp.h"

namespace orvane::testing {

// The real starting camp (stock, buildings, squad) with its centre at `camp`.
inline Player starterPlayer(const std::string& login, Point camp) {
  return newPlayerAt(camp, login, login, "", false);
}

}  // namespace orvane::testing
