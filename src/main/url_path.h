// The one reading of a request target's path, shared by the request parser (which decodes it
// into Request::path) and the router (which compares the client's own spelling with it).
#pragma once

#include <optional>
#include <string_view>

namespace orvane {

// The raw path of a request target, still percent-encoded and without its query: the target up
// to its '?' in origin form ("/a/b?q" gives "/a/b"); in absolute form ("http://host/a?q") the
// part from the first '/' after the authority, or "/" when the authority is followed by nothing,
// a query or a fragment. None for any other target ("*" included; it has no path).
std::optional<std::string_view> targetPath(std::string_view target);

}  // namespace orvane
