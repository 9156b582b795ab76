#include "main/routes.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <variant>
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
    // method  pattern                              registered  before             lock       session  saves fail runs            endpoint
    {"GET",  "/api/status",                       Always,     nullptr,           kLocked,   kNobody, kServe,    IoWhenLockFree, status},
    {"POST", "/api/login",                        Always,     nullptr,           kUnlocked, kNobody, kServe,    Pool,           auth},
    {"POST", "/api/register",                     Always,     nullptr,           kUnlocked, kNobody, kServe,    Pool,           auth},
    {"POST", "/api/logout",                       Always,     nullptr,           kLocked,   kNobody, kServe,    Pool,           logout},
    {"POST", "/api/state",                        Always,     nullptr,           kLocked,   kPlayer, kServe,    Pool,           state},
    {"POST", "/api/action",                       Always,     nullptr,           kLocked,   kPlayer, kRefuse,   Pool,           action},
    {"GET",  "/api/rules",                        Always,     nullptr,           kUnlocked, kNobody, kServe,    IoThread,       rules},
    {"GET",  "/api/news",                         Always,     nullptr,           kLocked,   kReader, kServe,    IoWhenLockFree, news},
    {"GET",  "/api/players",                      Always,     nullptr,           kLocked,   kReader, kServe,    Pool,           directory},
    {"GET",  "/api/chat",                         Always,     nullptr,           kLocked,   kReader, kServe,    IoWhenLockFree, chatRead},
    {"POST", "/api/chat",                         Always,     nullptr,           kLocked,   kPlayer, kServe,    Pool,           chatPost},
    {"GET",  "/api/admin",                        OutsideLan, nullptr,           kLocked,   kAdmin,  kServe,    Pool,           adminView},
    {"POST", "/api/admin",                        OutsideLan, beforeAdminAction, kLocked,   kAdmin,  kRefuse,   Pool,           adminAction},
    {"GET",  "/api/admin/chat",                   OutsideLan, nullptr,           kLocked,   kAdmin,  kServe,    Pool,           adminChatView},
    {"POST", "/api/admin/chat",                   OutsideLan, nullptr,           kLocked,   kAdmin,  kRefuse,   Pool,           adminChatAction},
    {"GET",  "/admin",                            WithSite,   nullptr,           kUnlocked, kNobody, kServe,    IoThread,       adminPage},
    {"GET",  "/downloads/The-Orvane-Windows.zip", WithSite,   nullptr,           kUnlocked, kNobody, kServe,    IoThread,       download},
    {"GET",  "/downloads/The-Orvane-Android.apk", WithSite,   nullptr,           kUnlocked, kNobody, kServe,    IoThread,       download},
    {"GET",  "/downloads/SHA256SUMS.txt",         WithSite,   nullptr,           kUnlocked, kNobody, kServe,    IoThread,       download},
    {"GET",  "/assets/",                          WithSite,   nullptr,           kUnlocked, kNobody, kServe,    IoThread,       asset},
    {"GET",  "/{$}",                              WithSite,   nullptr,           kUnlocked, kNobody, kServe,    IoThread,       rootPage},
};
// clang-format on

// Every step before the lock takes its endpoint's record; the prologue relies on it.
static_assert(std::ranges::all_of(kRoutes, &Route::beforeMatchesEndpoint));

// The part of a locked row's prologue that needs the lock: the session lookup and the refusal
// while saves fail, then the endpoint (`run`).
template <class Run>
Response answerLocked(Server& s, const Route& row, Call& c, Run&& run) REQUIRES(s.mu) {
  if (row.session != Session::None) {
    Response refusal;
    c.player =
        player(s, c.req, row.session == Session::Admin, refusal, row.session == Session::Reader);
    if (!c.player) return refusal;
  }
  // While saves fail, a change could not be kept: refuse it before anything changes.
  if (row.refusesWhileSavesFail && s.saveFailed.load()) return saveRefusal();
  return run();
}

// The prologue for a row whose endpoint takes `Body` (a record, or nothing): the body decoded
// first, before any lock, then the step before the lock, then the endpoint.
template <class... Body>
std::optional<Response> answerWith(Server& s, const Route& row, Call& c, bool mayWait,
                                   EndpointOf<Body...> endpoint) {
  std::tuple<Body...> body{};
  if constexpr (sizeof...(Body) > 0) {
    Response refusal;
    if (!decode(c.req, std::get<0>(body), refusal)) return refusal;
  }
  // Calls the step before the lock or the endpoint with the decoded record, if any.
  auto with = [&](auto fn) {
    return std::apply([&](const Body&... b) { return fn(s, c, b...); }, body);
  };
  if (const auto* before = std::get_if<BeforeOf<Body...>>(&row.before)) {
    if (std::optional<Response> answer = with(*before)) return answer;
  }
  auto run = [&] { return with(endpoint); };
  if (!row.locked) return run();
  if (mayWait) {
    Lock lock(s.mu);
    return answerLocked(s, row, c, run);
  }
  if (!s.mu.try_lock()) return std::nullopt;
  Lock lock(s.mu, std::adopt_lock);
  return answerLocked(s, row, c, run);
}

}  // namespace

std::span<const Route> routeTable() { return kRoutes; }

std::optional<Response> answerRoute(Server& s, const Route& row, const Request& req,
                                    const Folders& folders, bool mayWait) {
  if (row.runs == Runs::Pool && !mayWait) return std::nullopt;
  Call c{req, row, folders};
  return std::visit([&](auto endpoint) { return answerWith(s, row, c, mayWait, endpoint); },
                    row.endpoint);
}

Response call(Server& s, Endpoint endpoint, const Request& req, const Folders& folders) {
  for (const Route& row : kRoutes) {
    if (row.endpoint == endpoint) return *answerRoute(s, row, req, folders, true);
  }
  throw std::invalid_argument("no route runs this endpoint");
}

}  // namespace orvane
