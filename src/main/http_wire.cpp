/*
 * Builds the text of answers in memory; nothing here touches a socket. headerBlock joins the
 * status line, the handler's fields and this layer's own fields, and leaves the body to its
 * caller, while rawErrorAnswer returns head and body as one string without needing a Response.
 * Both take the date from a per-thread cache, so no lock is needed.
 */
#include "main/http_wire.h"

#include <algorithm>
#include <ctime>
#include <utility>
#include <vector>

#include "main/static_files.h"
#include "world/text.h"

namespace orvane {

namespace {

const char* reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return nullptr;
  }
}

// The version is major times ten plus minor: version 10 with status 404 gives "HTTP/1.0 404 Not
// Found".
std::string statusLine(int version, int status) {
  std::string line = version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  line += std::to_string(status);
  line += ' ';
  if (const char* reason = reasonPhrase(status)) {
    line += reason;
  } else {
    // reasonPhrase gives null for a status it does not list, which must not be appended; 418
    // becomes "418 status code 418".
    line += "status code " + std::to_string(status);
  }
  line += "\r\n";
  return line;
}

// The Date header value, formatted once per second per thread.
const std::string& dateHeader() {
  // No current time equals -1, so a thread's first call formats the text. The returned reference
  // is to that thread's own string, which a later call may overwrite: copy it at once.
  thread_local std::time_t last = -1;
  thread_local std::string text;
  std::time_t t = std::time(nullptr);
  if (t != last) {
    text = httpDate(t);
    last = t;
  }
  return text;
}

}  // namespace

bool bodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

// The text goes into the status line as it is, so it must hold no line break. "400 Bad Request"
// gives a Content-Length of 15.
std::string rawErrorAnswer(std::string_view statusText) {
  std::string body(statusText);
  return "HTTP/1.1 " + body + "\r\nContent-Type: text/plain; charset=utf-8\r\nDate: " +
         dateHeader() + "\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

Response internalError() {
  Response r;
  r.status = 500;
  r.set("Content-Type", "text/plain; charset=utf-8");
  r.body = "500 Internal Server Error\n";
  r.close = true;
  return r;
}

// Sorted by name so that an answer's header order does not depend on the order in which its
// endpoint set them; packaged clients and the black-box checks compare these bytes.
std::string headerBlock(int version, const Response& r, uint64_t length, bool close) {
  // Pointers into r.headers, so that sorting moves no strings and leaves the const Response as it
  // was.
  std::vector<const std::pair<std::string, std::string>*> fields;
  fields.reserve(r.headers.size());
  for (const auto& h : r.headers) {
    if (equalFoldAscii(h.first, "Content-Length") || equalFoldAscii(h.first, "Connection") ||
        equalFoldAscii(h.first, "Date") || equalFoldAscii(h.first, "Transfer-Encoding")) {
      continue;
    }
    fields.push_back(&h);
  }
  // Names compare byte by byte, capitals before small letters: "ETag" comes before "Expires".
  std::stable_sort(fields.begin(), fields.end(),
                   [](auto* a, auto* b) { return a->first < b->first; });
  std::string out = statusLine(version, r.status);
  for (auto* h : fields) {
    out += h->first;
    out += ": ";
    out += h->second;
    out += "\r\n";
  }
  out += "Date: ";
  out += dateHeader();
  out += "\r\n";
  if (bodyAllowed(r.status)) {
    // The length is the caller's, not r.body.size(), and is written even when it is 0.
    out += "Content-Length: ";
    out += std::to_string(length);
    out += "\r\n";
  }
  if (close) {
    out += "Connection: close\r\n";
  } else if (version < 11) {
    // HTTP/1.0 closes by default, so keeping the connection must be said; HTTP/1.1 keeps it
    // without a field.
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace orvane
