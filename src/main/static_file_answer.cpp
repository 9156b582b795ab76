// A file's answer: its content type, its preconditions and at most one byte range.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "main/static_files.h"
#include "main/static_files_detail.h"
#include "world/text.h"

namespace orvane::static_detail {

namespace {

struct ByteRange {
  int64_t start = 0, length = 0;
};

enum class RangeResult { Ok, Invalid, NoOverlap };

// A decimal number; one too large for 64 bits reads as the largest (a range end past any file
// is clamped to the file, a start past it does not overlap).
bool parseInt64(std::string_view s, int64_t& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec == std::errc::result_out_of_range && p == s.data() + s.size()) {
    out = std::numeric_limits<int64_t>::max();
    return true;
  }
  return ec == std::errc() && p == s.data() + s.size();
}

RangeResult parseRanges(std::string_view s, int64_t size, std::vector<ByteRange>& out) {
  if (s.empty()) return RangeResult::Ok;
  // Bytes are the only unit served; a range in any other unit is ignored and the whole file
  // answered.
  size_t eq = s.find('=');
  if (eq == std::string_view::npos || !equalFoldAscii(s.substr(0, eq), "bytes")) {
    return RangeResult::Ok;
  }
  s.remove_prefix(eq + 1);
  bool noOverlap = false;
  while (true) {
    size_t comma = s.find(',');
    std::string_view ra = trimHeaderSpace(s.substr(0, comma));
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeResult::Invalid;
      std::string_view start = trimHeaderSpace(ra.substr(0, dash)),
                       end = trimHeaderSpace(ra.substr(dash + 1));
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

}  // namespace

Response fileContent(const Request& req, const FileEntry& e, Response r) {
  int64_t mtime = e.st.st_mtim.tv_sec;
  // The bytes sent: the file's own, or its gzip form for a client that takes it. A request for a
  // range gets the file's own bytes: a piece of a gzip stream is of no use to a client that
  // decodes what it receives, and ranges then count the file's bytes, as they always have. The
  // date is the file's, which both forms share.
  const FileEntry* sent = &e;
  FileEntry gz;
  if (precompressed(e, gz)) {
    r.set("Vary", "Accept-Encoding");
    if (req.header("Range").empty() && acceptsGzip(req.header("Accept-Encoding"))) {
      sent = &gz;
      r.set("Content-Encoding", "gzip");
    }
  }
  int64_t size = sent->st.st_size;
  if (mtime != 0) r.set("Last-Modified", httpDate(mtime));
  // Kept, but asked for again each time: a new build is seen at once, and an unchanged file
  // costs a 304 without a body.
  r.set("Cache-Control", "no-cache");

  if (int status = preconditionStatus(req, mtime)) {
    r.status = status;
    // A 304 stands for the form the client holds; a refusal carries no form at all.
    if (status == 412) {
      std::erase_if(r.headers, [](const auto& h) { return h.first == "Content-Encoding"; });
    }
    return r;
  }
  std::string_view range = req.header("Range");
  if (!range.empty() && !rangeHonoured(req, mtime)) range = {};

  std::string_view type = typeByExtension(e.path.substr(e.path.rfind('/') + 1));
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
          if (k != "Content-Type" && k != "Content-Encoding") err.set(k, v);
        }
        err.set("Content-Range", "bytes */" + std::to_string(size));
        return err;
      }
    case RangeResult::Invalid: {
      Response err = textError(416, "invalid range");
      for (const auto& [k, v] : r.headers) {
        if (k != "Content-Type" && k != "Content-Encoding") err.set(k, v);
      }
      return err;
    }
  }
  int64_t total = 0;
  for (const auto& br : ranges) total += br.length;
  r.status = 200;
  r.filePath = sent->path;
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

}  // namespace orvane::static_detail
