// The reader's text pieces: JSON string literals and the matching of object keys to field names.
#include <algorithm>
#include <string>

#include "world/world_file_detail.h"

namespace orvane::world_file {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The four hex digits at `from` (missing ones read as 0).
uint32_t u4(std::string_view s, size_t from) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    v = v * 16 + uint32_t(from + k < s.size() ? hexValue(s[from + k]) : 0);
  }
  return v;
}

}  // namespace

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
      size_t len = validUtf8(s + i, n - i);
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
        uint32_t cp = u4(text, i);
        i = std::min(i + 4, n);
        if (cp >= 0xD800 && cp < 0xE000) {
          bool paired = false;
          if (cp < 0xDC00 && i + 6 <= n && text[i] == '\\' && text[i + 1] == 'u' &&
              isHex(text[i + 2]) && isHex(text[i + 3]) && isHex(text[i + 4]) &&
              isHex(text[i + 5])) {
            uint32_t low = u4(text, i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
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

// Matches an object key to a field name: ASCII letters without regard to case, and the four
// non-ASCII letters that fold onto ASCII ones (Kelvin sign, long s, dotted and dotless i).
bool keyMatches(std::string_view key, std::string_view name) {
  size_t j = 0;
  for (size_t i = 0; i < key.size(); ++j) {
    if (j >= name.size()) return false;
    unsigned char c = key[i];
    unsigned char want = name[j];
    if (want >= 'A' && want <= 'Z') want = want - 'A' + 'a';
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
      if (c != want) return false;
      ++i;
      continue;
    }
    std::string_view rest = key.substr(i);
    if (rest.starts_with("\xE2\x84\xAA") && want == 'k') {
      i += 3;
    } else if (rest.starts_with("\xC5\xBF") && want == 's') {
      i += 2;
    } else if ((rest.starts_with("\xC4\xB0") || rest.starts_with("\xC4\xB1")) && want == 'i') {
      i += 2;
    } else {
      return false;
    }
  }
  return j == name.size();
}

}  // namespace orvane::world_file
