// The precompressed form of a static file: <file>.gz beside it, made when the site is built.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "main/static_files_detail.h"
#include "world/text.h"

namespace orvane::static_detail {

namespace {

// The q value of one Accept-Encoding member; false when it cannot be read.
bool qValue(std::string_view params, double& q) {
  q = 1;
  while (!params.empty()) {
    size_t semi = params.find(';');
    std::string_view param = trimHeaderSpace(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (!equalFoldAscii(trimHeaderSpace(param.substr(0, eq)), "q")) continue;
    std::string_view v = trimHeaderSpace(param.substr(eq + 1));
    // qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] )
    if (v.empty() || (v[0] != '0' && v[0] != '1') || v.size() > 5) return false;
    if (v.size() > 1 && v[1] != '.') return false;
    q = v[0] == '1' ? 1 : 0;
    for (size_t i = 2; i < v.size(); ++i) {
      if (v[i] < '0' || v[i] > '9' || (v[0] == '1' && v[i] != '0')) return false;
      if (v[i] != '0') q = 0.5;  // some value above zero; only zero or not matters here
    }
  }
  return true;
}

}  // namespace

bool acceptsGzip(std::string_view accept) {
  // gzip named (as gzip or x-gzip) decides; else "*" does; else no.
  int named = -1, any = -1;
  while (!accept.empty()) {
    size_t comma = accept.find(',');
    std::string_view member = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    size_t semi = member.find(';');
    std::string_view coding = trimHeaderSpace(member.substr(0, semi));
    double q = 0;
    if (!qValue(semi == std::string_view::npos ? std::string_view() : member.substr(semi + 1), q)) {
      continue;
    }
    const int takes = q > 0 ? 1 : 0;
    if (equalFoldAscii(coding, "gzip") || equalFoldAscii(coding, "x-gzip")) {
      named = named == 1 ? 1 : takes;
    } else if (coding == "*") {
      any = any == 1 ? 1 : takes;
    }
  }
  return named >= 0 ? named == 1 : any == 1;
}

bool precompressed(const FileEntry& plain, FileEntry& gz) {
  const std::string path = plain.path + ".gz";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  // A .gz older than its file was made from an earlier version (the file was edited since the
  // build): the plain bytes are the true ones.
  const auto& a = st.st_mtim;
  const auto& b = plain.st.st_mtim;
  if (!ok || !S_ISREG(st.st_mode) || a.tv_sec < b.tv_sec ||
      (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec)) {
    return false;
  }
  gz.path = path;
  gz.st = st;
  return true;
}

}  // namespace orvane::static_detail
