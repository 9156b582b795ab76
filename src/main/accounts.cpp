// Registration, login, the session lookup behind every game and admin request, and logout.
#include <chrono>
#include <string>
#include <string_view>

#include "main/api.h"
#include "main/client_key.h"
#include "main/endpoints.h"
#include "main/registration_pace.h"
#include "world/text.h"
#include "world/camp.h"
#include "world/json_writer.h"
#include "world/passwords.h"
#include "world/random.h"
#include "world/rules.h"
#include "world/store.h"

namespace orvane {

namespace {

constexpr std::string_view kBadForm =
    "Логин: 3–24 латинских символа, цифры, _ или -. Пароль: 8–96 байт.";
constexpr std::string_view kSignIn = "Войдите в аккаунт";
constexpr std::string_view kTooManyAttempts = "Слишком много попыток. Повторите через минуту.";
constexpr std::string_view kPaused = "Многопользовательская игра приостановлена";
constexpr std::chrono::hours kSessionLife{12};
constexpr size_t kMaxAccounts = 2000;
// How long a login or registration waits in line for a hashing slot when both are busy: about
// three hashings, so that a real login gets a slot however fast a flood sends, and short enough
// that the worker it waits on is soon free again.
constexpr std::chrono::milliseconds kSlotWait{300};

// Checked in place of the stored text of an unknown login, so that a wrong login costs the same
// hashing time as a wrong password.
constexpr std::string_view kPlaceholder =
    "5d1c2f0e8a7b6c4d3e2f1a0b9c8d7e6f:"
    "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";

Response signedIn(const Player& p, const std::string& tok) {
  std::string json;
  JsonWriter w(json);
  w.beginObject();
  w.key("admin");
  w.boolean(p.Admin);
  w.key("login");
  w.string(p.Display);
  w.key("token");
  w.string(tok);
  w.endObject();
  return respond(200, std::move(json));
}

// The bearer token of an Authorization value, or false when it lacks the exact prefix.
bool bearer(std::string_view value, std::string_view& tok) {
  constexpr std::string_view prefix = "Bearer ";
  if (value.size() < prefix.size() || value.substr(0, prefix.size()) != prefix) return false;
  tok = value.substr(prefix.size());
  return true;
}

}  // namespace

Response auth(Server& s, Call& c, const Credentials& in) {
  const Request& req = c.req;
  const std::string typed(trimSpace(in.Login));
  // The password is used exactly as received: spaces at its ends belong to it.
  if (!loginValid(typed) || !validPassword(in.Password)) return reject(400, kBadForm);
  const std::string key = asciiLower(typed);
  const bool registering = req.path == "/api/register";

  bool allowed;
  bool paced = false;
  bool known = false;
  std::string remembered;
  {
    Lock lock(s.mu);
    auto it = s.world.Players.find(key);
    if (it != s.world.Players.end()) {
      known = true;
      remembered = it->second.Password;
    }
    allowed = allow(s.authLimits, limiterKey(ipAddress(req)), 16, std::chrono::seconds(60), s.now());
    // The world-wide pace is asked before the slow hash, and counted when the account is made.
    paced = registering && allowed && !registrationOpen(s, s.now());
  }
  if (!allowed || paced) return reject(429, kTooManyAttempts);

  // Both slots busy: a short wait in line, so that a real login gets through a flood.
  Slots::Hold slot(s.authSlots, kSlotWait);
  if (!slot) return reject(429, "Повторите через секунду");

  // The slow part runs without the lock.
  std::string stored;
  if (registering) {
    stored = passwordHash(in.Password, randBytes(16));
  } else {
    bool match = passwordValid(in.Password, known ? std::string_view(remembered) : kPlaceholder);
    if (!match || !known) return reject(401, "Неверный логин или пароль");
  }

  Lock lock(s.mu);
  auto it = s.world.Players.find(key);
  Player* p = nullptr;
  if (registering) {
    if (it != s.world.Players.end()) return reject(409, "Этот логин уже занят");
    if (!s.world.Multiplayer) return reject(503, kPaused);
    if (s.world.Players.size() >= kMaxAccounts) return reject(503, "Достигнут лимит аккаунтов");
    if (!registrationOpen(s, s.now())) return reject(429, kTooManyAttempts);
    countRegistration(s, s.now());
    Player fresh = newPlayer(s, key, typed, stored, false);
    p = &s.world.Players.insert_or_assign(key, std::move(fresh)).first->second;
    s.nearby.added();
  } else {
    // The password may have been reset while it was being checked.
    if (it == s.world.Players.end() || it->second.Password != remembered) {
      return reject(401, "Войдите повторно");
    }
    p = &it->second;
  }
  if (p->Banned) return reject(403, "Аккаунт заблокирован");

  dropSessions(s, p->Login);
  std::string tok = token();
  s.sessions[tok] = session{p->Login, s.now() + kSessionLife};
  Response ok = signedIn(*p, tok);
  if (!registering) return ok;
  // The account exists once it is on disk. The token is known to no one before the answer, so
  // until then nobody can use the account; if the save fails, nothing of the attempt remains and
  // the login stays free.
  const SaveTicket ticket = persist(s);
  return afterSave(s, ticket, [&s, key, tok, ok = std::move(ok)](const Status& saved) mutable {
    if (saved.ok()) return std::move(ok);
    {
      Lock lock(s.mu);
      s.sessions.erase(tok);
      if (auto gone = s.world.Players.find(key); gone != s.world.Players.end()) {
        s.nearby.forget(gone->second);
        s.world.Players.erase(gone);
      }
      // A later write may already hold the account: the next save must take it out again.
      s.dirty = true;
    }
    return reject(500, "Не удалось сохранить аккаунт");
  });
}

void dropSessions(Server& s, const std::string& login) {
  std::erase_if(s.sessions, [&](const auto& entry) { return entry.second.Login == login; });
}

Player* player(Server& s, const Request& req, bool adminOnly, Response& refusal, bool reading) {
  std::string_view tok;
  if (!bearer(req.header("Authorization"), tok)) {
    refusal = reject(401, kSignIn);
    return nullptr;
  }
  auto sess = s.sessions.find(std::string(tok));
  if (sess == s.sessions.end()) {
    refusal = reject(401, kSignIn);
    return nullptr;
  }
  auto it = s.world.Players.find(sess->second.Login);
  if (it == s.world.Players.end() || s.now() > sess->second.Until) {
    refusal = reject(401, kSignIn);
    return nullptr;
  }
  Player& p = it->second;
  if (p.Banned) {
    refusal = reject(403, "Доступ закрыт");
    return nullptr;
  }
  if (adminOnly) {
    if (!p.Admin) {
      refusal = reject(403, "Доступ закрыт");
      return nullptr;
    }
    // Admin requests are not counted and pass a block or a paused world.
    return &p;
  }
  if (p.Blocked || !s.world.Multiplayer) {
    refusal = reject(423, kPaused);
    return nullptr;
  }
  if (!allow(reading ? s.readLimits : s.gameLimits, p.Login, 220, std::chrono::seconds(60),
             s.now())) {
    refusal = reject(429, "Слишком много запросов");
    return nullptr;
  }
  return &p;
}

Response logout(Server& s, Call& c) {
  std::string_view value = c.req.header("Authorization");
  std::string_view tok = value;
  bearer(value, tok);
  s.sessions.erase(std::string(tok));
  return respond(200, "{\"ok\":true}");
}

}  // namespace orvane
