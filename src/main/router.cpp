#include "main/router.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string_view>

#include "main/metrics.h"
#include "main/static_files.h"
#include "main/url_path.h"
#include "world/text.h"

namespace orvane {

namespace {

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// Percent-decodes one path segment; a malformed escape leaves the segment as it was.
std::string pathUnescape(std::string_view s) {
  std::optional<std::string> decoded = percentDecode(s);
  return decoded ? std::move(*decoded) : std::string(s);  // not value_or: it copies s every time
}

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
  if (req.target == "*") return "*";
  std::optional<std::string_view> t = targetPath(req.target);
  if (t && validEncodedPath(*t) && pathUnescape(*t) == req.path) return std::string(*t);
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
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      out += '%';
      out += kUpperHexDigits[c >> 4];
      out += kUpperHexDigits[c & 15];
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

Router::Router(Server& s, Folders folders)
    : server_(s), folders_(std::move(folders)), unrouted_(&metrics().route("none")) {
  for (const Route& row : routeTable()) {
    if (row.registered != Registered::Always && server_.lan) continue;
    if (row.registered == Registered::WithSite && folders_.site.empty()) continue;
    Entry e{&row, {}};
    e.stats = &metrics().route(std::string(row.method) + " " +
                               std::string(row.pattern == "/{$}" ? "/" : row.pattern));
    if (row.pattern == "/{$}") {
      e.shape = Entry::Shape::Root;
    } else {
      e.segments = segmentsOf(row.pattern);
      if (!e.segments.empty() && e.segments.back() == "/") {
        e.segments.pop_back();
        e.shape = Entry::Shape::Tree;
      }
    }
    entries_.push_back(std::move(e));
  }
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

const Router::Entry* Router::match(std::string_view method, std::string_view path) const {
  std::vector<std::string> segs = segmentsOf(path);
  auto find = [&](std::string_view m) -> const Entry* {
    for (const auto& e : entries_) {
      if (e.row->method == m &&
          matches(e.segments, e.shape == Entry::Shape::Tree, e.shape == Entry::Shape::Root, segs)) {
        return &e;
      }
    }
    return nullptr;
  };
  if (const Entry* e = find(method)) return e;
  if (method == "HEAD") return find("GET");
  return nullptr;
}

Router::Decision Router::decide(const Request& req) const {
  // "OPTIONS *" asks about the server itself; it is answered before any route or header layer.
  if (req.method == "OPTIONS" && req.target == "*") return {nullptr, Response{}, true};
  std::string escaped = escapedPathOf(req);
  std::string query = rawQueryOf(req);
  std::string path = cleanRequestPath(escaped);

  // A folder route without its trailing slash: send the client to the slash form.
  auto exact = [](const Entry* e, std::string_view p) {
    if (!e) return false;
    if (e->shape != Entry::Shape::Tree) return true;
    return p.ends_with('/') && size_t(std::count(p.begin(), p.end(), '/')) == e->segments.size() + 1;
  };
  const Entry* found = match(req.method, path);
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
  std::set<std::string_view> methods;
  std::vector<std::string> segs = segmentsOf(path);
  std::vector<std::string> slashedSegs;
  if (!path.ends_with('/')) slashedSegs = segmentsOf(path + "/");
  for (const auto& e : entries_) {
    bool tree = e.shape == Entry::Shape::Tree, root = e.shape == Entry::Shape::Root;
    if (matches(e.segments, tree, root, segs) ||
        (!slashedSegs.empty() && matches(e.segments, tree, root, slashedSegs))) {
      methods.insert(e.row->method);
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

std::optional<Response> Router::serve(Decision& d, const Request& req, bool mayWait) const {
  if (d.bare) return std::move(d.answer);
  auto start = std::chrono::steady_clock::now();
  std::optional<Response> answer;
  if (d.entry) {
    answer = answerRoute(server_, *d.entry->row, req, folders_, mayWait);
    if (!answer) return std::nullopt;
  } else {
    answer = std::move(d.answer);
  }
  auto& stats = d.entry ? *d.entry->stats : *unrouted_;
  // The final answer, once known (at once, or after its save), gets the same headers as every
  // other and is counted then.
  whenFinal(*answer, [&stats, start](Response& final) {
    setSecurityHeaders(final);
    Metrics::observeRequest(
        stats, final.status,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  });
  return answer;
}

}  // namespace orvane
