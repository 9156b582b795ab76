// The create-admin road: administrators are never registered over HTTP, only made here.
#include <string>

#include "main/endpoints.h"
#include "world/text.h"
#include "world/camp.h"
#include "world/log.h"
#include "world/passwords.h"
#include "world/random.h"
#include "world/rules.h"
#include "world/store.h"

namespace orvane {

int provisionAdmin(Server& s, const std::string& value, bool lan, const char* password) {
  if (lan) {
    logLine("admin provisioning is disabled in LAN mode");
    return 1;
  }
  const std::string pass = password ? password : "";
  // The value is taken as typed: a login with blanks around it is refused, not trimmed.
  if (!loginValid(value) || !validPassword(pass)) {
    logLine("use a valid login and set ORVANE_ADMIN_PASSWORD (8–96 bytes)");
    return 1;
  }
  const std::string login = asciiLower(value);

  {
    Lock lock(s.mu);
    // Every check comes before any change, so a refused run leaves the world and its file as
    // they were.
    auto it = s.world.Players.find(login);
    if (it != s.world.Players.end() && !it->second.Admin) {
      logLine("login is already registered as a player");
      return 1;
    }
    // Nothing else runs yet, so hashing under the lock holds nobody up.
    std::string stored = passwordHash(pass, randBytes(16));
    if (it != s.world.Players.end()) {
      it->second.Password = std::move(stored);
      it->second.changed();
    } else {
      s.world.Players.insert_or_assign(login, newPlayer(s, login, value, stored, true));
      s.nearby.added();
    }
  }
  if (Status error = save(s); !error.ok()) {
    logLine(error.text());
    return 1;
  }
  logLine("Administrator ready: " + login);
  return 0;
}

}  // namespace orvane
