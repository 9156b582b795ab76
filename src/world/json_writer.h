// The project's one JSON writer. Every answer and the world file go through it, so that the byte
// form is fixed: compact; "<", ">", "&", U+2028 and U+2029 escaped as \u003c \u003e \u0026
// \u2028 \u2029; control characters escaped; invalid UTF-8 written as U+FFFD; reals in the
// shortest form that reads back to the same double (no fraction for whole values, exponent form
// below 1e-6 and from 1e21 up, e.g. 1e-7, 2.5e-8, 1e+21). The caller writes map keys in sorted
// order and record fields in their declared order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class JsonWriter {
 public:
  // Appends to `out`, which must outlive the writer.
  explicit JsonWriter(std::string& out);

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // An object key; the value follows with the next call.
  void key(std::string_view k);
  // The same for a key known to need no escape and to be at most kPlainKeyBytes long (a record's
  // field key, checked where its list is made): written without looking at its bytes.
  void plainKey(std::string_view k);
  static constexpr size_t kPlainKeyBytes = 64;
  void string(std::string_view s);
  void integer(int64_t v);
  // A non-finite value writes null and makes ok() false: the caller must not use the output.
  void real(double v);
  void boolean(bool v);
  void null();
  // Inserts already-encoded JSON as one value.
  void raw(std::string_view json);
  // The same for a value kept in two pieces (a kept head and the viewer's own tail).
  void raw(std::string_view head, std::string_view tail);
  // Inserts already-encoded members ("key":value,...; possibly empty) into the open object.
  void rawMembers(std::string_view members);
  // Marks the output unusable, as a non-finite real does.
  void fail() { ok_ = false; }

  bool ok() const { return ok_; }

 private:
  void separate();
  // Like separate(), but reports whether a ',' is due instead of writing it.
  bool comma();
  std::string& out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool afterKey_ = false;
  bool ok_ = true;
};

// Whether `k` may be written as a key as it is: no byte JSON or this writer escapes, and no
// longer than JsonWriter::kPlainKeyBytes.
constexpr bool isPlainKey(std::string_view k) {
  if (k.size() > JsonWriter::kPlainKeyBytes) return false;
  for (char c : k) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      return false;
    }
  }
  return true;
}

// Appends the JSON string literal of s (with quotes) to out.
void appendJsonString(std::string& out, std::string_view s);
// Appends the shortest round-trip form of a finite real; returns false for NaN/inf.
bool appendJsonReal(std::string& out, double v);

}  // namespace orvane
