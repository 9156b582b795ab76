// The world file reader's decoder of JSON string literals (decodeString).
#include <algorithm>
#include <string>

#include "world/world_file_detail.h"

namespace orvane::world_file {

size_t decodeString(std::string_view text, size_t at, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = std::min(at + 1, n);
  size_t run = i;
  while (i < n) {
    unsigned char c = s[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t len = utf8Length(s + i, n - i);
      if (len != 0) {
        i += len;
        continue;
      }
      out.append(text.data() + run, i - run);
      out.append("\xEF\xBF\xBD");
      ++i;
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
    if (c == '"') return i + 1;
    // A backslash escape (raw control bytes never pass the syntax check).
    char e = i + 1 < n ? text[i + 1] : '\0';
    i = std::min(i + 2, n);
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        // Broken digits only reach here without the syntax check; they read as U+FFFD.
        const int digits = hexQuadAt(text, i);
        uint32_t cp = digits < 0 ? 0xFFFD : uint32_t(digits);
        i = std::min(i + 4, n);
        if (cp >= 0xD800 && cp < 0xE000) {
          bool paired = false;
          if (cp < 0xDC00 && i + 2 <= n && text[i] == '\\' && text[i + 1] == 'u') {
            const int low = hexQuadAt(text, i + 2);  // -1 unless four hex digits follow
            if (low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + uint32_t(low - 0xDC00);
              i += 6;
              paired = true;
            }
          }
          if (!paired) cp = 0xFFFD;
        }
        appendUtf8(out, cp);
        break;
      }
      default: out.push_back(e); break;  // " \ /
    }
    run = i;
  }
  out.append(text.data() + run, n - run);  // unterminated: only without the syntax check
  return n;
}

}  // namespace orvane::world_file
