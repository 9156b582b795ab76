/*
 * Builds JSON text in a caller's string, one token per call, with strings and reals formatted by
 * two free functions that also work on their own. The writer tracks its place with a stack holding
 * one flag per open container and a flag for a key still waiting for its value. Both are read and
 * updated by comma(), which must therefore run exactly once per key or value, before its bytes go
 * out. Nesting is not checked: every end call must match a begin call, and a key must be followed
 * by one value.
 */
#include "world/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "world/text.h"

namespace orvane {

namespace {

// Byte classes for the string scanner: 0 = copied as is, 1 = needs an escape, 2 = first byte of
// a multi-byte sequence (or an invalid byte) that must be checked.
constexpr std::array<uint8_t, 256> makeClasses() {
  std::array<uint8_t, 256> c{};
  for (int b = 0; b < 0x20; ++b) c[b] = 1;
  c['"'] = 1;
  c['\\'] = 1;
  c['<'] = 1;
  c['>'] = 1;
  c['&'] = 1;
  for (int b = 0x80; b < 0x100; ++b) c[b] = 2;
  return c;
}
constexpr std::array<uint8_t, 256> kClass = makeClasses();

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\"", 2); return;
    case '\\': out.append("\\\\", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\r': out.append("\\r", 2); return;
    case '\t': out.append("\\t", 2); return;
    case '\b': out.append("\\b", 2); return;
    case '\f': out.append("\\f", 2); return;
    default: {
      char u[6] = {'\\', 'u', '0', '0', kLowerHexDigits[c >> 4], kLowerHexDigits[c & 0xF]};
      out.append(u, 6);
    }
  }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  out.push_back('"');
  size_t i = 0;
  size_t run = 0;  // start of the pending run of bytes copied as they are
  while (i < n) {
    uint8_t cls = kClass[s[i]];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      // Two-byte letters (Cyrillic) are the common case: no code point needed.
      if (s[i] >= 0xC2 && s[i] < 0xE0 && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
        // U+2028 and U+2029 take three bytes in UTF-8, so this shortcut cannot skip past them.
        // 0xC0 and 0xC1 stay out of it because they could only begin overlong forms.
        i += 2;
        continue;
      }
      uint32_t cp = 0;
      size_t len = utf8Decode(s + i, n - i, cp);
      if (len != 0 && cp != 0x2028 && cp != 0x2029) {
        i += len;
        continue;
      }
      out.append(text.data() + run, i - run);
      if (len == 0) {
        out.append("\\ufffd", 6);
        i += 1;
      } else {
        out.append(cp == 0x2028 ? "\\u2028" : "\\u2029", 6);
        i += len;
      }
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
    appendEscape(out, s[i]);
    ++i;
    run = i;
  }
  out.append(text.data() + run, n - run);
  out.push_back('"');
}

bool appendJsonReal(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  char buf[64];
  double a = std::fabs(v);
  // Zero is kept out of the exponent form. The bounds also keep the fixed form short enough for
  // the buffer, where 1e300 would need 301 digits.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    size_t n = size_t(r.ptr - buf);
    // A two-digit negative exponent loses its leading zero: 1e-07 -> 1e-7.
    if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
      buf[n - 2] = buf[n - 1];
      --n;
    }
    out.append(buf, n);
  } else {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, size_t(r.ptr - buf));
  }
  return true;
}

JsonWriter::JsonWriter(std::string& out) : out_(out) {}

// In an array of 1 and 2, the first value finds the flag true, clears it and gets no comma; the
// second finds it false and gets one. A value after a key leaves the flag alone, since the key
// already used it.
bool JsonWriter::comma() {
  if (afterKey_) {
    afterKey_ = false;
    return false;
  }
  if (first_.empty()) return false;
  if (first_.back()) {
    first_.back() = false;
    return false;
  }
  return true;
}

void JsonWriter::separate() {
  if (comma()) out_.push_back(',');
}

// The scalar writers below build "separator + value" in a small buffer and append it once:
// a world file holds millions of short values, and one append each halves the encoding time.
namespace {

constexpr size_t kShort = 64;

bool plainShort(std::string_view s) {
  if (s.size() > kShort) return false;
  for (unsigned char c : s) {
    if (kClass[c] != 0) return false;
  }
  return true;
}

}  // namespace

void JsonWriter::beginObject() {
  separate();
  // The separator belongs to the parent, so it must be settled before the new container's flag is
  // pushed.
  out_.push_back('{');
  first_.push_back(true);
}

void JsonWriter::endObject() {
  out_.push_back('}');
  first_.pop_back();
}

void JsonWriter::beginArray() {
  separate();
  out_.push_back('[');
  first_.push_back(true);
}

void JsonWriter::endArray() {
  out_.push_back(']');
  first_.pop_back();
}

void JsonWriter::key(std::string_view k) {
  static_assert(kShort <= kPlainKeyBytes, "a short plain key fits plainKey's buffer");
  if (plainShort(k)) {
    plainKey(k);
    return;
  }
  separate();
  appendJsonString(out_, k);
  out_.push_back(':');
  afterKey_ = true;
}

void JsonWriter::plainKey(std::string_view k) {
  // The four extra bytes hold the comma, two quotes and colon. The key's length is not checked
  // here, so the caller must keep within kPlainKeyBytes.
  char buf[kPlainKeyBytes + 4];
  size_t n = 0;
  if (comma()) buf[n++] = ',';
  buf[n++] = '"';
  if (!k.empty()) std::memcpy(buf + n, k.data(), k.size());
  n += k.size();
  buf[n++] = '"';
  buf[n++] = ':';
  out_.append(buf, n);
  afterKey_ = true;
}

void JsonWriter::string(std::string_view s) {
  if (!plainShort(s)) {
    separate();
    appendJsonString(out_, s);
    return;
  }
  char buf[kShort + 3];
  size_t n = 0;
  if (comma()) buf[n++] = ',';
  buf[n++] = '"';
  // An empty view may carry a null pointer, which memcpy must never see.
  if (!s.empty()) std::memcpy(buf + n, s.data(), s.size());
  n += s.size();
  buf[n++] = '"';
  out_.append(buf, n);
}

void JsonWriter::integer(int64_t v) {
  // The longest case is a comma plus the 20 characters of the smallest int64_t.
  char buf[24];
  size_t n = 0;
  if (comma()) buf[n++] = ',';
  auto r = std::to_chars(buf + n, buf + sizeof buf, v);
  out_.append(buf, size_t(r.ptr - buf));
}

void JsonWriter::real(double v) {
  if (!std::isfinite(v)) {
    separate();
    out_.append("null", 4);
    // Nothing in the writer sets this back to true, so one bad real marks the whole output.
    ok_ = false;
    return;
  }
  char buf[72];
  size_t n = 0;
  if (comma()) buf[n++] = ',';
  double a = std::fabs(v);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    // Rare: the exponent form with its clean-up.
    std::string text;
    appendJsonReal(text, v);
    std::memcpy(buf + n, text.data(), text.size());
    n += text.size();
  } else {
    // Assigned, not added: the difference is taken from the start of buf and so already counts the
    // comma.
    n = size_t(std::to_chars(buf + n, buf + sizeof buf, v, std::chars_format::fixed).ptr - buf);
  }
  out_.append(buf, n);
}

void JsonWriter::boolean(bool v) {
  if (comma()) {
    out_.append(v ? ",true" : ",false", v ? 5 : 6);
  } else {
    out_.append(v ? "true" : "false", v ? 4 : 5);
  }
}

void JsonWriter::null() {
  separate();
  out_.append("null", 4);
}

void JsonWriter::raw(std::string_view json) {
  separate();
  out_.append(json);
}

void JsonWriter::raw(std::string_view head, std::string_view tail) {
  separate();
  out_.append(head);
  out_.append(tail);
}

void JsonWriter::rawMembers(std::string_view members) {
  // Must come before separate(), which would clear the flag with no member written; the next key
  // would then put a comma straight after the brace.
  if (members.empty()) return;
  separate();
  out_.append(members);
}

}  // namespace orvane
