// The pieces of the world file reader, shared by its two passes. Only decodeWorld (world_file.h)
// is meant to be called from outside the world file code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "world/records.h"

namespace orvane::world_file {

inline bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Appends code point `cp` (at most U+10FFFF) as UTF-8.
inline void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// Length of the valid UTF-8 sequence at s (strict: no overlong forms, no surrogates, nothing
// above U+10FFFF), or 0 when the first byte does not start one. `n` (at least 1) bytes are
// readable at s. Inline: the reader calls it for every non-ASCII letter.
inline size_t validUtf8(const unsigned char* s, size_t n) {
  unsigned char b0 = s[0];
  if (b0 < 0x80) return 1;
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) return (n >= 2 && (s[1] & 0xC0) == 0x80) ? 2 : 0;
  if (b0 < 0xF0) {
    if (n < 3 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return 0;
    if (b0 == 0xE0 && s[1] < 0xA0) return 0;
    if (b0 == 0xED && s[1] >= 0xA0) return 0;
    return 3;
  }
  if (b0 < 0xF5) {
    if (n < 4 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80) {
      return 0;
    }
    if (b0 == 0xF0 && s[1] < 0x90) return 0;
    if (b0 == 0xF4 && s[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// Decodes the JSON string literal whose opening quote is at text[at], appending its text to
// `out`; returns the position after its closing quote. Invalid UTF-8 bytes and lone surrogate
// escapes read as U+FFFD. Never reads outside `text` (an unterminated literal ends with it).
size_t decodeString(std::string_view text, size_t at, std::string& out);

// Whether an object key names a field: without regard to case, as the world file is read.
bool keyMatches(std::string_view key, std::string_view name);

// Pass one: the syntax of the whole document. Returns the error text, or an empty text when
// `text` is one well-formed JSON value (with white space around it).
std::string checkSyntax(std::string_view text);

// Pass two: reads the values of `text` into `world` by the stored records' field lists. Safe on
// any input: it never reads outside `text` and always ends. Only on text that passed
// checkSyntax are the world and the returned type error meaningful, so decodeWorld runs both.
std::string readWorld(std::string_view text, World& world);

}  // namespace orvane::world_file
