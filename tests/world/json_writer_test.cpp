/*
 * Pins down the exact bytes of the JSON output, so that a change in number form, escaping or comma
 * placement fails a comparison. The free append functions are tried first, with tables of reals
 * and strings; then a JsonWriter builds whole documents in a string the test owns. Calls follow
 * document order: begin, a key before each value of an object, end. ok() is asked last, since the
 * calls that write values are not checked one by one.
 */
#include "world/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace orvane {
namespace {

// Fixed notation holds from 1e-6 up to just below 1e21 in magnitude, and an exponent is used
// outside that range. The exponent has no padding zero: 1e-7, where printf would give 1e-07.
// Negative zero keeps its sign.
TEST(JsonWriterTest, RealsUseTheShortestRoundTripForm) {
  struct Case {
    const char* label;
    double value;
    const char* want;
  };
  const Case cases[] = {
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "-0"},
      {"whole", 12.0, "12"},
      {"negative whole", -3.0, "-3"},
      {"half", 0.5, "0.5"},
      {"large whole stays fixed", 123456789012.0, "123456789012"},
      {"just below 1e21 stays fixed", 1e20, "100000000000000000000"},
      {"1e21 switches to exponent", 1e21, "1e+21"},
      {"shortest digits", 0.1, "0.1"},
      {"third", 1.0 / 3, "0.3333333333333333"},
      {"1e-6 stays fixed", 0.000001, "0.000001"},
      {"below 1e-6 uses exponent", 1e-7, "1e-7"},
      {"leading exponent zero cut", 2.5e-8, "2.5e-8"},
      {"negative small", -1e-7, "-1e-7"},
      {"two-digit exponent kept", 1e-10, "1e-10"},
      {"three-digit exponent", 1e-100, "1e-100"},
      {"largest double", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {"smallest subnormal", 5e-324, "5e-324"},
      {"coordinate", 1234.5678, "1234.5678"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(appendJsonReal(out, c.value)) << c.label;
    EXPECT_EQ(out, c.want) << c.label;
  }
}

// A refused real leaves the output as it was, hence the "x" put there first. Through the writer
// the refusal must still show in ok() after the array is closed.
TEST(JsonWriterTest, NonFiniteRealsAreRefused) {
  for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    std::string out = "x";
    EXPECT_FALSE(appendJsonReal(out, v));
    EXPECT_EQ(out, "x");

    std::string doc;
    JsonWriter w(doc);
    w.beginArray();
    w.real(v);
    w.endArray();
    EXPECT_FALSE(w.ok());
  }
}

TEST(JsonWriterTest, StringsAreEscapedForHtmlAndControlBytes) {
  struct Case {
    const char* label;
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"plain", "hello", R"("hello")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"other controls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"html", "<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"delete raw", "\x7f", "\"\x7f\""},
      {"cyrillic raw", "Привет, мир", "\"Привет, мир\""},
      {"four-byte raw", "\xF0\x9F\x99\x82", "\"\xF0\x9F\x99\x82\""},
      {"line separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", R"("a\u2028b\u2029")"},
      {"replacement char raw", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"lone continuation", "a\x80z", R"("a\ufffdz")"},
      {"invalid lead", "\xFF\xFE", R"("\ufffd\ufffd")"},
      {"overlong slash", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"overlong three-byte", "\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"truncated sequence then ascii", "\xD0z", R"("\ufffdz")"},
      {"truncated at end", "ok\xE2\x82", R"("ok\ufffd\ufffd")"},
      {"mixed", "<Ж>\x01", R"("\u003cЖ\u003e\u0001")"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.want) << c.label;
  }
}

TEST(JsonWriterTest, WritesCompactNestedValues) {
  // The existing text must survive: the writer appends to the string and does not clear it.
  std::string out = "prefix:";
  JsonWriter w(out);
  w.beginObject();
  w.key("a");
  // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 does not
  // fit a signed 64-bit literal.
  w.integer(-9223372036854775807 - 1);
  w.key("list");
  w.beginArray();
  w.boolean(true);
  w.boolean(false);
  w.null();
  w.beginObject();
  w.endObject();
  w.beginArray();
  w.endArray();
  w.string("s");
  w.endArray();
  w.key("raw");
  w.raw(R"({"x":1})");
  w.key("<k>");
  w.real(2.5);
  w.plainKey("plain");
  w.beginArray();
  // Two pieces make one array element, so no comma is put between them; the comma before "tail"
  // comes from the piece itself.
  w.raw(R"({"head":1)", "}");
  w.raw(R"({"head":2)", R"(,"tail":3})");
  w.endArray();
  w.endObject();
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(out,
            R"(prefix:{"a":-9223372036854775808,"list":[true,false,null,{},[],"s"],)"
            R"("raw":{"x":1},"\u003ck\u003e":2.5,"plain":[{"head":1},{"head":2,"tail":3}]})");
}

// A record's field keys are written without a look at their bytes: a key that would need an
// escape, or one longer than the writer's buffer, must not be taken for plain.
TEST(JsonWriterTest, OnlyKeysWithoutEscapesArePlain) {
  struct Case {
    const char* label;
    std::string_view key;
    bool plain;
  };
  // Both strings must outlive the table, whose keys are views into them.
  const std::string longest(JsonWriter::kPlainKeyBytes, 'k');
  const std::string tooLong = longest + "k";
  const Case cases[] = {
      {"a field key", "next_defense", true},
      {"empty", "", true},
      {"as long as the buffer", longest, true},
      {"one longer", tooLong, false},
      {"quote", "a\"b", false},
      {"backslash", "a\\b", false},
      {"html", "<b>", false},
      {"ampersand", "a&b", false},
      {"control", "a\nb", false},
      {"utf-8", "\xD0\x9B", false},
      {"delete", "a\x7F", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPlainKey(c.key), c.plain) << c.label;
    // Only plain keys may go to plainKey, where both routes must give the same bytes.
    if (!c.plain) continue;
    std::string viaKey, viaPlain;
    JsonWriter a(viaKey), b(viaPlain);
    a.beginObject();
    a.key(c.key);
    a.integer(1);
    a.endObject();
    b.beginObject();
    b.plainKey(c.key);
    b.integer(1);
    b.endObject();
    EXPECT_EQ(viaPlain, viaKey) << c.label;
  }
  static_assert(isPlainKey("units") && !isPlainKey("a<b"), "checked at compile time too");
}

}  // namespace
}  // namespace orvane
