// The pieces of the static file service that its files share; static_files.h is the entry.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "main/api.h"

namespace orvane::static_detail {

// A file or folder as it was opened: readable at the time it was inspected.
struct FileEntry {
  std::string path;
  struct stat st {};
};

// HTTP optional white space (and stray line breaks) at both ends of a header value removed.
inline std::string_view trimHeaderSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// ---- Conditional requests (static_conditions.cpp)

// The status with which the request's preconditions answer for a file last modified at `mtime`
// (Unix seconds, 0 when unknown): 412 or 304, or 0 when the file is to be sent. Checked in the
// standard order: If-Match, else If-Unmodified-Since; then If-None-Match, else
// If-Modified-Since. Answers never carry an entity tag, so only "*" matches a tag list.
int preconditionStatus(const Request& req, int64_t mtime);
// True when a GET or HEAD carries an If-Modified-Since that `mtime` does not pass.
bool notModifiedSince(const Request& req, int64_t mtime);
// False when an If-Range on a GET or HEAD rules the Range header out: an entity tag, or a date
// other than exactly `mtime`.
bool rangeHonoured(const Request& req, int64_t mtime);

// ---- Compressed forms (static_encoding.cpp)

// True when an Accept-Encoding value takes gzip: gzip (or x-gzip) with a q above 0, or, when
// neither is named, "*" with a q above 0. Absent, empty or "identity" is no.
bool acceptsGzip(std::string_view acceptEncoding);
// Fills `gz` with the file's precompressed form, <path>.gz, when it is a readable plain file not
// older than the file itself.
bool precompressed(const FileEntry& plain, FileEntry& gz);

// ---- Answers

// The file's content (static_file_answer.cpp): content type, conditions, one byte range.
Response fileContent(const Request& req, const FileEntry& e, Response r);
// The HTML listing of a folder's entries, sorted, folders with a trailing slash
// (static_listing.cpp).
Response folderListing(const Request& req, const FileEntry& e, Response r);

}  // namespace orvane::static_detail
