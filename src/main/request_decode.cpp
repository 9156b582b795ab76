// Strict decoding of request bodies: broken text repaired inside strings, then the record
// filled from a table of its fields.
#include "main/request_decode.h"

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/api.h"
#include "main/chat_input.h"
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

template <class T>
struct Field {
  std::string_view key;  // lower-case JSON key
  FieldType type;
  void* (*at)(T&);
};

// Streams one JSON document into a record: the top level must be an object (or null, which
// changes nothing) whose members are applied in the order they appear, so that of two keys
// differing only in case the later one wins. Any unknown key or wrong type stops the parse.
template <class T, size_t N>
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  RecordReader(T& out, const Field<T> (&fields)[N], const std::vector<bool>& negativeZero)
      : out_(out), fields_(fields), negativeZero_(negativeZero) {}

  bool null() override {
    if (depth_ == 0) return true;
    return depth_ > 1 || field_ != nullptr;  // null leaves the field unchanged
  }
  bool boolean(bool v) override {
    if (!member(FieldType::Boolean)) return depth_ > 1;
    *static_cast<bool*>(target()) = v;
    return true;
  }
  bool number_integer(number_integer_t v) override {
    bool negZero = nextNumberIsNegativeZero();
    if (depth_ > 1) return true;
    if (member(FieldType::Integer)) {
      *static_cast<int64_t*>(target()) = v;
      return true;
    }
    return real(negZero ? -0.0 : double(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    nextNumberIsNegativeZero();
    if (depth_ > 1) return true;
    if (member(FieldType::Integer)) {
      if (v > uint64_t(std::numeric_limits<int64_t>::max())) return false;
      *static_cast<int64_t*>(target()) = int64_t(v);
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
    *static_cast<std::string*>(target()) = std::move(v);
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
    field_ = nullptr;
    for (const auto& f : fields_) {
      if (f.key == folded) field_ = &f;
    }
    return field_ != nullptr;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // True when a member value of the given type is expected here.
  bool member(FieldType type) const { return depth_ == 1 && field_ && field_->type == type; }
  void* target() const { return field_->at(out_); }
  bool real(double v) {
    if (!member(FieldType::Real)) return false;
    *static_cast<double*>(target()) = v;
    return true;
  }

  bool nextNumberIsNegativeZero() {
    size_t i = number_++;
    return i < negativeZero_.size() && negativeZero_[i];
  }

  T& out_;
  const Field<T> (&fields_)[N];
  const std::vector<bool>& negativeZero_;
  size_t number_ = 0;
  const Field<T>* field_ = nullptr;
  int depth_ = 0;
};

template <class T, size_t N>
bool readRecord(const Request& req, T& out, const Field<T> (&fields)[N], Response& error) {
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
  RecordReader<T, N> reader(filled, fields, negativeZero);
  if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, /*strict=*/true)) {
    return fail();
  }
  out = std::move(filled);
  return true;
}

#define ORVANE_FIELD(T, key, type, member) \
  Field<T> { key, FieldType::type, +[](T& r) -> void* { return &r.member; } }

const Field<stateInput> kStateFields[] = {
    ORVANE_FIELD(stateInput, "move", Boolean, Move),
    ORVANE_FIELD(stateInput, "x", Real, pos.X),
    ORVANE_FIELD(stateInput, "z", Real, pos.Z),
};

const Field<Action> kActionFields[] = {
    ORVANE_FIELD(Action, "kind", Text, Kind),
    ORVANE_FIELD(Action, "item", Text, Item),
    ORVANE_FIELD(Action, "other", Text, Other),
    ORVANE_FIELD(Action, "job", Text, Job),
    ORVANE_FIELD(Action, "id", Text, ID),
    ORVANE_FIELD(Action, "index", Integer, Index),
    ORVANE_FIELD(Action, "amount", Integer, Amount),
    ORVANE_FIELD(Action, "price", Integer, Price),
    ORVANE_FIELD(Action, "enabled", Boolean, Enabled),
    ORVANE_FIELD(Action, "x", Real, pos.X),
    ORVANE_FIELD(Action, "z", Real, pos.Z),
};

const Field<AdminInput> kAdminFields[] = {
    ORVANE_FIELD(AdminInput, "kind", Text, Kind),
    ORVANE_FIELD(AdminInput, "login", Text, Login),
    ORVANE_FIELD(AdminInput, "item", Text, Item),
    ORVANE_FIELD(AdminInput, "amount", Integer, Amount),
    ORVANE_FIELD(AdminInput, "enabled", Boolean, Enabled),
    ORVANE_FIELD(AdminInput, "text", Text, Text),
    ORVANE_FIELD(AdminInput, "password", Text, Password),
};

const Field<Credentials> kCredentialFields[] = {
    ORVANE_FIELD(Credentials, "login", Text, Login),
    ORVANE_FIELD(Credentials, "password", Text, Password),
};

const Field<ChatInput> kChatFields[] = {
    ORVANE_FIELD(ChatInput, "channel", Text, Channel),
    ORVANE_FIELD(ChatInput, "text", Text, Text),
};

const Field<ChatAdminInput> kChatAdminFields[] = {
    ORVANE_FIELD(ChatAdminInput, "kind", Text, Kind),
    ORVANE_FIELD(ChatAdminInput, "id", Integer, ID),
    ORVANE_FIELD(ChatAdminInput, "login", Text, Login),
    ORVANE_FIELD(ChatAdminInput, "minutes", Integer, Minutes),
};

#undef ORVANE_FIELD

}  // namespace

bool decode(const Request& req, stateInput& out, Response& error) {
  return readRecord(req, out, kStateFields, error);
}
bool decode(const Request& req, Action& out, Response& error) {
  return readRecord(req, out, kActionFields, error);
}
bool decode(const Request& req, AdminInput& out, Response& error) {
  return readRecord(req, out, kAdminFields, error);
}
bool decode(const Request& req, Credentials& out, Response& error) {
  return readRecord(req, out, kCredentialFields, error);
}

bool decode(const Request& req, ChatInput& out, Response& error) {
  return readRecord(req, out, kChatFields, error);
}
bool decode(const Request& req, ChatAdminInput& out, Response& error) {
  return readRecord(req, out, kChatAdminFields, error);
}

}  // namespace orvane
