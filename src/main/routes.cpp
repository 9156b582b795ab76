#include "main/routes.h"

#include <iterator>
#include <stdexcept>

#include "main/endpoints.h"
#include "main/static_files.h"

namespace orvane {

namespace {

Response adminPage(Server&, Call& c) {
  return serveFile(c.req, c.folders.site, "/admin.html", false);
}
Response rootPage(Server&, Call& c) {
  return serveFile(c.req, c.folders.site, "/index.html", false);
}
Response asset(Server&, Call& c) {
  return serveFile(c.req, c.folders.site, cleanSlashPath(c.req.path), true);
}

// The file named by the route's last segment, as an attachment without the write deadline.
Response download(Server&, Call& c) {
  std::string name(c.route.pattern.substr(c.route.pattern.rfind('/') + 1));
  Response r;
  r.set("Content-Disposition", "attachment; filename=\"" + name + "\"");
  Response file = serveFile(c.req, c.folders.downloads, "/" + name, false);
  for (auto& [k, v] : file.headers) r.set(k, v);
  file.headers = std::move(r.headers);
  file.noWriteDeadline = true;
  return file;
}

using enum Registered;
using enum Runs;
constexpr Session kNobody = Session::None, kPlayer = Session::Player, kAdmin = Session::Admin,
                  kReader = Session::Reader;
constexpr bool kLocked = true, kUnlocked = false;
constexpr bool kRefuse = true, kServe = false;

// clang-format off
constexpr Route kRoutes[] = {
    // method  pattern                              registered  input                before             lock       session  saves fail runs            endpoint
    {"GET",  "/api/status",                       Always,     noBody,              nullptr,           kLocked,   kNobody, kServe,    IoWhenLockFree, status},
    {"POST", "/api/login",                        Always,     bodyAs<Credentials>, nullptr,           kUnlocked, kNobody, kServe,    Pool,           auth},
    {"POST", "/api/register",                     Always,     bodyAs<Credentials>, nullptr,           kUnlocked, kNobody, kServe,    Pool,           auth},
    {"POST", "/api/logout",                       Always,     noBody,              nullptr,           kLocked,   kNobody, kServe,    Pool,           logout},
    {"POST", "/api/state",                        Always,     bodyAs<stateInput>,  nullptr,           kLocked,   kPlayer, kServe,    Pool,           state},
    {"POST", "/api/action",                       Always,     bodyAs<Action>,      nullptr,           kLocked,   kPlayer, kRefuse,   Pool,           action},
    {"GET",  "/api/rules",                        Always,     noBody,              nullptr,           kUnlocked, kNobody, kServe,    IoThread,       rules},
    {"GET",  "/api/news",                         Always,     noBody,              nullptr,           kLocked,   kReader, kServe,    IoWhenLockFree, news},
    {"GET",  "/api/players",                      Always,     noBody,              nullptr,           kLocked,   kReader, kServe,    Pool,           directory},
    {"GET",  "/api/chat",                         Always,     noBody,              nullptr,           kLocked,   kReader, kServe,    IoWhenLockFree, chatRead},
    {"POST", "/api/chat",                         Always,     bodyAs<ChatInput>,   nullptr,           kLocked,   kPlayer, kServe,    Pool,           chatPost},
    {"GET",  "/api/admin",                        OutsideLan, noBody,              nullptr,           kLocked,   kAdmin,  kServe,    Pool,           adminView},
    {"POST", "/api/admin",                        OutsideLan, bodyAs<AdminInput>,  beforeAdminAction, kLocked,   kAdmin,  kRefuse,   Pool,           adminAction},
    {"GET",  "/api/admin/chat",                   OutsideLan, noBody,              nullptr,           kLocked,   kAdmin,  kServe,    Pool,           adminChatView},
    {"POST", "/api/admin/chat",                   OutsideLan, bodyAs<ChatAdminInput>, nullptr,        kLocked,   kAdmin,  kRefuse,   Pool,           adminChatAction},
    {"GET",  "/admin",                            WithSite,   noBody,              nullptr,           kUnlocked, kNobody, kServe,    IoThread,       adminPage},
    {"GET",  "/downloads/The-Orvane-Windows.zip", WithSite,   noBody,              nullptr,           kUnlocked, kNobody, kServe,    IoThread,       download},
    {"GET",  "/downloads/The-Orvane-Android.apk", WithSite,   noBody,              nullptr,           kUnlocked, kNobody, kServe,    IoThread,       download},
    {"GET",  "/downloads/SHA256SUMS.txt",         WithSite,   noBody,              nullptr,           kUnlocked, kNobody, kServe,    IoThread,       download},
    {"GET",  "/assets/",                          WithSite,   noBody,              nullptr,           kUnlocked, kNobody, kServe,    IoThread,       asset},
    {"GET",  "/{$}",                              WithSite,   noBody,              nullptr,           kUnlocked, kNobody, kServe,    IoThread,       rootPage},
};
// clang-format on

// The part of a locked row's prologue that needs the lock: the session lookup and the refusal
// while saves fail, then the endpoint.
Response answerLocked(Server& s, const Route& row, Call& c) REQUIRES(s.mu) {
  if (row.session != Session::None) {
    Response refusal;
    c.player =
        player(s, c.req, row.session == Session::Admin, refusal, row.session == Session::Reader);
    if (!c.player) return refusal;
  }
  // While saves fail, a change could not be kept: refuse it before anything changes.
  if (row.refusesWhileSavesFail && s.saveFailed.load()) return saveRefusal();
  return row.endpoint(s, c);
}

}  // namespace

std::span<const Route> routeTable() { return kRoutes; }

std::optional<Response> answerRoute(Server& s, const Route& row, const Request& req,
                                    const Folders& folders, bool mayWait) {
  if (row.runs == Runs::Pool && !mayWait) return std::nullopt;
  Call c{req, row, folders};
  Response refusal;
  if (!row.input(c, refusal)) return refusal;
  if (row.before) {
    if (std::optional<Response> answer = row.before(s, c)) return answer;
  }
  if (!row.locked) return row.endpoint(s, c);
  if (mayWait) {
    Lock lock(s.mu);
    return answerLocked(s, row, c);
  }
  if (!s.mu.try_lock()) return std::nullopt;
  Lock lock(s.mu, std::adopt_lock);
  return answerLocked(s, row, c);
}

Response call(Server& s, Endpoint endpoint, const Request& req, const Folders& folders) {
  for (const Route& row : kRoutes) {
    if (row.endpoint == endpoint) return *answerRoute(s, row, req, folders, true);
  }
  throw std::invalid_argument("no route runs this endpoint");
}

}  // namespace orvane
