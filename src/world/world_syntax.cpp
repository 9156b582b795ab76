// Pass one of reading the world file: the syntax of the whole document, so that a damaged
// file is refused, with the first fault's reason, before anything is read into the world.
#include <string>
#include <vector>

#include "world/world_file_detail.h"

namespace orvane::world_file {

namespace {

// Objects and arrays count together. The test runs before the push, so 10000 nested containers
// pass and the next opening bracket is refused.
constexpr size_t kMaxDepth = 10000;

// The offending byte as the syntax errors show it: 'x', '\n', '\x01', '\u00a0'.
std::string quoteChar(unsigned char c) {
  // Both quote marks leave early: the single quote needs a backslash inside the single quotes,
  // while the double quote is shown bare.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string q = "'";
  switch (c) {
    case '\a': q += "\\a"; break;
    case '\b': q += "\\b"; break;
    case '\f': q += "\\f"; break;
    case '\n': q += "\\n"; break;
    case '\r': q += "\\r"; break;
    case '\t': q += "\\t"; break;
    case '\v': q += "\\v"; break;
    case '\\': q += "\\\\"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        q += "\\x";
        q += kLowerHexDigits[c >> 4];
        q += kLowerHexDigits[c & 0xF];
      } else if (c < 0x80) {
        q += char(c);
      } else if (c < 0xA1 || c == 0xAD) {
        q += "\\u00";
        q += kLowerHexDigits[c >> 4];
        q += kLowerHexDigits[c & 0xF];
      } else {
        appendUtf8(q, c);  // the byte read as a Latin-1 letter
      }
  }
  q += "'";
  return q;
}

const char* const kEndOfInput = "unexpected end of JSON input";

// Pass one: the syntax of the whole document. Returns the error text or an empty text.
class Checker {
 public:
  // Keeps only a view, so the text must outlive the checker.
  explicit Checker(std::string_view s) : s_(s) {}

  std::string run() {
    // Nesting is tracked here and not by recursion, so a deeply nested document grows this vector
    // and not the call stack.
    std::vector<char> open;  // '{' or '[' per open container
    for (;;) {
      // A value is expected here.
      if (!spaceUntilEnd()) return kEndOfInput;
      unsigned char c = s_[i_];
      bool closed = false;
      if (c == '{' || c == '[') {
        if (open.size() >= kMaxDepth) return invalid(c, "exceeded max depth");
        open.push_back(char(c));
        ++i_;
        if (!spaceUntilEnd()) return kEndOfInput;
        if (c == '{') {
          // A closing brace is accepted in place of a key only right after the opening one. After
          // a comma memberKey runs at once, so {"a":1,} is refused.
          if (s_[i_] == '}') {
            ++i_;
            open.pop_back();
            closed = true;
          } else if (std::string e = memberKey(); !e.empty()) {
            return e;
          } else {
            // memberKey has consumed the key and its colon, so the next turn of the outer loop
            // reads the member's value.
            continue;
          }
        } else if (s_[i_] == ']') {
          ++i_;
          open.pop_back();
          closed = true;
        } else {
          continue;
        }
      }
      // An empty container is already a complete value; any other value reaching this point is a
      // scalar.
      if (!closed) {
        std::string e = scalar();
        if (!e.empty()) return e;
      }
      // After a complete value: close containers or move to the next element.
      for (;;) {
        // The result is ignored because the end of input is right when nothing is open and an
        // error otherwise; the two tests below decide.
        spaceUntilEnd();
        if (open.empty()) {
          if (i_ < s_.size()) return invalid(s_[i_], "after top-level value");
          return {};
        }
        if (i_ >= s_.size()) return kEndOfInput;
        c = s_[i_];
        if (open.back() == '{') {
          if (c == '}') {
            ++i_;
            open.pop_back();
            // The closed object is itself a complete value of its parent, so this loop runs again
            // one level up. In [{}] the ] is then judged against the array.
            continue;
          }
          if (c != ',') return invalid(c, "after object key:value pair");
          ++i_;
          if (!spaceUntilEnd()) return kEndOfInput;
          if (std::string e = memberKey(); !e.empty()) return e;
          break;
        }
        if (c == ']') {
          ++i_;
          open.pop_back();
          continue;
        }
        if (c != ',') return invalid(c, "after array element");
        ++i_;
        // Back to the outer loop, which demands a value. So in [1,] the ] fails in scalar as
        // "looking for beginning of value".
        break;
      }
    }
  }

 private:
  static std::string invalid(unsigned char c, const char* context) {
    return "invalid character " + quoteChar(c) + " " + context;
  }

  // Skips white space; false at the end of the input.
  bool spaceUntilEnd() {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
    return i_ < s_.size();
  }

  // At the first byte of an object key: the key, the colon.
  std::string memberKey() {
    // Callers have already skipped white space and found a byte, so this index is in range.
    if (s_[i_] != '"') return invalid(s_[i_], "looking for beginning of object key string");
    if (std::string e = string(); !e.empty()) return e;
    if (!spaceUntilEnd()) return kEndOfInput;
    if (s_[i_] != ':') return invalid(s_[i_], "after object key");
    ++i_;
    return {};
  }

  std::string scalar() {
    unsigned char c = s_[i_];
    if (c == '"') return string();
    if (c == '-' || isDigit(c)) return number();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return invalid(c, "looking for beginning of value");
  }

  std::string string() {
    ++i_;  // opening quote
    const size_t n = s_.size();
    while (i_ < n) {
      unsigned char c = s_[i_];
      if (c == '"') {
        ++i_;
        return {};
      }
      // Bytes from 0x80 up pass without a UTF-8 check; decodeString replaces invalid ones later.
      if (c < 0x20) return invalid(c, "in string literal");
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (++i_ >= n) return kEndOfInput;
      c = s_[i_];
      switch (c) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          ++i_;
          break;
        case 'u':
          ++i_;
          for (int k = 0; k < 4; ++k, ++i_) {
            if (i_ >= n) return kEndOfInput;
            if (hexDigitValue(s_[i_]) < 0) return invalid(s_[i_], "in \\u hexadecimal character escape");
          }
          break;
        default:
          return invalid(c, "in string escape code");
      }
    }
    return kEndOfInput;
  }

  std::string number() {
    const size_t n = s_.size();
    if (s_[i_] == '-') {
      if (++i_ >= n) return kEndOfInput;
      if (!isDigit(s_[i_])) return invalid(s_[i_], "in numeric literal");
    }
    // A leading zero ends the integer part. In 01 the number is just 0, and the caller then
    // refuses the 1 as a character after a complete value.
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < n && isDigit(s_[i_])) ++i_;
    }
    if (i_ < n && s_[i_] == '.') {
      if (++i_ >= n) return kEndOfInput;
      if (!isDigit(s_[i_])) return invalid(s_[i_], "after decimal point in numeric literal");
      while (i_ < n && isDigit(s_[i_])) ++i_;
    }
    if (i_ < n && (s_[i_] == 'e' || s_[i_] == 'E')) {
      if (++i_ >= n) return kEndOfInput;
      if (s_[i_] == '+' || s_[i_] == '-') {
        if (++i_ >= n) return kEndOfInput;
      }
      if (!isDigit(s_[i_])) return invalid(s_[i_], "in exponent of numeric literal");
      while (i_ < n && isDigit(s_[i_])) ++i_;
    }
    return {};
  }

  std::string literal(std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k, ++i_) {
      if (i_ >= s_.size()) return kEndOfInput;
      if (s_[i_] != word[k]) {
        // The joined text is a temporary that lives until the end of this statement, long enough
        // for invalid to copy it into its result.
        return invalid(s_[i_], ("in literal " + std::string(word) + " (expecting " +
                                quoteChar(word[k]) + ")").c_str());
      }
    }
    return {};
  }

  std::string_view s_;
  // The next unread byte. On an invalid character it stays on that byte.
  size_t i_ = 0;
};

}  // namespace

std::string checkSyntax(std::string_view text) { return Checker(text).run(); }

}  // namespace orvane::world_file
