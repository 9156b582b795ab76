#include "main/router.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "main/endpoints.h"
#include "main/handler.h"
#include "main/metrics.h"
#include "main/static_files.h"
#include "world/text.h"

namespace orvane {

namespace {

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// Percent-decodes one path segment; a malformed escape leaves the segment as it was.
std::string pathUnescape(std::string_view s) { return percentDecode(s).value_or(std::string(s)); }

// True when the raw path uses only characters a URL path may carry as they are.
bool validEncodedPath(std::string_view s) {
  for (unsigned char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("-_.~!$&'()*+,;=:@[]%/").find(char(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The path as the client spelled it, when that spelling is a faithful encoding of the decoded
// path; otherwise the decoded path escaped afresh.
std::string escapedPathOf(const Request& req) {
  std::string_view t = req.target;
  if (t == "*") return "*";
  t = t.substr(0, t.find('?'));
  if (!t.starts_with('/')) {
    size_t scheme = t.find("://");
    size_t slash = scheme == std::string_view::npos ? std::string_view::npos : t.find('/', scheme + 3);
    t = slash == std::string_view::npos ? std::string_view() : t.substr(slash);
  }
  if (!t.empty() && validEncodedPath(t) && pathUnescape(t) == req.path) return std::string(t);
  return escapeUrlPath(req.path);
}

std::string rawQueryOf(const Request& req) {
  size_t q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

// Cleans a request path, keeping a trailing slash.
std::string cleanRequestPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted = p[0] == '/' ? std::string(p) : "/" + std::string(p);
  std::string np = cleanSlashPath(rooted);
  if (rooted.back() == '/' && np != "/") np += '/';
  return np;
}

// The path's segments, each percent-decoded; a trailing slash is a final "/" segment, and the
// root path is the single segment "/".
std::vector<std::string> segmentsOf(std::string_view path) {
  std::vector<std::string> segs;
  while (!path.empty()) {
    if (path == "/") {
      segs.emplace_back("/");
      break;
    }
    path.remove_prefix(1);
    size_t i = std::min(path.find('/'), path.size());
    segs.push_back(pathUnescape(path.substr(0, i)));
    path.remove_prefix(i);
  }
  return segs;
}

std::string hexEscapeNonAscii(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

// A permanent redirect to an absolute path (query kept), with the short HTML note for GET.
Response redirect(const Request& req, const std::string& escapedPath, const std::string& query) {
  std::string path = cleanRequestPath(escapedPath);
  std::string url = query.empty() ? path : path + "?" + query;
  Response r;
  r.status = 301;
  r.set("Location", hexEscapeNonAscii(url));
  if (req.method == "GET" || req.method == "HEAD") r.set("Content-Type", "text/html; charset=utf-8");
  if (req.method == "GET") r.body = "<a href=\"" + htmlEscape(url) + "\">Moved Permanently</a>.\n\n";
  return r;
}

void setSecurityHeaders(Response& r) {
  r.set("X-Content-Type-Options", "nosniff");
  r.set("X-Frame-Options", "DENY");
  r.set("Referrer-Policy", "no-referrer");
  r.set("Content-Security-Policy", kContentSecurityPolicy);
}

}  // namespace

Router::Router(Server& s, std::string siteFolder, std::string downloadsFolder)
    : server_(s),
      site_(std::move(siteFolder)),
      downloads_(std::move(downloadsFolder)),
      unrouted_(&metrics().route("none")) {
  auto api = [this](Response (*endpoint)(Server&, const Request&)) {
    return [this, endpoint](const Request& req) { return endpoint(server_, req); };
  };
  add("GET", "/api/status", true, api(status));
  add("POST", "/api/login", true, api(auth));
  add("POST", "/api/register", true, api(auth));
  add("POST", "/api/logout", true, api(logout));
  add("POST", "/api/state", true, api(state));
  add("POST", "/api/action", true, api(action));
  if (server_.lan) return;
  add("GET", "/api/admin", true, api(adminView));
  add("POST", "/api/admin", true, api(adminAction));
  if (site_.empty()) return;
  add("GET", "/admin", false,
      [this](const Request& req) { return serveFile(req, site_, "/admin.html", false); });
  for (std::string_view name : kDownloadNames) {
    add("GET", "/downloads/" + std::string(name), false, [this, name](const Request& req) {
      Response r;
      r.set("Content-Disposition", "attachment; filename=\"" + std::string(name) + "\"");
      Response file = serveFile(req, downloads_, "/" + std::string(name), false);
      for (auto& [k, v] : file.headers) r.set(k, v);
      file.headers = std::move(r.headers);
      file.noWriteDeadline = true;
      return file;
    });
  }
  add("GET", "/assets/", false,
      [this](const Request& req) { return serveFile(req, site_, cleanSlashPath(req.path), true); });
  add("GET", "/{$}", false,
      [this](const Request& req) { return serveFile(req, site_, "/index.html", false); });
}

void Router::add(std::string method, std::string_view pattern, bool api,
                 std::function<Response(const Request&)> answer) {
  Route r;
  r.method = std::move(method);
  r.api = api;
  r.answer = std::move(answer);
  r.stats = &metrics().route(r.method + " " + std::string(pattern == "/{$}" ? "/" : pattern));
  if (pattern == "/{$}") {
    r.shape = Shape::Root;
  } else {
    r.segments = segmentsOf(pattern);
    if (!r.segments.empty() && r.segments.back() == "/") {
      r.segments.pop_back();
      r.shape = Shape::Tree;
    }
  }
  routes_.push_back(std::move(r));
}

namespace {

bool matches(const std::vector<std::string>& routeSegs, bool tree, bool root,
             const std::vector<std::string>& segs) {
  if (root) return segs.size() == 1 && segs[0] == "/";
  if (tree) {
    return segs.size() > routeSegs.size() && std::equal(routeSegs.begin(), routeSegs.end(), segs.begin());
  }
  return segs == routeSegs;
}

}  // namespace

const Router::Route* Router::match(std::string_view method, std::string_view path) const {
  std::vector<std::string> segs = segmentsOf(path);
  auto find = [&](std::string_view m) -> const Route* {
    for (const auto& r : routes_) {
      if (r.method == m && matches(r.segments, r.shape == Shape::Tree, r.shape == Shape::Root, segs)) {
        return &r;
      }
    }
    return nullptr;
  };
  if (const Route* r = find(method)) return r;
  if (method == "HEAD") return find("GET");
  return nullptr;
}

Router::Decision Router::decide(const Request& req) const {
  std::string escaped = escapedPathOf(req);
  std::string query = rawQueryOf(req);
  std::string path = cleanRequestPath(escaped);

  // A folder route without its trailing slash: send the client to the slash form.
  auto exact = [](const Route* r, std::string_view p) {
    if (!r) return false;
    if (r->shape != Shape::Tree) return true;
    return p.ends_with('/') && size_t(std::count(p.begin(), p.end(), '/')) == r->segments.size() + 1;
  };
  const Route* found = match(req.method, path);
  if (!exact(found, path) && !path.ends_with('/')) {
    std::string slashed = path + "/";
    if (exact(match(req.method, slashed), slashed)) {
      return {nullptr, redirect(req, escapeUrlPath(cleanRequestPath(req.path) + "/"), query)};
    }
  }
  // `path` is cleaned from the escaped form: it keeps the client's own escapes as they are.
  if (path != escaped) return {nullptr, redirect(req, path, query)};
  if (found) return {found, {}};

  // No route for this method: tell 405 (with the methods that would match) from 404.
  std::set<std::string> methods;
  std::vector<std::string> segs = segmentsOf(path);
  std::vector<std::string> slashedSegs;
  if (!path.ends_with('/')) slashedSegs = segmentsOf(path + "/");
  for (const auto& r : routes_) {
    bool tree = r.shape == Shape::Tree, root = r.shape == Shape::Root;
    if (matches(r.segments, tree, root, segs) ||
        (!slashedSegs.empty() && matches(r.segments, tree, root, slashedSegs))) {
      methods.insert(r.method);
    }
  }
  if (methods.contains("GET")) methods.insert("HEAD");
  if (methods.empty()) return {nullptr, textError(404, "404 page not found")};
  std::string allow;
  for (const auto& m : methods) {
    if (!allow.empty()) allow += ", ";
    allow += m;
  }
  Response r = textError(405, "Method Not Allowed");
  r.set("Allow", allow);
  return {nullptr, std::move(r)};
}

bool Router::blocking(const Request& req) const {
  const Route* r = decide(req).route;
  return r && r->api;
}

Response Router::route(const Request& req) const {
  Decision d = decide(req);
  if (d.route) return d.route->answer(req);
  return std::move(d.answer);
}

Response Router::serve(const Request& req) const {
  // "OPTIONS *" asks about the server itself; it is answered before any route or header layer.
  if (req.method == "OPTIONS" && req.target == "*") return Response{};
  auto start = std::chrono::steady_clock::now();
  Decision d = decide(req);
  Response r = d.route ? d.route->answer(req) : std::move(d.answer);
  auto& stats = d.route ? *d.route->stats : *unrouted_;
  if (r.pending) {
    // The final answer, once known, gets the same headers as every other, and is counted then.
    r.pending = [inner = std::move(r.pending), &stats, start](std::function<void(Response)> deliver) {
      inner([deliver = std::move(deliver), &stats, start](Response final) {
        setSecurityHeaders(final);
        Metrics::observeRequest(stats, final.status,
                                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        deliver(std::move(final));
      });
    };
    return r;
  }
  setSecurityHeaders(r);
  Metrics::observeRequest(stats, r.status,
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return r;
}

Handler::Handler(Server& s, const std::string& siteFolder, const std::string& downloadsFolder)
    : router_(std::make_unique<Router>(s, siteFolder, downloadsFolder)) {}
Handler::~Handler() = default;
Handler::Handler(Handler&&) noexcept = default;

bool Handler::blocking(const Request& req) const { return router_->blocking(req); }
Response Handler::serve(const Request& req) const { return router_->serve(req); }

}  // namespace orvane
