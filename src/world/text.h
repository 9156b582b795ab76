// Byte-level text helpers shared by the world file, the JSON writer and the HTTP front: hex
// digits, strict UTF-8, percent-decoding and the case foldings. Each input folds case by its own
// rule, so there are several foldings, each named for the input it serves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// ---- Hex digits -------------------------------------------------------------------------------

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// The value of one hex digit of either case, or -1 for any other byte.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the four hex digits at text[at] (a JSON \u escape), or -1 when fewer than four
// bytes remain or one of them is not a hex digit.
int hexQuadAt(std::string_view text, size_t at);

// ---- UTF-8 ------------------------------------------------------------------------------------

// U+FFFD, which every broken sequence reads as wherever the server repairs text.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the UTF-8 sequence that starts at s[0] of the `n` (at least 1) bytes at s, and its
// code point in `cp`; 0 when s[0] does not start a valid sequence. Strict: shortest form only,
// no surrogates, nothing above U+10FFFF, and a sequence cut off by the end of the bytes is
// invalid. An ASCII byte is a sequence of length 1. Inline because the JSON writer and the
// world file reader call it for every non-ASCII character; always inlined, so that a caller that
// wants only the length pays nothing for the code point.
[[gnu::always_inline]] inline size_t utf8Decode(const unsigned char* s, size_t n, uint32_t& cp) {
  const unsigned char b0 = s[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if (b0 < 0xC2) return 0;  // continuation byte or overlong two-byte start
  if (b0 < 0xE0) {
    if (n < 2 || (s[1] & 0xC0) != 0x80) return 0;
    cp = (uint32_t(b0 & 0x1F) << 6) | (s[1] & 0x3F);
    return 2;
  }
  if (b0 < 0xF0) {
    if (n < 3 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return 0;
    if (b0 == 0xE0 && s[1] < 0xA0) return 0;   // overlong
    if (b0 == 0xED && s[1] >= 0xA0) return 0;  // surrogates
    cp = (uint32_t(b0 & 0x0F) << 12) | (uint32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    return 3;
  }
  if (b0 < 0xF5) {
    if (n < 4 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80) {
      return 0;
    }
    if (b0 == 0xF0 && s[1] < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && s[1] >= 0x90) return 0;  // above U+10FFFF
    cp = (uint32_t(b0 & 0x07) << 18) | (uint32_t(s[1] & 0x3F) << 12) |
         (uint32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    return 4;
  }
  return 0;
}

// utf8Decode without the code point.
inline size_t utf8Length(const unsigned char* s, size_t n) {
  uint32_t cp;
  return utf8Decode(s, n, cp);
}

// utf8Length of the sequence at text[at] (at < text.size()).
inline size_t utf8LengthAt(std::string_view text, size_t at) {
  return utf8Length(reinterpret_cast<const unsigned char*>(text.data()) + at, text.size() - at);
}

// Appends the UTF-8 form of a code point (at most U+10FFFF; surrogates are not refused).
void appendUtf8(std::string& out, uint32_t cp);

// The text without Unicode white space at either end (tab, line feed, vertical tab, form feed,
// carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). Bytes that are not valid UTF-8 are never white space.
std::string_view trimSpace(std::string_view text);

// Number of Unicode characters; every byte that is not part of a valid UTF-8 sequence counts
// as one character.
size_t characterCount(std::string_view text);

// ---- Percent-decoding -------------------------------------------------------------------------

// Every "%XY" (hex digits of either case) turned into its byte, "%00" included; every other
// byte, '+' included, kept. Nothing when a '%' is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

// ---- Case folding -----------------------------------------------------------------------------

constexpr char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
// ASCII letters turned to lower case; every other byte kept (Cyrillic too).
std::string asciiLower(std::string_view text);
// Same length and the same bytes once ASCII letters are lowered: HTTP header names.
bool equalFoldAscii(std::string_view a, std::string_view b);

// A request body's key folded for matching: ASCII letters lowered, and the two non-ASCII letters
// whose simple case folding is an ASCII letter (KELVIN SIGN U+212A to "k", LONG S U+017F to
// "s"). Kept apart from worldKeyMatches: request bodies refuse the Turkish i's that the world
// file accepts, and both behaviours are relied on.
std::string foldRequestKey(std::string_view key);

// Whether a world file key matches a field name (ASCII): ASCII letters without regard to case,
// and the four non-ASCII letters that fold onto ASCII ones (KELVIN SIGN "k", LONG S "s", DOTTED
// CAPITAL I U+0130 and DOTLESS SMALL I U+0131 "i"). Compares in place, without a folded copy,
// because the world file reader calls it for every key of a large file.
bool worldKeyMatches(std::string_view key, std::string_view name);

// An account key as an administrator types it: ASCII letters lowered, and the two capitals whose
// lower case is an ASCII letter (U+0130 to "i", KELVIN SIGN to "k"). Kept apart from the key
// foldings: it lowers rather than folds, so LONG S (already lower case) and U+0131 stay.
std::string lowerLoginKey(std::string_view typed);

}  // namespace orvane
