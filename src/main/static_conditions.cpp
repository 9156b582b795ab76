// Conditional requests on static files. Answers carry no entity tag: the only validators are
// the modification time and "*".
#include <string_view>

#include "main/static_files.h"
#include "main/static_files_detail.h"

namespace orvane::static_detail {

namespace {

// Weighs a request's conditional headers against a file's modification second and decides whether
// the file is sent, refused with 412 or answered with 304, and whether a Range header still
// counts. Header checks yield a Cond, where None means the header has no say and the caller goes
// on as if it were absent. The result depends on the arguments alone; nothing is kept between
// calls.
enum class Cond { None, True, False };

// An entity tag at the start of s (W/"x" or "x"); empty when there is none.
std::string_view scanETag(std::string_view s, std::string_view& rest) {
  s = trimHeaderSpace(s);
  size_t start = s.starts_with("W/") ? 2 : 0;
  // The length test comes first so that s[start] exists: a bare W/ leaves 0 bytes after the prefix
  // and is refused.
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c == '"') {
      rest = s.substr(i + 1);
      return s.substr(0, i + 1);
    }
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return {};
  }
  return {};
}

// Answers never carry an entity tag, so only "*" can match a tag list.
bool tagListHasStar(std::string_view list) {
  while (true) {
    list = trimHeaderSpace(list);
    if (list.empty()) return false;
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list[0] == '*') return true;
    std::string_view rest;
    // A malformed member ends the scan, so a star after it goes unseen: "a", * matches, but a, *
    // without the quotes does not.
    if (scanETag(list, rest).empty()) return false;
    list = rest;
  }
}

bool isGetOrHead(const Request& req) { return req.method == "GET" || req.method == "HEAD"; }

Cond ifUnmodifiedSince(const Request& req, int64_t mtime) {
  std::string_view v = req.header("If-Unmodified-Since");
  if (v.empty() || mtime == 0) return Cond::None;
  auto t = parseHttpDate(v);
  if (!t) return Cond::None;
  return mtime <= *t ? Cond::True : Cond::False;
}

Cond ifModifiedSince(const Request& req, int64_t mtime) {
  if (!isGetOrHead(req)) return Cond::None;
  std::string_view v = req.header("If-Modified-Since");
  if (v.empty() || mtime == 0) return Cond::None;
  auto t = parseHttpDate(v);
  if (!t) return Cond::None;
  // Equal seconds count as unmodified: mtime 100 against a date of 100 gives False, which callers
  // turn into 304, while mtime 101 gives True.
  return mtime <= *t ? Cond::False : Cond::True;
}

Cond ifRange(const Request& req, int64_t mtime) {
  if (!isGetOrHead(req)) return Cond::None;
  std::string_view v = req.header("If-Range");
  if (v.empty()) return Cond::None;
  std::string_view rest;
  if (!scanETag(v, rest).empty()) return Cond::False;
  if (mtime == 0) return Cond::False;
  auto t = parseHttpDate(v);
  // Only the exact second will do, unlike the checks above, since a piece must belong to the
  // version the client already holds. An unreadable date also gives False.
  return (t && *t == mtime) ? Cond::True : Cond::False;
}

}  // namespace

int preconditionStatus(const Request& req, int64_t mtime) {
  Cond c = Cond::None;
  std::string_view im = req.header("If-Match");
  if (!im.empty()) c = tagListHasStar(im) ? Cond::True : Cond::False;
  if (c == Cond::None) c = ifUnmodifiedSince(req, mtime);
  if (c == Cond::False) return 412;
  std::string_view inm = req.header("If-None-Match");
  // The header's mere presence silences If-Modified-Since, even when its tags match nothing.
  if (!inm.empty()) {
    if (tagListHasStar(inm)) return isGetOrHead(req) ? 304 : 412;
  } else if (ifModifiedSince(req, mtime) == Cond::False) {
    return 304;
  }
  return 0;
}

bool notModifiedSince(const Request& req, int64_t mtime) {
  return ifModifiedSince(req, mtime) == Cond::False;
}

bool rangeHonoured(const Request& req, int64_t mtime) { return ifRange(req, mtime) != Cond::False; }

}  // namespace orvane::static_detail
