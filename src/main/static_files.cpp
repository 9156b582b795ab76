#include "main/static_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

namespace orvane {

namespace {

constexpr std::string_view kNotFound = "404 page not found";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string rawQuery(const Request& req) {
  size_t q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

// The redirect that keeps the request's own relative position: Location as given (plus query),
// no body. A name taken from the decoded request path must be escaped again (escapeUrlPath).
Response localRedirect(const Request& req, std::string location) {
  std::string q = rawQuery(req);
  if (!q.empty()) location += "?" + q;
  Response r;
  r.status = 301;
  r.set("Location", location);
  return r;
}

std::string baseName(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  size_t i = p.rfind('/');
  return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}

Response openError(int err) {
  if (err == ENOENT || err == ENOTDIR) return textError(404, kNotFound);
  if (err == EACCES || err == EPERM) return textError(403, "403 Forbidden");
  return textError(500, "500 Internal Server Error");
}

struct Entry {
  std::string path;
  struct stat st {};
};

// Opens and inspects a path the way the file is later read, so that unreadable files are
// refused here rather than in the middle of an answer.
int inspect(const std::string& path, Entry& out) {
  if (path.find('\0') != std::string::npos) return EINVAL;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = ::fstat(fd, &out.st);
  int err = rc == 0 ? 0 : errno;
  ::close(fd);
  if (err) return err;
  out.path = path;
  return 0;
}

// ---- Conditions -------------------------------------------------------------------------------

enum class Cond { None, True, False };

// An entity tag at the start of s (W/"x" or "x"); empty when there is none.
std::string_view scanETag(std::string_view s, std::string_view& rest) {
  s = trim(s);
  size_t start = s.starts_with("W/") ? 2 : 0;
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
    list = trim(list);
    if (list.empty()) return false;
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list[0] == '*') return true;
    std::string_view rest;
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
  return (t && *t == mtime) ? Cond::True : Cond::False;
}

Response notModified(Response r) {
  r.status = 304;
  return r;
}

// ---- Ranges -----------------------------------------------------------------------------------

struct ByteRange {
  int64_t start = 0, length = 0;
};

enum class RangeResult { Ok, Invalid, NoOverlap };

bool parseInt64(std::string_view s, int64_t& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

RangeResult parseRanges(std::string_view s, int64_t size, std::vector<ByteRange>& out) {
  if (s.empty()) return RangeResult::Ok;
  if (!s.starts_with("bytes=")) return RangeResult::Invalid;
  s.remove_prefix(6);
  bool noOverlap = false;
  while (true) {
    size_t comma = s.find(',');
    std::string_view ra = trim(s.substr(0, comma));
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeResult::Invalid;
      std::string_view start = trim(ra.substr(0, dash)), end = trim(ra.substr(dash + 1));
      ByteRange r;
      bool keep = true;
      if (start.empty()) {
        int64_t n;
        if (end.empty() || end[0] == '-' || !parseInt64(end, n) || n < 0) return RangeResult::Invalid;
        if (n > size) n = size;
        r.start = size - n;
        r.length = size - r.start;
      } else {
        int64_t i;
        if (!parseInt64(start, i) || i < 0) return RangeResult::Invalid;
        if (i >= size) {
          noOverlap = true;
          keep = false;
        } else {
          r.start = i;
          if (end.empty()) {
            r.length = size - r.start;
          } else {
            int64_t e;
            if (!parseInt64(end, e) || r.start > e) return RangeResult::Invalid;
            if (e >= size) e = size - 1;
            r.length = e - r.start + 1;
          }
        }
      }
      if (keep) out.push_back(r);
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (noOverlap && out.empty()) return RangeResult::NoOverlap;
  return RangeResult::Ok;
}

// ---- Answers ----------------------------------------------------------------------------------

Response fileContent(const Request& req, const Entry& e, Response r) {
  int64_t mtime = e.st.st_mtim.tv_sec;
  int64_t size = e.st.st_size;
  if (mtime != 0) r.set("Last-Modified", httpDate(mtime));

  Cond c = Cond::None;
  std::string_view im = req.header("If-Match");
  if (!im.empty()) c = tagListHasStar(im) ? Cond::True : Cond::False;
  if (c == Cond::None) c = ifUnmodifiedSince(req, mtime);
  if (c == Cond::False) {
    r.status = 412;
    return r;
  }
  std::string_view inm = req.header("If-None-Match");
  if (!inm.empty()) {
    if (tagListHasStar(inm)) {
      if (isGetOrHead(req)) return notModified(std::move(r));
      r.status = 412;
      return r;
    }
  } else if (ifModifiedSince(req, mtime) == Cond::False) {
    return notModified(std::move(r));
  }
  std::string_view range = req.header("Range");
  if (!range.empty() && ifRange(req, mtime) == Cond::False) range = {};

  std::string_view type = typeByExtension(baseName(e.path));
  std::string sniffed;
  if (type.empty()) {
    std::array<char, 512> head{};
    ssize_t n = 0;
    int fd = ::open(e.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      n = ::pread(fd, head.data(), head.size(), 0);
      ::close(fd);
    }
    type = sniffType(std::string_view(head.data(), n > 0 ? size_t(n) : 0));
  }
  r.set("Content-Type", type);

  std::vector<ByteRange> ranges;
  switch (parseRanges(range, size, ranges)) {
    case RangeResult::Ok:
      break;
    case RangeResult::NoOverlap:
      if (size == 0) {
        ranges.clear();
        break;
      }
      {
        Response err = textError(416, "invalid range: failed to overlap");
        for (const auto& [k, v] : r.headers) {
          if (k != "Content-Type") err.set(k, v);
        }
        err.set("Content-Range", "bytes */" + std::to_string(size));
        return err;
      }
    case RangeResult::Invalid: {
      Response err = textError(416, "invalid range");
      for (const auto& [k, v] : r.headers) {
        if (k != "Content-Type") err.set(k, v);
      }
      return err;
    }
  }
  int64_t total = 0;
  for (const auto& br : ranges) total += br.length;
  r.status = 200;
  r.filePath = e.path;
  r.fileOffset = 0;
  r.fileLength = uint64_t(size);
  // Several ranges are answered with the whole file; so is a request whose ranges add up to
  // more than the file, which is either broken or hostile.
  if (ranges.size() == 1 && total <= size) {
    const ByteRange& br = ranges[0];
    r.status = 206;
    r.fileOffset = uint64_t(br.start);
    r.fileLength = uint64_t(br.length);
    r.set("Content-Range", "bytes " + std::to_string(br.start) + "-" +
                               std::to_string(br.start + br.length - 1) + "/" + std::to_string(size));
  }
  r.set("Accept-Ranges", "bytes");
  return r;
}

std::string listingHref(const std::string& name) {
  std::string escaped = escapeUrlPath(name);
  // A colon in the first segment would read as a URL scheme.
  std::string_view first = std::string_view(escaped).substr(0, escaped.find('/'));
  if (first.find(':') != std::string_view::npos) escaped = "./" + escaped;
  return escaped;
}

Response folderListing(const Request& req, const Entry& e, Response r) {
  int64_t mtime = e.st.st_mtim.tv_sec;
  if (ifModifiedSince(req, mtime) == Cond::False) return notModified(std::move(r));
  if (mtime != 0) r.set("Last-Modified", httpDate(mtime));
  DIR* dir = ::opendir(e.path.c_str());
  if (!dir) return textError(500, "Error reading directory");
  std::vector<std::string> names;
  while (dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::lstat((e.path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) name += "/";
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  std::string body = "<pre>\n";
  for (const auto& n : names) {
    body += "<a href=\"" + htmlEscape(listingHref(n)) + "\">" + htmlEscape(n) + "</a>\n";
  }
  body += "</pre>\n";
  r.status = 200;
  r.set("Content-Type", "text/html; charset=utf-8");
  r.body = std::move(body);
  return r;
}

// ---- Dates ------------------------------------------------------------------------------------

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int daysIn(int month, int64_t year) {
  static const int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  return kLen[month - 1];
}

// A small cursor over a date text; each reader consumes its field or fails.
struct DateReader {
  std::string_view s;
  bool ok = true;

  void literal(std::string_view lit) {
    if (ok && s.starts_with(lit)) s.remove_prefix(lit.size());
    else ok = false;
  }
  template <size_t N>
  int name(const std::array<std::string_view, N>& names) {
    if (!ok) return -1;
    for (size_t i = 0; i < N; ++i) {
      std::string_view n = names[i];
      if (s.size() < n.size()) continue;
      bool same = true;
      for (size_t k = 0; k < n.size() && same; ++k) same = lower(s[k]) == lower(n[k]);
      if (same) {
        s.remove_prefix(n.size());
        return int(i);
      }
    }
    ok = false;
    return -1;
  }
  // Two digits when `fixed`, else one or two.
  int number(bool fixed) {
    auto digit = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    if (!ok || !digit(0)) return ok = false, -1;
    if (!digit(1)) {
      if (fixed) return ok = false, -1;
      int v = s[0] - '0';
      s.remove_prefix(1);
      return v;
    }
    int v = (s[0] - '0') * 10 + (s[1] - '0');
    s.remove_prefix(2);
    return v;
  }
  int year4() {
    if (!ok || s.size() < 4) return ok = false, -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      if (s[i] < '0' || s[i] > '9') return ok = false, -1;
      v = v * 10 + (s[i] - '0');
    }
    s.remove_prefix(4);
    return v;
  }
  void zone() {
    // A three- to five-letter upper-case zone abbreviation; all are read as UTC.
    size_t n = 0;
    while (n < s.size() && s[n] >= 'A' && s[n] <= 'Z') ++n;
    if (!ok || n < 3 || n > 5) {
      ok = false;
      return;
    }
    s.remove_prefix(n);
  }
};

std::optional<int64_t> finishDate(const DateReader& r, int64_t year, int month, int day, int hour,
                                  int minute, int second) {
  if (!r.ok || !r.s.empty()) return std::nullopt;
  if (month < 1 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  if (day > daysIn(month, year)) return std::nullopt;
  return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

Response textError(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.set("Content-Type", "text/plain; charset=utf-8");
  r.set("X-Content-Type-Options", "nosniff");
  r.body = std::string(text) + "\n";
  return r;
}

std::string_view typeByExtension(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".apk", "application/vnd.android.package-archive"},
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
  };
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
  std::string ext(name.substr(dot));
  for (auto& c : ext) c = lower(c);
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return {};
}

std::string_view sniffType(std::string_view head) {
  struct Sig {
    std::string_view prefix, type;
  };
  static const Sig kExact[] = {
      {"\xFE\xFF", "text/plain; charset=utf-16be"},
      {"\xFF\xFE", "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {"BM", "image/bmp"},
      {std::string_view("\0\0\1\0", 4), "image/x-icon"},
      {std::string_view("\0\0\2\0", 4), "image/x-icon"},
      {"ID3", "audio/mpeg"},
      {std::string_view("OggS\0", 5), "application/ogg"},
      {std::string_view("MThd\0\0\0\6", 8), "audio/midi"},
      {"\x1A\x45\xDF\xA3", "video/webm"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"OTTO", "font/otf"},
      {std::string_view("\0\1\0\0", 4), "font/ttf"},
      {std::string_view("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00", "application/x-rar-compressed"},
      {"\x89PNG\r\n\x1A\n", "image/png"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"PK\x03\x04", "application/zip"},
      {"\x1F\x8B\x08", "application/x-gzip"},
      {std::string_view("\0asm", 4), "application/wasm"},
  };
  for (const auto& sig : kExact) {
    if (head.starts_with(sig.prefix)) return sig.type;
  }
  if (head.size() >= 14 && head.starts_with("RIFF") && head.substr(8, 6) == "WEBPVP") return "image/webp";

  std::string_view body = head;
  while (!body.empty() && (isSpace(body[0]) || body[0] == '\f')) body.remove_prefix(1);
  static const std::string_view kHtmlTags[] = {"<!doctype html", "<html", "<head", "<script", "<iframe",
                                               "<h1", "<div", "<font", "<table", "<a", "<style",
                                               "<title", "<b", "<body", "<br", "<p", "<!--"};
  for (std::string_view tag : kHtmlTags) {
    if (body.size() <= tag.size()) continue;
    bool same = true;
    for (size_t i = 0; i < tag.size() && same; ++i) same = lower(body[i]) == tag[i];
    char after = body[tag.size()];
    if (same && (after == ' ' || after == '>')) return "text/html; charset=utf-8";
  }
  if (body.starts_with("<?xml")) return "text/xml; charset=utf-8";

  for (unsigned char c : head) {
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

std::string httpDate(int64_t t) {
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t secs = t - days * 86400;
  // Civil date from days since 1970-01-01.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
  int64_t wd = ((days % 7) + 11) % 7;  // 1970-01-01 was a Thursday
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04lld %02d:%02d:%02d GMT", kDays[wd].data(), int(d),
                kMonths[m - 1].data(), static_cast<long long>(y), int(secs / 3600), int(secs / 60 % 60),
                int(secs % 60));
  return buf;
}

std::optional<int64_t> parseHttpDate(std::string_view text) {
  {  // Mon, 02 Jan 2006 15:04:05 GMT
    DateReader r{text};
    r.name(kDays);
    r.literal(", ");
    int day = r.number(true);
    r.literal(" ");
    int month = r.name(kMonths) + 1;
    r.literal(" ");
    int year = r.year4();
    r.literal(" ");
    int hour = r.number(false);
    r.literal(":");
    int minute = r.number(true);
    r.literal(":");
    int second = r.number(true);
    r.literal(" GMT");
    if (auto t = finishDate(r, year, month, day, hour, minute, second)) return t;
  }
  {  // Monday, 02-Jan-06 15:04:05 MST
    DateReader r{text};
    r.name(kLongDays);
    r.literal(", ");
    int day = r.number(true);
    r.literal("-");
    int month = r.name(kMonths) + 1;
    r.literal("-");
    int yy = r.number(true);
    r.literal(" ");
    int hour = r.number(false);
    r.literal(":");
    int minute = r.number(true);
    r.literal(":");
    int second = r.number(true);
    r.literal(" ");
    r.zone();
    int year = yy >= 69 ? 1900 + yy : 2000 + yy;
    if (auto t = finishDate(r, year, month, day, hour, minute, second)) return t;
  }
  {  // Mon Jan _2 15:04:05 2006
    DateReader r{text};
    r.name(kDays);
    r.literal(" ");
    int month = r.name(kMonths) + 1;
    r.literal(" ");
    if (r.ok && r.s.starts_with(' ')) r.s.remove_prefix(1);
    int day = r.number(false);
    r.literal(" ");
    int hour = r.number(false);
    r.literal(":");
    int minute = r.number(true);
    r.literal(":");
    int second = r.number(true);
    r.literal(" ");
    int year = r.year4();
    if (auto t = finishDate(r, year, month, day, hour, minute, second)) return t;
  }
  return std::nullopt;
}

std::string cleanSlashPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // skip
    } else if (seg == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string escapeUrlPath(std::string_view p) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : p) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+,/:;=@").find(char(c)) != std::string_view::npos;
    if (keep) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

Response serveFile(const Request& req, const std::string& root, std::string_view name,
                   bool canonicalRedirects) {
  const std::string& url = req.path;
  if (url.ends_with("/index.html")) return localRedirect(req, "./");

  // Resolving against "/" first means no spelling of ".." can climb above the folder.
  std::string rel = cleanSlashPath("/" + std::string(name));
  std::string base = root.empty() ? "." : root;
  Entry e;
  if (int err = inspect(cleanSlashPath(base + "/" + rel), e)) return openError(err);

  bool isDir = S_ISDIR(e.st.st_mode);
  if (canonicalRedirects) {
    if (isDir && !url.ends_with('/')) return localRedirect(req, escapeUrlPath(baseName(url)) + "/");
    if (!isDir && url.ends_with('/')) {
      std::string b = baseName(url);
      if (b == "/" || b == ".") b.clear();
      return localRedirect(req, "../" + escapeUrlPath(b));
    }
  }
  if (isDir) {
    if (url.empty() || !url.ends_with('/')) {
      return localRedirect(req, escapeUrlPath(baseName(url)) + "/");
    }
    Entry index;
    if (inspect(e.path + "/index.html", index) == 0) e = index;
  }
  if (S_ISDIR(e.st.st_mode)) return folderListing(req, e, Response{});
  return fileContent(req, e, Response{});
}

}  // namespace orvane
