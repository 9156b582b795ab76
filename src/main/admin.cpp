// The admin page's API: the list of accounts and the moderation actions with their log.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actions/actions.h"
#include "main/account_removal.h"
#include "main/api.h"
#include "main/endpoints.h"
#include "world/text.h"
#include "world/player_rules.h"
#include "world/json_writer.h"
#include "world/passwords.h"
#include "world/random.h"
#include "world/rules.h"
#include "world/store.h"
#include "world/tell.h"
#include "world/world_file.h"

namespace orvane {

namespace {

// Log lines kept in the world. recordAudit puts the newest first and cuts the list to this length.
constexpr size_t kAuditLines = 100;
constexpr size_t kMessagesKept = 30;
// Counted in characters, not bytes: 300 Cyrillic letters pass although they take 600 bytes in
// UTF-8.
constexpr size_t kMessageChars = 300;

// What one admin action needs; `target` is null only for "multiplayer".
struct AdminContext {
  Server& s;
  const AdminInput& in;
  Player* target;
  const std::string& newPassword;  // the stored text hashed before the lock ("password" only)
  int64_t now;
};

// Each rule answers as a player's rule does: its notice is the line for the log, and a non-empty
// error refuses the action with nothing changed.
using Apply = Outcome (*)(AdminContext&);

// Lifting a ban does not bring the old sessions back: the player has to log in again. nearby is
// refiled after the flag changes, so that it sees the new value.
Outcome ban(AdminContext& c) REQUIRES(c.s.mu) {
  c.target->Banned = c.in.Enabled;
  c.s.nearby.refile(*c.target);
  // A ban takes effect at once: the account's sessions end with it.
  if (c.in.Enabled) dropSessions(c.s, c.target->Login);
  return {(c.in.Enabled ? "Заблокирован аккаунт " : "Разблокирован аккаунт ") + c.target->Display,
          ""};
}

// Softer than a ban: sessions stay and login still works, but player() answers 423 to the
// account's game requests until the block is lifted.
Outcome block(AdminContext& c) REQUIRES(c.s.mu) {
  c.target->Blocked = c.in.Enabled;
  c.s.nearby.refile(*c.target);
  return {(c.in.Enabled ? "Закрыт сетевой доступ игроку " : "Возвращён сетевой доступ игроку ") +
              c.target->Display,
          ""};
}

// The amount is bounded before it is added to the stock, so a huge number from the request cannot
// overflow the sum. With a ceiling of 9999 and 9990 in stock, 9 more is accepted and 10 is
// refused.
Outcome grant(AdminContext& c) {
  const AdminInput& in = c.in;
  // Only the absolute item ceiling limits a grant, not the camp's store capacity.
  if (!goods().contains(in.Item) || in.Amount < 1 || in.Amount > kItemCeiling ||
      stockOf(c.target->Stock, in.Item) + in.Amount > kItemCeiling) {
    return {"", "Укажите допустимые предмет и количество. Предел склада — 9999."};
  }
  add(c.target->Stock, in.Item, in.Amount);
  return {"Выдано " + std::to_string(in.Amount) + " " + in.Item + " игроку " + c.target->Display,
          ""};
}

Outcome message(AdminContext& c) {
  std::string_view text = trimSpace(c.in.Text);
  size_t chars = characterCount(text);
  if (chars < 1 || chars > kMessageChars) {
    return {"", "Сообщение должно содержать от 1 до 300 символов"};
  }
  auto& box = c.target->Messages;
  box.push_back(Message{std::string(text), c.now});
  // New messages go to the back, so the surplus is cut from the front, oldest first: with 31 in
  // the box, one goes.
  if (box.size() > kMessagesKept) box.erase(box.begin(), box.end() - kMessagesKept);
  return {"Отправлено сообщение игроку " + c.target->Display, ""};
}

// Stores the text that beforeAdminAction already hashed. A login that is checking the old password
// at this moment fails too, because auth() compares the stored text again before it opens a
// session.
Outcome password(AdminContext& c) REQUIRES(c.s.mu) {
  c.target->Password = c.newPassword;
  dropSessions(c.s, c.target->Login);
  return {"Сброшен пароль игрока " + c.target->Display, ""};
}

// Sessions survive a pause. While it lasts, player() answers 423 to game requests and auth()
// refuses new registrations, but logins and admin requests still work, so an administrator can end
// it.
Outcome multiplayer(AdminContext& c) REQUIRES(c.s.mu) {
  c.s.world.Multiplayer = c.in.Enabled;
  return {c.in.Enabled ? "Открыта многопользовательская игра"
                       : "Многопользовательская игра приостановлена",
          ""};
}

// Deletes an account that never played (neverPlayed, account_removal.h), so that an operator
// can take back the places a registration flood took.
Outcome removeAccount(AdminContext& c) REQUIRES(c.s.mu) {
  if (!neverPlayed(c.s, *c.target)) {
    return {"", "Удалить можно только аккаунт, который ещё не играл"};
  }
  // The log line is built first, because the name cannot be read from the account once it is
  // deleted.
  std::string text = "Удалён аккаунт " + c.target->Display;
  deleteAccount(c.s, c.target->Login);
  // Tells adminAction that the account is gone, so it does not touch the dead pointer when it
  // marks the target as changed.
  c.target = nullptr;
  return {text, ""};
}

// Maps the request's kind to its rule. A rule added here runs only with a target that is not an
// administrator, since adminAction lets "multiplayer" alone through without one.
constexpr std::pair<std::string_view, Apply> kKinds[] = {
    {"ban", ban},         {"block", block},       {"grant", grant},
    {"message", message}, {"password", password}, {"multiplayer", multiplayer},
    {"delete", removeAccount},
};

// The key of the account that an administrator typed.
std::string targetKey(std::string_view typed) { return lowerLoginKey(trimSpace(typed)); }

}  // namespace

// Seconds are dropped: 1772719650 gives "05.03.2026 14:07 UTC". The chat mute texts use this form
// as well.
std::string utcStamp(int64_t unix) {
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d.%02d.%04d %02d:%02d UTC", utc.tm_mday, utc.tm_mon + 1,
                utc.tm_year + 1900, utc.tm_hour, utc.tm_min);
  return stamp;
}

void recordAudit(Server& s, int64_t now, const std::string& admin, const std::string& text) {
  auto& audit = s.world.Audit;
  audit.insert(audit.begin(), utcStamp(now) + " · " + admin + " · " + text);
  if (audit.size() > kAuditLines) audit.resize(kAuditLines);
}

Response adminView(Server& s, Call&) {
  const int64_t now = s.unixNow();

  std::vector<const Player*> list;
  list.reserve(s.world.Players.size());
  for (const auto& [key, p] : s.world.Players) list.push_back(&p);
  // Sorts pointers, not accounts, so the page lists logins in a fixed order without copying a
  // player. The pointers hold only while Players is unchanged.
  std::stable_sort(list.begin(), list.end(),
                   [](const Player* a, const Player* b) { return a->Login < b->Login; });

  std::string json;
  JsonWriter w(json);
  w.beginObject();
  w.key("audit");
  w.beginArray();
  for (const auto& line : s.world.Audit) w.string(line);
  w.endArray();
  w.key("multiplayer");
  w.boolean(s.world.Multiplayer);
  w.key("players");
  w.beginArray();
  for (const Player* p : list) {
    w.beginObject();
    w.key("admin");
    w.boolean(p->Admin);
    w.key("banned");
    w.boolean(p->Banned);
    w.key("blocked");
    w.boolean(p->Blocked);
    w.key("level");
    w.integer(p->Level);
    w.key("login");
    w.string(p->Login);
    w.key("name");
    w.string(p->Display);
    w.key("online");
    w.boolean(online(*p, now));
    w.key("stock");
    writeJson(w, p->Stock);
    w.endObject();
  }
  w.endArray();
  w.key("version");
  w.string(kVersion);
  w.endObject();
  return respond(200, std::move(json));
}

// Runs before adminAction and must be called without s.mu, which it takes itself for the access
// check. No value means go on; a response ends the request. Hashing is slow, so it happens here
// after the lock is released, and only for a caller already known to be an administrator.
std::optional<Response> beforeAdminAction(Server& s, Call& c, const AdminInput& in) {
  if (in.Kind != "password") return std::nullopt;
  if (!validPassword(in.Password)) return reject(400, "Пароль должен содержать от 8 до 96 байт");
  {
    Lock lock(s.mu);
    Response refusal;
    if (!player(s, c.req, true, refusal)) return refusal;
  }
  // The slot lives in the call record, so it stays held after this function returns.
  c.slot.emplace(s.authSlots);
  if (!*c.slot) return reject(429, "Повторите через секунду");
  c.hashed = passwordHash(in.Password, randBytes(16));
  return std::nullopt;
}

Response adminAction(Server& s, Call& c, const AdminInput& in) {
  const Player* admin = c.player;
  const std::string& newPassword = c.hashed;

  Player* target = nullptr;
  auto it = s.world.Players.find(targetKey(in.Login));
  // An administrator's account counts as not found, so no action here can ban, reset or delete
  // one, the caller's own included.
  if (it != s.world.Players.end() && !it->second.Admin) target = &it->second;
  if (in.Kind != "multiplayer" && !target) {
    return reject(400, "Выберите существующий аккаунт игрока");
  }

  auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                           [&](const auto& row) { return row.first == in.Kind; });
  if (kind == std::end(kKinds)) return reject(400, "Неизвестное действие");

  AdminContext ctx{s, in, target, newPassword, s.unixNow()};
  // Taken before the rule runs, because the rule may change or delete the target.
  const AdminBefore before = adminBefore(s, target);
  auto [text, error] = kind->second(ctx);
  if (!error.empty()) return reject(400, error);
  tellAdminAction(s, in, ctx.target, before, ctx.now);  // null once deleted

  // Only an action that succeeded is logged. The line is added before persist, so that the save
  // the answer waits for includes both the change and its record.
  recordAudit(s, ctx.now, admin->Display, text);
  if (ctx.target) ctx.target->changed();
  const SaveTicket ticket = persist(s);

  std::string json;
  JsonWriter w(json);
  w.beginObject();
  w.key("message");
  w.string(text);
  w.endObject();
  return afterSave(s, ticket, respond(200, std::move(json)));
}

}  // namespace orvane
