// Every endpoint of the server: plain synchronous functions of the Server, each taking the
// request record and giving the answer. Each takes the server lock itself where it needs it and
// may block (lock, password hashing, file write): the HTTP layer runs them on its worker pool,
// never on an I/O thread.
#pragma once

#include <string>

#include "main/api.h"
#include "world/server.h"

namespace orvane {

// GET /api/status (status.cpp)
Response status(Server& s, const Request& req) EXCLUDES(s.mu);
// POST /api/register and POST /api/login (accounts.cpp)
Response auth(Server& s, const Request& req) EXCLUDES(s.mu);
// POST /api/logout (accounts.cpp)
Response logout(Server& s, const Request& req) EXCLUDES(s.mu);
// POST /api/state (state.cpp)
Response state(Server& s, const Request& req) EXCLUDES(s.mu);
// POST /api/action (action_endpoint.cpp)
Response action(Server& s, const Request& req) EXCLUDES(s.mu);
// GET /api/admin and POST /api/admin (admin.cpp)
Response adminView(Server& s, const Request& req) EXCLUDES(s.mu);
Response adminAction(Server& s, const Request& req) EXCLUDES(s.mu);

// The session lookup. Call with s.mu held. Returns the player, or null after filling `refusal`
// with the answer (401/403/423/429). adminOnly selects the admin lookup (not counted, ignores
// block and pause).
Player* player(Server& s, const Request& req, bool adminOnly, Response& refusal) REQUIRES(s.mu);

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
