// Pass two of reading the world file: the values, read into the records by their field lists.
// Null keeps a field as it is (lists and maps become empty); a value of the wrong type is an
// error, and reading stops at the first one (the caller throws the world away then).
//
// Every read is bounded by the text, and every loop consumes at least one byte per turn, so a
// text that never went through the syntax check cannot make the reader fault or hang; it can
// only make it read nonsense.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "world/record_fields.h"
#include "world/world_file.h"
#include "world/world_file_detail.h"

namespace orvane {

namespace world_file {

namespace {

// The type of a value as the reader's errors name it: int64, []main.Unit, map[string]bool.
template <class T>
struct TypeName;
template <>
struct TypeName<std::string> {
  static std::string get() { return "string"; }
};
template <>
struct TypeName<int64_t> {
  static std::string get() { return "int64"; }
};
template <>
struct TypeName<double> {
  static std::string get() { return "float64"; }
};
template <>
struct TypeName<bool> {
  static std::string get() { return "bool"; }
};
template <StoredRecord R>
struct TypeName<R> {
  static std::string get() { return "main." + std::string(Fields<R>::name); }
};
template <class T>
struct TypeName<std::optional<T>> : TypeName<T> {};
template <class T>
struct TypeName<std::vector<T>> {
  static std::string get() { return "[]" + TypeName<T>::get(); }
};
template <class V>
struct TypeName<std::map<std::string, V, std::less<>>> {
  static std::string get() { return "map[string]" + TypeName<V>::get(); }
};

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  std::string error;

  char peek() {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
    return at(i_);
  }

  // True (and consumed) when the next value is null.
  bool null() {
    if (peek() != 'n') return false;
    advance(4);
    return true;
  }

  template <class T>
  void read(T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
      text(out);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      integer(out);
    } else if constexpr (std::is_same_v<T, double>) {
      real(out);
    } else if constexpr (std::is_same_v<T, bool>) {
      boolean(out);
    } else if constexpr (StoredRecord<T>) {
      record(out);
    } else {
      container(out);
    }
  }

  // The value at the top of the document, which must be a World object or null.
  void world(World& w) {
    if (null()) return;
    if (peek() != '{') return mismatch<World>();
    record(w);
  }

 private:
  char at(size_t k) const { return k < s_.size() ? s_[k] : '\0'; }
  void advance(size_t k) { i_ = std::min(i_ + k, s_.size()); }

  void text(std::string& out) {
    if (null()) return;
    if (peek() != '"') return mismatch<std::string>();
    out.clear();
    readString(out);
  }

  void integer(int64_t& out) {
    if (null()) return;
    char c = peek();
    if (c != '-' && !isDigit(c)) return mismatch<int64_t>();
    std::string_view lit = number();
    int64_t v = 0;
    auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v);
    if (r.ec != std::errc() || r.ptr != lit.data() + lit.size()) {
      return typeError("number " + std::string(lit), "int64");
    }
    out = v;
  }

  void real(double& out) {
    if (null()) return;
    char c = peek();
    if (c != '-' && !isDigit(c)) return mismatch<double>();
    std::string_view lit = number();
    double v = 0;
    auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
      // Too small reads as zero or a subnormal; too large is an error.
      v = std::strtod(std::string(lit).c_str(), nullptr);
    }
    if (!std::isfinite(v)) return typeError("number " + std::string(lit), "float64");
    out = v;
  }

  void boolean(bool& out) {
    if (null()) return;
    char c = peek();
    if (c == 't') {
      out = true;
      advance(4);
    } else if (c == 'f') {
      out = false;
      advance(5);
    } else {
      mismatch<bool>();
    }
  }

  // An object of a record: each key is matched to the record's fields in list order; keys that
  // match none are skipped.
  template <class R>
  void record(R& rec) {
    if (null()) return;
    if (peek() != '{') return mismatch<R>();
    members([&](std::string_view key) {
      if (!member(rec, Fields<R>::name, key)) skip();
    });
  }

  // Reads the value of the field of `rec` that `key` names, if any; `owner` is the record whose
  // object holds the key (an embedded record's keys belong to the record around it).
  template <class R>
  bool member(R& rec, std::string_view owner, std::string_view key) {
    return anyField(rec, [&](const auto& f, auto& value) {
      using F = std::decay_t<decltype(f)>;
      if constexpr (F::embedded) {
        return member(value, owner, key);
      } else {
        if (!worldKeyMatches(key, f.key)) return false;
        std::string_view outer = struct_;
        struct_ = owner;
        const size_t depth = depth_;
        if (depth < path_.size()) path_[depth] = f.key;
        depth_ = depth + 1;
        read(value);
        depth_ = depth;
        struct_ = outer;
        return true;
      }
    });
  }

  template <class T>
  void container(std::optional<T>& out) {
    if (null()) {
      out.reset();
    } else if (peek() == '{') {
      if (!out) out.emplace();
      record(*out);
    } else {
      mismatch<T>();
      out.reset();
    }
  }

  // A list is read over its current elements (kept where the file's element leaves a field out).
  template <class T>
  void container(std::vector<T>& v) {
    if (null()) {
      v.clear();
      return;
    }
    if (peek() != '[') return mismatch<std::vector<T>>();
    advance(1);
    size_t k = 0;
    if (peek() == ']') {
      advance(1);
    } else {
      for (;;) {
        if (k >= v.size()) v.emplace_back();
        read(v[k]);
        ++k;
        if (!error.empty()) return;
        if (peek() == ',') {
          advance(1);
          continue;
        }
        advance(1);  // ']'
        break;
      }
    }
    v.resize(k);
  }

  // A map: every value starts from its default; keys already present and not in the file stay.
  template <class V>
  void container(std::map<std::string, V, std::less<>>& m) {
    if (null()) {
      m.clear();
      return;
    }
    if (peek() != '{') return mismatch<std::map<std::string, V, std::less<>>>();
    members([&](std::string_view key) {
      V v{};
      read(v);
      m.insert_or_assign(std::string(key), std::move(v));
    });
  }

  // Calls onMember(key) with the position at each member's value; stops at the first error.
  template <class F>
  void members(F&& onMember) {
    advance(1);  // '{'
    if (peek() == '}') {
      advance(1);
      return;
    }
    std::string key;
    for (;;) {
      peek();
      key.clear();
      readString(key);
      peek();
      advance(1);  // ':'
      onMember(std::string_view(key));
      if (!error.empty()) return;
      if (peek() == ',') {
        advance(1);
        continue;
      }
      advance(1);  // '}'
      return;
    }
  }

  void skip() {
    char c = peek();
    if (c == '"') {
      skipString();
      return;
    }
    if (c != '{' && c != '[') {
      if (c == 't' || c == 'n') {
        advance(4);
      } else if (c == 'f') {
        advance(5);
      } else if (number().empty()) {
        advance(1);
      }
      return;
    }
    size_t depth = 0;
    do {
      c = at(i_);
      if (c == '"') {
        skipString();
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && depth > 0) --depth;
      advance(1);
    } while (depth > 0 && i_ < s_.size());
  }

  const char* kindOfNext() {
    switch (peek()) {
      case '"': return "string";
      case '{': return "object";
      case '[': return "array";
      case 't': case 'f': return "bool";
      default: return "number";
    }
  }

  template <class T>
  void mismatch() {
    typeError(kindOfNext(), TypeName<T>::get());
    skip();
  }

  void typeError(const std::string& value, const std::string& type) {
    if (!error.empty()) return;
    if (struct_.empty()) {
      error = "json: cannot unmarshal " + value + " into Go value of type " + type;
      return;
    }
    std::string field;
    for (size_t k = 0; k < std::min(depth_, path_.size()); ++k) {
      if (!field.empty()) field += '.';
      field += path_[k];
    }
    error = "json: cannot unmarshal " + value + " into Go struct field " + std::string(struct_) +
            "." + field + " of type " + type;
  }

  std::string_view number() {
    size_t start = i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
        ++i_;
      } else {
        break;
      }
    }
    return s_.substr(start, i_ - start);
  }

  void skipString() {
    advance(1);
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return;
      }
      advance(c == '\\' ? 2 : 1);
    }
  }

  void readString(std::string& out) { i_ = decodeString(s_, i_, out); }

  std::string_view s_;
  size_t i_ = 0;
  std::string_view struct_;  // the record whose object holds the field being read
  // The keys from the document's top down to the value being read, for the type errors. The
  // records nest four deep (players, units, goal, x); deeper keys would only be left out.
  std::array<std::string_view, 8> path_;
  size_t depth_ = 0;
};

}  // namespace

std::string readWorld(std::string_view text, World& world) {
  Reader r(text);
  r.world(world);
  return r.error;
}

}  // namespace world_file

Status decodeWorld(std::string_view text, World& world) {
  if (std::string e = world_file::checkSyntax(text); !e.empty()) return Status::error(std::move(e));
  if (std::string e = world_file::readWorld(text, world); !e.empty()) {
    return Status::error(std::move(e));
  }
  return {};
}

}  // namespace orvane
