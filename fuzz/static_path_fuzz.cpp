// Fuzzes the mapping of a request path to a file of the site folder. Whatever the path, an
// answer never names or lists anything outside the folder: a file "outside-marker.txt" lies next
// to the site folder, and neither a file answer nor a folder listing may reach it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "main/static_files.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

fs::path base;
std::string site;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

void check(const Response& r, const std::string& path, const std::string& name) {
  bool escaped = r.body.find("outside-marker") != std::string::npos;
  if (!r.filePath.empty()) {
    fs::path file = fs::weakly_canonical(fs::absolute(r.filePath));
    std::string f = file.string();
    if (f.compare(0, site.size(), site) != 0 || (f.size() > site.size() && f[site.size()] != '/')) {
      escaped = true;
    }
  }
  if (escaped) {
    std::fprintf(stderr, "left the site folder: path [%s] name [%s] -> %d %s\n", path.c_str(),
                 name.c_str(), r.status, r.filePath.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  base = fs::temp_directory_path() / ("orvane-fuzz-static-" + std::to_string(::getpid()));
  fs::remove_all(base);
  write(base / "outside-marker.txt", "secret");
  write(base / "site" / "index.html", "<!doctype html>");
  write(base / "site" / "admin.html", "<!doctype html>");
  write(base / "site" / "assets" / "app.js", "console.log(1)");
  write(base / "site" / "assets" / "style.css", "body{}");
  write(base / "site" / "assets" / "sub" / "index.html", "<p>sub</p>");
  write(base / "site" / "assets" / "list" / "a.txt", "a");
  fs::create_directories(base / "site" / "assets" / "empty");
  site = fs::weakly_canonical(base / "site").string();
  std::atexit([] { fs::remove_all(base); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path(reinterpret_cast<const char*>(data), size);
  Request req;
  req.method = "GET";
  req.path = req.target = path;
  // As the assets route calls it (the router has cleaned the path) and with the raw path.
  std::string clean = cleanSlashPath(path);
  check(serveFile(req, site, clean, true), path, clean);
  check(serveFile(req, site, path, true), path, path);
  check(serveFile(req, site, path, false), path, path);
  return 0;
}
