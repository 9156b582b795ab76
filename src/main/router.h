// The matching behind Handler: which rows of the route table (routes.h) exist here (they depend
// on LAN mode and on whether a site folder was given), how a request path is matched to one, and
// the router's own answers (404, 405 with Allow, redirects to the clean or slash-ended path).
//
// Matching rules clients see: a GET route also answers HEAD; "/assets/" covers everything below
// it; the root route matches "/" only; each path segment is compared after percent-decoding; a
// path that needs cleaning ("//", "." or ".." steps) is redirected to its clean form with the
// query kept; a path that only lacks a trailing slash to match a folder route is redirected to
// the slash form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "main/api.h"
#include "main/routes.h"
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
  // The rows of the route table registered for this server's LAN mode and folders (an empty site
  // folder means none was given).
  Router(Server& s, Folders folders);

  struct Entry {
    const Route* row;
    std::vector<std::string> segments;  // literal segments, already decoded
    enum class Shape { Exact, Tree, Root } shape = Shape::Exact;
    RouteStats* stats = nullptr;  // labelled "<method> <pattern>"
  };
  // What the router made of one request, decided once: the route it reached with its row, or the
  // router's own ready answer (404, 405, a redirect).
  struct Decision {
    const Entry* entry = nullptr;
    Response answer;
    bool bare = false;  // "OPTIONS *": answered as it is, without headers or counting
  };

  // Matches the request to a route; cheap and never waits.
  Decision decide(const Request& req) const;
  // The decided answer with the security headers set, counted in the process's metrics by route.
  // With mayWait false it gives nothing, having changed nothing, when the route's answer would
  // wait (answerRoute in routes.h). The decision's own answer is moved out.
  std::optional<Response> serve(Decision& d, const Request& req, bool mayWait) const;

 private:
  const Entry* match(std::string_view method, std::string_view path) const;

  Server& server_;
  Folders folders_;
  std::vector<Entry> entries_;
  RouteStats* unrouted_;  // 404, 405 and redirects
};

}  // namespace orvane
