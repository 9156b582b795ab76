// The route table behind Handler: which method-and-path patterns exist (they depend on LAN mode
// and on whether a site folder was given), how a request path is matched to one, and the
// router's own answers (404, 405 with Allow, redirects to the clean or slash-ended path).
//
// Matching rules clients see: a GET route also answers HEAD; "/assets/" covers everything below
// it; the root route matches "/" only; each path segment is compared after percent-decoding; a
// path that needs cleaning ("//", "." or ".." steps) is redirected to its clean form with the
// query kept; a path that only lacks a trailing slash to match a folder route is redirected to
// the slash form.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "main/api.h"
#include "world/server.h"

namespace orvane {
struct RouteStats;
}

namespace orvane {

// The three download names, in the order the site lists them.
inline constexpr std::string_view kDownloadNames[] = {"The-Orvane-Windows.zip", "The-Orvane-Android.apk",
                                                      "SHA256SUMS.txt"};

class Router {
 public:
  // An empty site folder means none was given.
  Router(Server& s, std::string siteFolder, std::string downloadsFolder);

  // True when the request reaches a JSON API route (those take the server lock).
  bool blocking(const Request& req) const;
  // The route's answer or the router's own; without the security headers.
  Response route(const Request& req) const;
  // The answer with the security headers set; counted in the process's metrics by route.
  Response serve(const Request& req) const;

 private:
  enum class Shape { Exact, Tree, Root };
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // literal segments, already decoded
    Shape shape = Shape::Exact;
    bool api = false;
    std::function<Response(const Request&)> answer;
    RouteStats* stats = nullptr;  // labelled "<method> <pattern>"
  };
  // The outcome of looking a request up: a route, or a ready answer.
  struct Decision {
    const Route* route = nullptr;
    Response answer;
  };

  void add(std::string method, std::string_view pattern, bool api,
           std::function<Response(const Request&)> answer);
  Decision decide(const Request& req) const;
  const Route* match(std::string_view method, std::string_view path) const;

  Server& server_;
  std::string site_, downloads_;
  std::vector<Route> routes_;
  RouteStats* unrouted_;  // 404, 405 and redirects
};

}  // namespace orvane
