// The HTML listing of a folder that has no index.html.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "main/static_files.h"
#include "main/static_files_detail.h"

namespace orvane::static_detail {

namespace {

// Turns a folder into an HTML page of links, or a 304 when the client's date still covers the
// folder's own modification time. Names are collected and sorted, then escaped one by one into the
// body.
std::string listingHref(const std::string& name) {
  std::string escaped = escapeUrlPath(name);
  // A colon in the first segment would read as a URL scheme.
  std::string_view first = std::string_view(escaped).substr(0, escaped.find('/'));
  if (first.find(':') != std::string_view::npos) escaped = "./" + escaped;
  return escaped;
}

}  // namespace

Response folderListing(const Request& req, const FileEntry& e, Response r) {
  int64_t mtime = e.st.st_mtim.tv_sec;
  if (notModifiedSince(req, mtime)) {
    r.status = 304;
    return r;
  }
  if (mtime != 0) r.set("Last-Modified", httpDate(mtime));
  DIR* dir = ::opendir(e.path.c_str());
  if (!dir) return textError(500, "Error reading directory");
  std::vector<std::string> names;
  while (dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = d->d_type == DT_DIR;
    // Some file systems do not report the entry type, so it is looked up. lstat does not follow
    // links, so a link to a folder gets no slash here either.
    if (d->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::lstat((e.path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // Added before sorting, so the slash takes part in the order: a.txt comes before a/.
    if (isDir) name += "/";
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  std::string body = "<pre>\n";
  for (const auto& n : names) {
    // URL escaping keeps &, so the link needs HTML escaping on top.
    body += "<a href=\"" + htmlEscape(listingHref(n)) + "\">" + htmlEscape(n) + "</a>\n";
  }
  body += "</pre>\n";
  r.status = 200;
  r.set("Content-Type", "text/html; charset=utf-8");
  r.body = std::move(body);
  return r;
}

}  // namespace orvane::static_detail
