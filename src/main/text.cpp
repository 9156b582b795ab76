#include "main/text.h"

#include <cstdint>

namespace orvane {

namespace {

// Decodes one UTF-8 sequence starting at text[i]; sets `len` to its byte length. Returns -1 and
// len 1 for a byte that does not start a valid, shortest-form sequence.
int32_t decodeAt(std::string_view text, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t c = b(i);
  len = 1;
  if (c < 0x80) return c;
  size_t n;
  int32_t cp;
  int32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (i + n > text.size()) return -1;
  for (size_t k = 1; k < n; ++k) {
    uint8_t t = b(i + k);
    if ((t & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (t & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  len = n;
  return cp;
}

bool isSpace(int32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Length of the valid sequence that ends exactly at `end`, or 0 when none does.
size_t lastSequence(std::string_view text, size_t end, int32_t& cp) {
  for (size_t n = 1; n <= 4 && n <= end; ++n) {
    size_t len;
    int32_t c = decodeAt(text, end - n, len);
    if (c >= 0 && len == n) {
      cp = c;
      return n;
    }
    // Only continuation bytes may precede the end of a longer sequence.
    if ((static_cast<uint8_t>(text[end - n]) & 0xC0) != 0x80) break;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len;
    int32_t cp = decodeAt(text, begin, len);
    if (cp < 0 || !isSpace(cp)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    int32_t cp = -1;
    size_t len = lastSequence(text, end, cp);
    if (len == 0 || !isSpace(cp)) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

size_t characterCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    size_t len;
    decodeAt(text, i, len);
    i += len;
  }
  return count;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace orvane
