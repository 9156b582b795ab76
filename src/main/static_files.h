// The static file service behind the site and download routes. It never reads a file whole: a
// file answer names the path and the byte range, and the HTTP layer streams it.
//
// Behaviour clients rely on: content type by extension (else a text/binary guess from the first
// 512 bytes), Last-Modified with If-Modified-Since / If-Unmodified-Since / If-Match /
// If-None-Match, single byte ranges (206, 416), If-Range by date, folder answers (index.html or
// an HTML listing), and canonical-path redirects. No request reaches a file outside its folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "main/api.h"

namespace orvane {

// Answers `req` with the entry `name` (a slash-separated path, resolved against "/" so that it
// can never climb above `root`) of the folder `root`. With `canonicalRedirects`, a file asked for
// with a trailing slash is redirected to its name without one (the folder-needs-a-slash redirect
// always applies). A request path ending in "/index.html" is redirected to "./".
Response serveFile(const Request& req, const std::string& root, std::string_view name,
                   bool canonicalRedirects);

// The plain-text error answer shared with the router: the text and a line feed, Content-Type
// "text/plain; charset=utf-8", X-Content-Type-Options "nosniff".
Response textError(int status, std::string_view text);

// Content type for a file name's extension (case-insensitive fallback), or empty when unknown.
std::string_view typeByExtension(std::string_view name);
// "text/plain; charset=utf-8" for text-looking bytes, else "application/octet-stream".
std::string_view sniffType(std::string_view head);

// "Mon, 02 Jan 2006 15:04:05 GMT" of a Unix second.
std::string httpDate(int64_t unixSecond);
// Reads an HTTP date (IMF-fixdate, RFC 850 or asctime form) into Unix seconds.
std::optional<int64_t> parseHttpDate(std::string_view text);

// Path helpers shared with the router.
// Lexical clean of a slash path, like the usual path-cleaning function ("" -> ".").
std::string cleanSlashPath(std::string_view p);
// Percent-escapes a URL path (keeps unreserved characters and $&+,/:;=@).
std::string escapeUrlPath(std::string_view p);
// Escapes & < > " ' for HTML.
std::string htmlEscape(std::string_view s);

}  // namespace orvane
