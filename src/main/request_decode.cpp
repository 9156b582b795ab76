// Strict decoding of request bodies: broken text repaired inside strings, then the record
// filled by its field list (request_fields.h).
#include "main/request_decode.h"

#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/api.h"
#include "main/chat_input.h"
#include "main/request_fields.h"
#include "world/text.h"

namespace orvane {

namespace {

constexpr std::string_view kMalformed = "Некорректный запрос";

// Clients are not punished for broken text: inside JSON strings every byte that does not start a
// valid UTF-8 sequence, and every unpaired surrogate escape, reads as U+FFFD. Everything outside
// strings is left alone, so a document that is malformed stays malformed.
//
// `negativeZero` receives, for every number literal outside strings in order, whether it is the
// integer literal "-0" (which the parser reads as a plain 0, losing the sign a real field keeps).
std::string repairStrings(std::string_view in, std::vector<bool>& negativeZero) {
  std::string out;
  out.reserve(in.size() + 16);
  bool inString = false;
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    if (!inString) {
      if (c == '-' || (c >= '0' && c <= '9')) {
        size_t j = i;
        while (j < in.size() && std::string_view("0123456789+-.eE").find(in[j]) != std::string_view::npos) ++j;
        negativeZero.push_back(in.substr(i, j - i) == "-0");
        out.append(in.substr(i, j - i));
        i = j;
        continue;
      }
      if (c == '"') inString = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      out += c;
      ++i;
    } else if (c == '\\') {
      if (i + 1 < in.size() && in[i + 1] == 'u') {
        int u = hexQuadAt(in, i + 2);
        if (u >= 0xD800 && u <= 0xDFFF) {
          int low = (i + 7 < in.size() && in[i + 6] == '\\' && in[i + 7] == 'u') ? hexQuadAt(in, i + 8) : -1;
          if (u <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
            out.append(in.substr(i, 12));
            i += 12;
          } else {
            out += "\\ufffd";
            i += 6;
          }
          continue;
        }
      }
      // Any other escape: copy the backslash and the escaped character; the parser judges it.
      out += c;
      if (i + 1 < in.size()) out += in[i + 1];
      i += 2;
    } else if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
      ++i;
    } else {
      size_t n = utf8LengthAt(in, i);
      if (n == 0) {
        out += kReplacementCharacter;
        ++i;
      } else {
        out.append(in.substr(i, n));
        i += n;
      }
    }
  }
  return out;
}

enum class FieldType { Text, Integer, Real, Boolean };

// How a body's value reaches a member: by the member's type.
template <class M>
constexpr FieldType typeOf() {
  if constexpr (std::is_same_v<M, std::string>) {
    return FieldType::Text;
  } else if constexpr (std::is_same_v<M, int64_t>) {
    return FieldType::Integer;
  } else if constexpr (std::is_same_v<M, double>) {
    return FieldType::Real;
  } else {
    static_assert(std::is_same_v<M, bool>, "a request field is text, int64_t, double or bool");
    return FieldType::Boolean;
  }
}

// Calls visit(key, member) for each key of a request record in list order, an embedded record's
// keys at its place, until visit returns true; returns whether it did.
template <class R, class Visit>
bool anyKey(R& record, Visit&& visit) {
  return anyField(record, [&](const auto& f, auto& value) {
    if constexpr (std::remove_cvref_t<decltype(f)>::embedded) {
      return anyKey(value, visit);
    } else {
      return visit(f.key, value);
    }
  });
}

// Streams one JSON document into a record: the top level must be an object (or null, which
// changes nothing) whose members are applied in the order they appear, so that of two keys
// differing only in case the later one wins. Any unknown key or wrong type stops the parse.
template <class T>
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  RecordReader(T& out, const std::vector<bool>& negativeZero)
      : out_(out), negativeZero_(negativeZero) {}

  bool null() override {
    if (depth_ == 0) return true;
    return depth_ > 1 || field_ >= 0;  // null leaves the field unchanged
  }
  bool boolean(bool v) override {
    if (!member(FieldType::Boolean)) return depth_ > 1;
    assign(v);
    return true;
  }
  bool number_integer(number_integer_t v) override {
    bool negZero = nextNumberIsNegativeZero();
    if (depth_ > 1) return true;
    if (member(FieldType::Integer)) {
      assign(int64_t(v));
      return true;
    }
    return real(negZero ? -0.0 : double(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    nextNumberIsNegativeZero();
    if (depth_ > 1) return true;
    if (member(FieldType::Integer)) {
      if (v > uint64_t(std::numeric_limits<int64_t>::max())) return false;
      assign(int64_t(v));
      return true;
    }
    return real(double(v));
  }
  bool number_float(number_float_t v, const string_t&) override {
    nextNumberIsNegativeZero();
    if (depth_ > 1) return true;
    // Integer fields take integer literals only; the parser has already refused literals that
    // overflow to infinity.
    return real(v);
  }
  bool string(string_t& v) override {
    if (!member(FieldType::Text)) return depth_ > 1;
    assign(std::move(v));
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return depth_++ == 0; }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    std::string folded = foldRequestKey(k);
    field_ = -1;
    int index = 0;
    anyKey(out_, [&](std::string_view key, auto& value) {
      if (key == folded) {
        field_ = index;
        type_ = typeOf<std::remove_cvref_t<decltype(value)>>();
      }
      ++index;
      return false;
    });
    return field_ >= 0;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // True when a member value of the given type is expected here.
  bool member(FieldType type) const { return depth_ == 1 && field_ >= 0 && type_ == type; }
  // Stores `v` in the current field, whose type member() has matched.
  template <class V>
  void assign(V&& v) {
    int index = 0;
    anyKey(out_, [&](std::string_view, auto& value) {
      if (index++ != field_) return false;
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::remove_cvref_t<V>>) {
        value = std::forward<V>(v);
      }
      return true;
    });
  }
  bool real(double v) {
    if (!member(FieldType::Real)) return false;
    assign(v);
    return true;
  }

  bool nextNumberIsNegativeZero() {
    size_t i = number_++;
    return i < negativeZero_.size() && negativeZero_[i];
  }

  T& out_;
  const std::vector<bool>& negativeZero_;
  size_t number_ = 0;
  int field_ = -1;  // the current key's place in the record's keys; -1: none
  FieldType type_ = FieldType::Text;
  int depth_ = 0;
};

template <class T>
bool readRecord(const Request& req, T& out, Response& error) {
  auto fail = [&] {
    error = reject(400, kMalformed);
    if (req.bodyTooLong) error.close = true;
    return false;
  };
  if (req.bodyTooLong || req.body.size() > kMaxBody) return fail();
  // A byte-order mark is not JSON white space. A NUL is never valid JSON, and the parser would
  // take it for the end of the input and ignore whatever follows.
  if (req.body.starts_with("\xEF\xBB\xBF")) return fail();
  if (req.body.find('\0') != std::string::npos) return fail();
  // Fill a copy so that a refused body leaves the caller's record untouched.
  T filled = out;
  std::vector<bool> negativeZero;
  std::string text = repairStrings(req.body, negativeZero);
  RecordReader<T> reader(filled, negativeZero);
  if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, /*strict=*/true)) {
    return fail();
  }
  out = std::move(filled);
  return true;
}

}  // namespace

bool decode(const Request& req, stateInput& out, Response& error) {
  return readRecord(req, out, error);
}
bool decode(const Request& req, Action& out, Response& error) {
  return readRecord(req, out, error);
}
bool decode(const Request& req, AdminInput& out, Response& error) {
  return readRecord(req, out, error);
}
bool decode(const Request& req, Credentials& out, Response& error) {
  return readRecord(req, out, error);
}

bool decode(const Request& req, ChatInput& out, Response& error) {
  return readRecord(req, out, error);
}
bool decode(const Request& req, ChatAdminInput& out, Response& error) {
  return readRecord(req, out, error);
}

}  // namespace orvane
