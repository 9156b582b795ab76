// URL path helpers shared by the static files, the request parser and the router.
#include "main/url_path.h"

#include <string>
#include <string_view>
#include <vector>

#include "main/static_files.h"
#include "world/text.h"

namespace orvane {

std::optional<std::string_view> targetPath(std::string_view target) {
  if (target.empty() || target == "*") return std::nullopt;
  if (target.front() != '/') {
    size_t scheme = target.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
    size_t slash = target.find_first_of("/?#", scheme + 3);
    if (slash == std::string_view::npos || target[slash] != '/') return std::string_view("/");
    target.remove_prefix(slash);
  }
  return target.substr(0, target.find('?'));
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
      // A ".." removes only a real name before it. With none left it is dropped under a root, so
      // "/../a" gives "/a", and kept in a relative path, so "a/../../b" gives "../b".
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
  std::string out;
  // Unsigned bytes keep c >> 4 within 0 to 15 for values from 0x80 up. '%' is not in the kept set,
  // so text that is already encoded is encoded again: "%20" becomes "%2520".
  for (unsigned char c : p) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+,/:;=@").find(char(c)) != std::string_view::npos;
    if (keep) {
      out += char(c);
    } else {
      out += '%';
      out += kUpperHexDigits[c >> 4];
      out += kUpperHexDigits[c & 15];
    }
  }
  return out;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  // One pass over the input, so the '&' of an entity just written is not escaped again.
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

}  // namespace orvane
