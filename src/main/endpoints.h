// Every endpoint of the server: its own logic only. Decoding the body, the world lock, the
// session lookup and the refusal while saves fail are applied before it from its row in the route
// table (routes.h), which also says where it runs: the HTTP layer runs those that may block
// (lock, password hashing, file write) on its worker pool, never on an I/O thread.
#pragma once

#include <optional>
#include <string>

#include "main/api.h"
#include "main/routes.h"
#include "world/server.h"

namespace orvane {

// GET /api/status, with the lock held (status.cpp)
Response status(Server& s, Call& c) REQUIRES(s.mu);
// POST /api/register and POST /api/login, with the credentials decoded and no lock: the
// endpoint takes it around its password hashing itself (accounts.cpp)
Response auth(Server& s, Call& c, const Credentials& in) EXCLUDES(s.mu);
// POST /api/logout, with the lock held (accounts.cpp)
Response logout(Server& s, Call& c) REQUIRES(s.mu);
// POST /api/state, with the lock held and the player looked up (state.cpp)
Response state(Server& s, Call& c, const stateInput& in) REQUIRES(s.mu);
// POST /api/action, with the lock held and the player looked up (action_endpoint.cpp)
Response action(Server& s, Call& c, const Action& in) REQUIRES(s.mu);
// GET /api/rules, without the lock: the rule tables, made once (rules_document.cpp)
Response rules(Server& s, Call& c);
// GET /api/news, with the lock held and the player looked up as a reader (news_endpoint.cpp)
Response news(Server& s, Call& c) REQUIRES(s.mu);
// GET /api/admin and POST /api/admin, with the lock held and the administrator looked up
// (admin.cpp)
Response adminView(Server& s, Call& c) REQUIRES(s.mu);
Response adminAction(Server& s, Call& c, const AdminInput& in) REQUIRES(s.mu);
// Before the lock of POST /api/admin: a new password is checked, then hashed without the lock
// inside a hashing slot, which the call holds until the endpoint has run (admin.cpp).
std::optional<Response> beforeAdminAction(Server& s, Call& c, const AdminInput& in)
    EXCLUDES(s.mu);

// GET /api/players, with the lock held and the player looked up as a reader: every other
// player's name, level, presence, camp and relation to the reader (directory_endpoint.cpp)
Response directory(Server& s, Call& c) REQUIRES(s.mu);
// GET /api/chat?since= and POST /api/chat, with the lock held and the player looked up (as a
// reader for the read); GET /api/admin/chat and POST /api/admin/chat, with the administrator
// looked up (chat_endpoint.cpp)
Response chatRead(Server& s, Call& c) REQUIRES(s.mu);
Response chatPost(Server& s, Call& c, const ChatInput& in) REQUIRES(s.mu);
Response adminChatView(Server& s, Call& c) REQUIRES(s.mu);
Response adminChatAction(Server& s, Call& c, const ChatAdminInput& in) REQUIRES(s.mu);

// The value of query parameter `name` in a request target, percent-decoded; empty when absent
// or undecodable (news_endpoint.cpp).
std::string queryValue(std::string_view target, std::string_view name);

// "DD.MM.YYYY HH:MM UTC" of a Unix second, whatever the process's time zone (admin.cpp).
std::string utcStamp(int64_t unix);
// Puts "<stamp> · <admin> · <text>" first in the admin log, which keeps the newest 100 lines.
// Call with s.mu held; the caller persists. (admin.cpp)
void recordAudit(Server& s, int64_t now, const std::string& admin, const std::string& text)
    REQUIRES(s.mu);

// The session lookup. Call with s.mu held. Returns the player, or null after filling `refusal`
// with the answer (401/403/423/429). adminOnly selects the admin lookup (not counted, ignores
// block and pause); `reading` counts a game lookup in the read allowance (readLimits) instead of
// the game's, with the same limit.
Player* player(Server& s, const Request& req, bool adminOnly, Response& refusal,
               bool reading = false) REQUIRES(s.mu);

// Ends every session of the account (one account holds at most one). Call with s.mu held.
// (accounts.cpp)
void dropSessions(Server& s, const std::string& login) REQUIRES(s.mu);

// The state snapshot answer (status 200) for `viewer` with the given notice. Call with s.mu held.
Response sendState(Server& s, const Player& viewer, std::string_view notice) REQUIRES(s.mu);

}  // namespace orvane

namespace orvane {

// The create-admin road: creates or resets the administrator `value` with `password`
// (ORVANE_ADMIN_PASSWORD, null when unset), saves, and logs the outcome. Returns the exit status
// (0 or 1). Runs before any other thread exists; takes the lock for the change all the same, so
// that the checks hold everywhere. (provision.cpp)
int provisionAdmin(Server& s, const std::string& value, bool lan, const char* password)
    EXCLUDES(s.mu);

}  // namespace orvane
