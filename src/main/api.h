// Request and answer records shared by every endpoint, and the helpers that fix the shape of
// every JSON answer and error. Only the HTTP layer (http_server.h) knows the wire; endpoints are
// plain functions of the server and a request's call record (`Endpoint` in routes.h) and can be
// tested without sockets. The other helpers every endpoint uses (body decoding, the client's
// address, the request counters, answers that wait for a save) have headers of their own,
// included here so that an endpoint needs only this one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/client_address.h"
#include "main/rate_limit.h"
#include "main/request_decode.h"
#include "world/records.h"
#include "world/server.h"
#include "world/store.h"

namespace orvane {

inline constexpr size_t kMaxBody = 8192;

struct Request {
  std::string method;  // "GET", "HEAD", "POST", ...
  std::string target;  // the raw request target, query included
  std::string path;    // the URL path of the target (percent-decoded)
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;       // at most kMaxBody bytes
  bool bodyTooLong = false;  // the body passed kMaxBody (it was not read whole)
  std::string peer;       // the connection's remote address, "ip:port" or "[ipv6]:port"

  // First value of a header, name matched without regard to case; empty when absent.
  std::string_view header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A file answer streams [fileOffset, fileOffset + fileLength) of filePath instead of body.
  std::string filePath;
  uint64_t fileOffset = 0;
  uint64_t fileLength = 0;
  bool noWriteDeadline = false;  // downloads: the 25 s write limit does not apply
  bool close = false;            // close the connection after this answer
  // Set when the answer may not be sent yet (it waits for a save to reach the disk); the other
  // fields are then unused. Made, passed on and delivered only through pending_answer.h, which
  // states its lifetime.
  std::function<void(std::function<void(Response)>)> pending;

  // Sets a header, replacing any earlier value of the same name (case-insensitive).
  void set(std::string_view name, std::string_view value);
  std::string_view get(std::string_view name) const;
};

// A JSON answer: Content-Type "application/json; charset=utf-8", Cache-Control "no-store", the
// given JSON value (made with JsonWriter) and one line feed.
Response respond(int status, std::string json);
// The error answer {"error": message}.
Response reject(int status, std::string_view message);

}  // namespace orvane

// After the records it needs: the answers that wait for a save.
#include "main/pending_answer.h"  // IWYU pragma: export
