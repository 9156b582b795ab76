#include "main/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "main/static_files_detail.h"

namespace orvane {

using static_detail::FileEntry;

namespace {

constexpr std::string_view kNotFound = "404 page not found";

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
  // A name no file can have (a NUL byte in the decoded path) is the client's fault, not ours;
  // so is a name longer than the system allows.
  if (err == EINVAL) return textError(400, "400 Bad Request");
  if (err == ENAMETOOLONG) return textError(404, kNotFound);
  return textError(500, "500 Internal Server Error");
}

// Opens and inspects a path the way the file is later read, so that unreadable files are
// refused here rather than in the middle of an answer.
int inspect(const std::string& path, FileEntry& out) {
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

}  // namespace

Response textError(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.set("Content-Type", "text/plain; charset=utf-8");
  r.set("X-Content-Type-Options", "nosniff");
  r.body = std::string(text) + "\n";
  return r;
}

Response serveFile(const Request& req, const std::string& root, std::string_view name,
                   bool canonicalRedirects) {
  const std::string& url = req.path;
  if (url.ends_with("/index.html")) return localRedirect(req, "./");

  // Resolving against "/" first means no spelling of ".." can climb above the folder.
  std::string rel = cleanSlashPath("/" + std::string(name));
  std::string base = root.empty() ? "." : root;
  FileEntry e;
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
    FileEntry index;
    if (inspect(e.path + "/index.html", index) == 0) e = index;
  }
  if (S_ISDIR(e.st.st_mode)) return static_detail::folderListing(req, e, Response{});
  return static_detail::fileContent(req, e, Response{});
}

}  // namespace orvane
