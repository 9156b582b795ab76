/*
 * Runs the text helpers over tables in which a row holds a label, an input and the exact result,
 * the label being printed when the row fails. Decoding is strict: utf8Decode gives length 0 for
 * anything but a complete, shortest-form sequence. Trimming, counting and folding build on no such
 * guarantee about their input, so invalid bytes are kept or counted one by one, while
 * percentDecode refuses a bad escape as a whole. The folding helpers get the same texts side by
 * side because they differ only in a few non-ASCII letters.
 */
#include "world/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane {
namespace {

// In the row with invalid bytes, the outer spaces go and \xff stops the trim on the left. On the
// right a lone \xa0 stops it: the byte is not the character U+00A0, which in UTF-8 is \xc2\xa0.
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

// An invalid sequence counts by its bytes, not as one character: the cut-off \xe2\x82 gives 2. The
// Cyrillic word has 12 bytes and gives 6.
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

// D0 96 decodes as (0x10 << 6) | 0x16 = 0x416. The refused rows sit just beyond each limit: E0 9F
// BF would be 0x7FF, which fits in two bytes, F0 8F BF BF would be 0xFFFF, which fits in three,
// and F4 90 80 80 would be 0x110000.
TEST(Utf8Decode, StrictShortestFormOnly) {
  struct {
    const char* label;
    std::string in;
    size_t len;
    uint32_t cp;  // read only when len > 0
  } cases[] = {
      {"ASCII", "A", 1, 'A'},
      {"NUL", std::string(1, '\0'), 1, 0},
      {"smallest two-byte", "\xC2\x80", 2, 0x80},
      {"Cyrillic", "\xD0\x96", 2, 0x416},
      {"largest two-byte", "\xDF\xBF", 2, 0x7FF},
      {"smallest three-byte", "\xE0\xA0\x80", 3, 0x800},
      {"last before the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
      {"first after the surrogates", "\xEE\x80\x80", 3, 0xE000},
      {"line separator", "\xE2\x80\xA8", 3, 0x2028},
      {"smallest four-byte", "\xF0\x90\x80\x80", 4, 0x10000},
      {"largest code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"only the first sequence is read", "\xD0\x96\xD0\x96", 2, 0x416},
      {"overlong two-byte slash", "\xC0\xAF", 0, 0},
      {"overlong two-byte, C1", "\xC1\xBF", 0, 0},
      {"overlong three-byte", "\xE0\x9F\xBF", 0, 0},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0, 0},
      {"high surrogate", "\xED\xA0\x80", 0, 0},
      {"low surrogate", "\xED\xBF\xBF", 0, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"F5 lead byte", "\xF5\x80\x80\x80", 0, 0},
      {"FF byte", "\xFF", 0, 0},
      {"lone continuation byte", "\x80", 0, 0},
      {"two-byte cut off", "\xD0", 0, 0},
      {"three-byte cut off", "\xE2\x82", 0, 0},
      {"four-byte cut off", "\xF0\x9F\x98", 0, 0},
      {"ASCII where a continuation belongs", "\xE2\x28\xA1", 0, 0},
      {"lead byte where a continuation belongs", "\xD0\xD0\x96", 0, 0},
  };
  for (const auto& c : cases) {
    // A value that no row expects, so a successful call that forgets to set cp is noticed.
    uint32_t cp = 0xDEAD;
    auto s = reinterpret_cast<const unsigned char*>(c.in.data());
    EXPECT_EQ(utf8Decode(s, c.in.size(), cp), c.len) << c.label;
    if (c.len > 0) EXPECT_EQ(cp, c.cp) << c.label;
    // The leading "x" shifts the sequence by one byte: utf8LengthAt must honour its offset and
    // agree with utf8Decode, including 0 for invalid input.
    EXPECT_EQ(utf8LengthAt("x" + c.in, 1), c.len) << c.label;
  }
}

TEST(Utf8Decode, AppendUtf8RoundTripsAtEveryLengthBoundary) {
  // Mostly pairs of the last code point of one length and the first of the next, such as 0x7F with
  // one byte and 0x80 with two.
  for (uint32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string text;
    appendUtf8(text, cp);
    uint32_t back = 0;
    // A length equal to the whole text shows that appendUtf8 wrote exactly one sequence and
    // nothing after it.
    EXPECT_EQ(utf8Decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), back),
              text.size())
        << cp;
    EXPECT_EQ(back, cp);
  }
}

TEST(HexDigits, ValuesOfEitherCase) {
  struct {
    const char* label;
    std::string text;
    size_t at;
    int quad;
  } cases[] = {
      {"lower case", "00e9", 0, 0xE9},
      {"upper case", "D83D", 0, 0xD83D},
      {"mixed case at an offset", "\\uFfFd", 2, 0xFFFD},
      {"largest", "ffff", 0, 0xFFFF},
      {"three digits left", "abc", 0, -1},
      {"offset past the end", "ab", 5, -1},
      {"a letter past f", "12g4", 0, -1},
      {"a sign is not a digit", "+123", 0, -1},
      {"a space is not a digit", " 123", 0, -1},
  };
  // -1 cannot be mistaken for a result, since four digits give at most 0xFFFF. The row with offset
  // 5 in a text of 2 catches a length test that subtracts first, because 2 - 5 wraps around in
  // size_t.
  for (const auto& c : cases) EXPECT_EQ(hexQuadAt(c.text, c.at), c.quad) << c.label;
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(hexDigitValue(kLowerHexDigits[v]), v);
    EXPECT_EQ(hexDigitValue(kUpperHexDigits[v]), v);
  }
  // Apart from NUL, these are the direct neighbours of the digit ranges: '/' and ':' around 0-9,
  // '@' and 'G' around A-F, '`' and 'g' around a-f.
  for (char c : {'/', ':', '@', 'G', '`', 'g', '\0'}) EXPECT_EQ(hexDigitValue(c), -1) << c;
}

TEST(PercentDecode, EscapesOfEitherCaseAndNothingElse) {
  struct {
    const char* label;
    std::string in;
    // No value means a malformed escape, which keeps it apart from the valid empty result of an
    // empty input.
    std::optional<std::string> out;
  } cases[] = {
      {"plain text", "/assets/app.js", "/assets/app.js"},
      {"upper-case escape", "/a%2Fb", "/a/b"},
      {"lower-case escape of UTF-8", "/%d0%96", "/\xD0\x96"},
      {"NUL escape", "/a%00b", std::string("/a\0b", 4)},
      {"plus stays a plus", "/a+b", "/a+b"},
      {"escaped percent", "%2541", "%41"},
      {"empty", "", ""},
      {"percent at the end", "/a%", std::nullopt},
      {"one digit at the end", "/a%4", std::nullopt},
      {"bad first digit", "/%G1", std::nullopt},
      {"bad second digit", "/%1G", std::nullopt},
      {"percent followed by an escape", "%%41", std::nullopt},
      {"bad escape after a good one", "%41%zz", std::nullopt},
  };
  // Decoding makes a single pass: in "%2541" the %25 becomes a percent sign, and the 41 after it
  // stays plain text.
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.in), c.out) << c.label;
}

// Each input folds by its own rule; one row shows all of them for one text.
TEST(CaseFolding, EachInputByItsOwnRule) {
  struct {
    const char* label;
    std::string in;
    std::string ascii;    // asciiLower
    std::string request;  // foldRequestKey
    std::string login;    // lowerLoginKey
  } cases[] = {
      {"ASCII letters", "MiXeD-09_Z", "mixed-09_z", "mixed-09_z", "mixed-09_z"},
      {"Cyrillic untouched", "\xD0\x9F\xD1\x80\xD0\x98", "\xD0\x9F\xD1\x80\xD0\x98",
       "\xD0\x9F\xD1\x80\xD0\x98", "\xD0\x9F\xD1\x80\xD0\x98"},
      {"Kelvin sign", "\xE2\x84\xAAIND", "\xE2\x84\xAAind", "kind", "kind"},
      {"long s", "\xC5\xBF" "EED", "\xC5\xBF" "eed", "seed", "\xC5\xBF" "eed"},
      {"dotted capital I", "\xC4\xB0" "D", "\xC4\xB0" "d", "\xC4\xB0" "d", "id"},
      {"dotless small i", "\xC4\xB1" "D", "\xC4\xB1" "d", "\xC4\xB1" "d", "\xC4\xB1" "d"},
      {"cut-off Kelvin sign kept", "\xE2\x84", "\xE2\x84", "\xE2\x84", "\xE2\x84"},
      {"invalid bytes kept", "A\xFF\xC0", "a\xFF\xC0", "a\xFF\xC0", "a\xFF\xC0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asciiLower(c.in), c.ascii) << c.label;
    EXPECT_EQ(foldRequestKey(c.in), c.request) << c.label;
    EXPECT_EQ(lowerLoginKey(c.in), c.login) << c.label;
  }
}

// Matching is wider here than in either key-folding function above: the long s, the Kelvin sign
// and both the dotted and the dotless i are accepted.
TEST(CaseFolding, WorldKeysMatchFieldNames) {
  struct {
    const char* label;
    std::string key;
    std::string name;
    bool match;
  } cases[] = {
      {"same", "seed", "seed", true},
      {"ASCII case on both sides", "SEED", "Seed", true},
      {"Kelvin sign", "\xE2\x84\xAA" "IND", "kind", true},
      {"long s", "\xC5\xBF" "eed", "seed", true},
      {"dotted capital I", "\xC4\xB0" "d", "id", true},
      {"dotless small i", "\xC4\xB1" "D", "id", true},
      {"Kelvin sign is no s", "\xE2\x84\xAA" "eed", "seed", false},
      {"Cyrillic never matches", "\xD0\xB0", "a", false},
      {"key longer", "seeds", "seed", false},
      {"key shorter", "see", "seed", false},
      {"empty key", "", "seed", false},
      {"cut-off Kelvin sign", "\xE2\x84", "k", false},
  };
  for (const auto& c : cases) EXPECT_EQ(worldKeyMatches(c.key, c.name), c.match) << c.label;
}

TEST(CaseFolding, HeaderNamesFoldOnlyAscii) {
  EXPECT_TRUE(equalFoldAscii("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equalFoldAscii("Content-Type", "Content-Typ"));
  // The second bytes, 94 and B4, differ only in bit 0x20, so folding that touched bytes outside
  // A-Z would wrongly match them.
  EXPECT_FALSE(equalFoldAscii("\xD0\x94", "\xD0\xB4"));  // Д and д
  EXPECT_TRUE(equalFoldAscii("", ""));
}

}  // namespace
}  // namespace orvane
