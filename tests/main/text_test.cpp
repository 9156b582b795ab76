/*
 * Runs table-driven checks of two text helpers on UTF-8 input, malformed bytes included. A
 * mismatch prints the row's label and the loop goes on, so one failing row does not hide the rest.
 */
#include "main/text.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

// White space goes by code point, not by byte: a no-break space is the pair C2 A0 and is trimmed,
// while a lone A0 byte is invalid UTF-8 and stops the trim.
TEST(TrimSpace, UnicodeWhiteSpaceAtBothEnds) {
  struct {
    const char* label;
    std::string in;
    std::string out;
  } cases[] = {
      {"ASCII white space", " \t\n\v\f\rScout \r\n", "Scout"},
      {"NEL and no-break space", "\u0085\u00a0Scout\u00a0", "Scout"},
      {"ogham, en quad to hair space", "\u1680\u2000\u200aScout\u2005", "Scout"},
      {"line and paragraph separators", "\u2028Scout\u2029", "Scout"},
      {"narrow no-break, math, ideographic", "\u202f\u205fScout\u3000", "Scout"},
      {"inner space kept", "  Sc out  ", "Sc out"},
      {"zero-width space is not white space", "\u200bScout\u200b", "\u200bScout\u200b"},
      {"Mongolian vowel separator is not white space", "\u180eScout", "\u180eScout"},
      {"invalid byte stops the trim", " \xff Scout \xa0 ", "\xff Scout \xa0"},
      {"only white space", " \u3000\t", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.label;
}

// A valid sequence counts once whatever its length; otherwise each byte counts. E2 82 lacks its
// third byte and gives 2, as does the overlong C0 AF.
TEST(CharacterCount, CountsCharactersNotBytes) {
  struct {
    const char* label;
    std::string in;
    size_t count;
  } cases[] = {
      {"ASCII", "hello", 5},
      {"Cyrillic", "привет", 6},
      {"four-byte character", "\U0001F600!", 2},
      {"each invalid byte counts once", "\xff\xfe", 2},
      {"truncated sequence", "\xe2\x82", 2},
      {"overlong form", "\xc0\xaf", 2},
      {"empty", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(characterCount(c.in), c.count) << c.label;
}

}  // namespace
}  // namespace orvane
