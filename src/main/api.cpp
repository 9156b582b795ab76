#include "main/api.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "world/json_writer.h"

namespace orvane {

namespace {

constexpr std::string_view kMalformed = "Некорректный запрос";

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// ---- Body text repair -------------------------------------------------------------------------

// Length of the strict UTF-8 sequence at s[i] (no overlong forms, no surrogates, nothing above
// U+10FFFF), or 0 when the byte there does not start one.
size_t utf8Length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

int hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return -1;
    v = v * 16 + d;
  }
  return v;
}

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
        int u = hex4(in, i + 2);
        if (u >= 0xD800 && u <= 0xDFFF) {
          int low = (i + 7 < in.size() && in[i + 6] == '\\' && in[i + 7] == 'u') ? hex4(in, i + 8) : -1;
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
      size_t n = utf8Length(in, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(in.substr(i, n));
        i += n;
      }
    }
  }
  return out;
}

// Key comparison folds case the way clients expect of a case-insensitive match: ASCII letters,
// plus the two non-ASCII letters whose simple case folding lands on an ASCII one (KELVIN SIGN is
// a "k", LONG S is an "s").
std::string foldKey(std::string_view k) {
  std::string out;
  out.reserve(k.size());
  for (size_t i = 0; i < k.size(); ++i) {
    if (k.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out += 'k';
      i += 2;
    } else if (k.compare(i, 2, "\xC5\xBF") == 0) {
      out += 's';
      i += 1;
    } else {
      out += lowerAscii(k[i]);
    }
  }
  return out;
}

// ---- Table-driven record reading --------------------------------------------------------------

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
    std::string folded = foldKey(k);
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

#undef ORVANE_FIELD

// ---- Addresses --------------------------------------------------------------------------------

// Splits "host:port", "[v6]:port" like the usual host/port splitter; false when malformed.
bool splitHostPort(std::string_view hp, std::string_view& host) {
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return false;
  size_t j = 0, k = 0;
  if (hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return false;
    if (end + 1 != i) return false;
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos) return false;
  }
  if (hp.substr(j).find('[') != std::string_view::npos) return false;
  if (hp.substr(k).find(']') != std::string_view::npos) return false;
  return true;
}

// Dotted quad with four decimal parts 0..255 and no leading zeros.
bool parseIPv4(std::string_view s, unsigned char out[4]) {
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= s.size() || s[pos] != '.') return false;
      ++pos;
    }
    size_t start = pos;
    int v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 3) {
      v = v * 10 + (s[pos] - '0');
      ++pos;
    }
    size_t len = pos - start;
    if (len == 0 || v > 255 || (len > 1 && s[start] == '0')) return false;
    out[part] = static_cast<unsigned char>(v);
  }
  return pos == s.size();
}

// Parses an IPv4 or IPv6 address into its 16-byte form (IPv4 as ::ffff:a.b.c.d).
bool parseIP(std::string_view s, unsigned char out[16]) {
  unsigned char v4[4];
  if (parseIPv4(s, v4)) {
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xff;
    std::memcpy(out + 12, v4, 4);
    return true;
  }
  if (s.find(':') == std::string_view::npos || s.find('%') != std::string_view::npos) return false;
  std::string text(s);
  if (text.find('\0') != std::string::npos) return false;
  return inet_pton(AF_INET6, text.c_str(), out) == 1;
}

bool isLoopback(const unsigned char ip[16]) {
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip, mapped, 12) == 0) return ip[12] == 127;
  static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip, loop6, 16) == 0;
}

}  // namespace

std::string_view Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldAscii(k, name)) return v;
  }
  return {};
}

bool Request::hasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldAscii(k, name)) return true;
  }
  return false;
}

void Response::set(std::string_view name, std::string_view value) {
  auto it = std::find_if(headers.begin(), headers.end(),
                         [&](const auto& h) { return equalFoldAscii(h.first, name); });
  if (it == headers.end()) {
    headers.emplace_back(std::string(name), std::string(value));
    return;
  }
  it->second = std::string(value);
  headers.erase(std::remove_if(std::next(it), headers.end(),
                               [&](const auto& h) { return equalFoldAscii(h.first, name); }),
                headers.end());
}

std::string_view Response::get(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldAscii(k, name)) return v;
  }
  return {};
}

Response respond(int status, std::string json) {
  Response r;
  r.status = status;
  r.set("Content-Type", "application/json; charset=utf-8");
  r.set("Cache-Control", "no-store");
  r.body = std::move(json);
  r.body += '\n';
  return r;
}

Response reject(int status, std::string_view message) {
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("error");
  w.string(message);
  w.endObject();
  return respond(status, std::move(out));
}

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

std::string ipAddress(const Request& req) {
  std::string_view host;
  if (!splitHostPort(req.peer, host)) return req.peer;
  unsigned char ip[16];
  if (parseIP(host, ip) && isLoopback(ip)) {
    const char* trust = std::getenv("ORVANE_TRUST_PROXY");
    if (trust && std::strcmp(trust, "1") == 0) {
      std::string_view real = req.header("X-Real-IP");
      unsigned char given[16];
      if (parseIP(real, given)) return std::string(real);
    }
  }
  return std::string(host);
}

bool allow(std::unordered_map<std::string, limiter>& table, const std::string& key, int64_t limit,
           std::chrono::seconds window, Time now) {
  limiter l;
  auto it = table.find(key);
  if (it != table.end()) l = it->second;
  if (l.start == Time{} || now - l.start > window) {
    l.count = 0;
    l.start = now;
  }
  if (l.count >= limit) return false;
  if (l.count == 0 && table.size() >= 10000) return false;
  l.count += 1;
  table[key] = l;
  return true;
}

}  // namespace orvane
