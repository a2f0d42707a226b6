#include "base/json.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <system_error>

namespace base {
namespace {

// Nesting deeper than this is refused: writing and freeing such values
// recurses, and no record of ours comes near it.
constexpr int kMaxDepth = 10000;

// Builds the value through nlohmann's DOM builder, bounding the depth and
// keeping the parse error's text instead of throwing it.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit Builder(Json& out) : dom_(out, /*allow_exceptions=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return Enter() && dom_.start_object(n); }
  bool key(string_t& v) { return dom_.key(v); }
  bool end_object() {
    depth_--;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return Enter() && dom_.start_array(n); }
  bool end_array() {
    depth_--;
    return dom_.end_array();
  }
  bool parse_error(std::size_t pos, const std::string& token,
                   const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " tag.
    if (size_t close = error_.find("] ");
        error_.starts_with("[json.") && close != std::string::npos) {
      error_.erase(0, close + 2);
    }
    return dom_.parse_error(pos, token, ex);
  }

  const std::string& error() const { return error_; }

 private:
  bool Enter() {
    if (++depth_ <= kMaxDepth) return true;
    error_ = "exceeded max depth";
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
  std::string error_;
};

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

// The length of the valid UTF-8 sequence at the start of s (1 to 4), or 0
// when it is not one: an overlong form, a surrogate, past U+10FFFF or cut.
size_t Utf8Length(std::string_view s) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = byte(0);
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n || byte(1) < lo || byte(1) > hi) return 0;
  for (size_t i = 2; i < n; i++) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return n;
}

// A string in the kGo style: HTML characters, U+2028 and U+2029 escaped.
void AppendGoString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // Runs of plain ASCII go over whole.
    size_t run = i;
    while (run < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') break;
      run++;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
        case '\\':
          out.push_back('\\');
          out.push_back(static_cast<char>(b));
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:  // other control characters, and <, >, &
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      i++;
      continue;
    }
    size_t n = Utf8Length(s.substr(i));
    if (n == 0) {
      out += "\\ufffd";
      i++;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript.
    if (n == 3 && b == 0xE2 && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

// A float in the kGo style: the shortest text that reads back the same, in
// exponent form below 1e-6 and from 1e21 on, with "e-07" written "e-7".
void AppendGoFloat(std::string& out, double f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  double a = std::fabs(f);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f,
                                 exp ? std::chars_format::scientific : std::chars_format::fixed);
  if (ec != std::errc()) {
    out += "null";
    return;
  }
  std::string_view text(buf, static_cast<size_t>(end - buf));
  size_t n = text.size();
  if (exp && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    out.append(text.substr(0, n - 2));
    out.push_back(text[n - 1]);
    return;
  }
  out.append(text);
}

void AppendGo(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        AppendGoString(out, it.key());
        out.push_back(':');
        AppendGo(out, it.value());
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : v) {
        if (!first) out.push_back(',');
        first = false;
        AppendGo(out, item);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::string:
      AppendGoString(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return;
    case Json::value_t::number_float:
      AppendGoFloat(out, v.get<double>());
      return;
    default:  // null, and the binary and discarded values JSON text never holds
      out += "null";
      return;
  }
}

// The strings of one array member of the top-level object, handed out as
// the parse meets them. `fold` matches the member's name without regard to
// case (and only the first such member, as Field), else exactly.
class StringLister {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  StringLister(std::string_view key, bool fold, const std::function<void(std::string_view)>& each)
      : key_(key), fold_(fold), each_(each) {}

  bool null() { return Scalar(true); }
  bool boolean(bool) { return Scalar(false); }
  bool number_integer(number_integer_t) { return Scalar(false); }
  bool number_unsigned(number_unsigned_t) { return Scalar(false); }
  bool number_float(number_float_t, const string_t&) { return Scalar(false); }
  bool binary(binary_t&) { return Scalar(false); }
  bool string(string_t& v) {
    if (listing_ && depth_ == 2) {
      each_(v);
      return true;
    }
    return Scalar(false);
  }
  bool start_object(std::size_t) { return Open(false); }
  bool start_array(std::size_t) { return Open(true); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(string_t& k) {
    if (depth_ != 1) return true;
    if (k != key_ && EqualFoldAscii(k, key_)) other_case_ = true;
    wanted_ = fold_ ? !taken_ && EqualFoldAscii(k, key_) : k == key_;
    if (wanted_) taken_ = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    if (size_t close = error_.find("] ");
        error_.starts_with("[json.") && close != std::string::npos) {
      error_.erase(0, close + 2);
    }
    return false;
  }

  const std::string& error() const { return error_; }
  bool taken() const { return taken_; }
  // A member whose name matches only without regard to case was passed over.
  bool otherCase() const { return other_case_; }

 private:
  // A value other than a listed string: null under the key is no list.
  bool Scalar(bool null) {
    if (depth_ == 0) return Fail("not an object");
    if ((depth_ == 1 && wanted_ && !null) || (listing_ && depth_ == 2)) return WrongType();
    if (depth_ == 1) wanted_ = false;
    return true;
  }
  bool Open(bool array) {
    if (depth_ == 0 && array) return Fail("not an object");
    if (depth_ == 1 && wanted_) {
      if (!array) return WrongType();
      listing_ = true;
      wanted_ = false;
    } else if (listing_ && depth_ == 2) {
      return WrongType();
    }
    depth_++;
    return true;
  }
  bool Close() {
    if (--depth_ == 1) listing_ = false;
    return true;
  }
  bool WrongType() { return Fail(Quote(key_) + " is not a list of strings"); }
  bool Fail(std::string what) {
    error_ = std::move(what);
    return false;
  }

  std::string_view key_;
  bool fold_;
  const std::function<void(std::string_view)>& each_;
  int depth_ = 0;
  bool wanted_ = false;   // the member whose value comes next is the one
  bool listing_ = false;  // inside its array
  bool taken_ = false;
  bool other_case_ = false;
  std::string error_;
};

}  // namespace

Error EachJsonString(std::string_view text, std::string_view key,
                     const std::function<void(std::string_view)>& each) {
  // An exact name first; only when the object has none, the first that
  // matches without regard to case (a second pass, which peers never need).
  for (bool fold : {false, true}) {
    StringLister lister(key, fold, each);
    bool ok = false;
    try {
      ok = Json::sax_parse(text.begin(), text.end(), &lister,
                           nlohmann::detail::input_format_t::json, /*strict=*/false);
    } catch (const std::exception& e) {
      return Error::New(std::string("json: ") + e.what());
    }
    if (!ok) {
      return Error::New("json: " +
                        (lister.error().empty() ? std::string("invalid text") : lister.error()));
    }
    if (lister.taken() || !lister.otherCase()) return {};
  }
  return {};
}

Result<Json> ParseJson(std::string_view text) {
  Json out;
  Builder builder(out);
  bool ok = false;
  try {
    // Not strict: the parse ends after the first value.
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/false);
  } catch (const std::exception& e) {
    return Fail(Error::New(std::string("json: ") + e.what()));
  }
  if (!ok || out.is_discarded()) {
    return Fail(Error::New(
        "json: " + (builder.error().empty() ? std::string("invalid text") : builder.error())));
  }
  return out;
}

Json ParseJsonPrefix(std::string_view text) {
  Json out;
  Builder builder(out);
  try {
    Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                    /*strict=*/false);
  } catch (const std::exception&) {
  }
  if (out.is_discarded()) return nullptr;
  return out;
}

Result<Json> ReadJson(Reader& r, size_t limit) {
  std::string text;
  while (text.size() < limit) {
    size_t want = std::min<size_t>(limit - text.size(), 64 << 10);
    Result<size_t> got = ReadAppend(r, text, want);
    if (!got) return Fail(got.error());
    if (*got == 0) break;
  }
  return ParseJson(text);
}

const Json* Field(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFoldAscii(it.key(), key)) return &it.value();
  }
  return nullptr;
}

std::string GetString(const Json& obj, std::string_view key, std::string def) {
  const Json* v = Field(obj, key);
  return v && v->is_string() ? v->get_ref<const std::string&>() : def;
}

int64_t GetInt(const Json& obj, std::string_view key, int64_t def) {
  const Json* v = Field(obj, key);
  if (!v) return def;
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(u)
                                                                           : def;
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    // 3.0 or 1e3 are integers written another way; 3.5 is not.
    double d = v->get<double>();
    if (std::trunc(d) == d && d >= -0x1p63 && d < 0x1p63) return static_cast<int64_t>(d);
  }
  return def;
}

double GetFloat(const Json& obj, std::string_view key, double def) {
  const Json* v = Field(obj, key);
  return v && v->is_number() ? v->get<double>() : def;
}

bool GetBool(const Json& obj, std::string_view key, bool def) {
  const Json* v = Field(obj, key);
  return v && v->is_boolean() ? v->get<bool>() : def;
}

std::vector<std::string> GetStrings(const Json& obj, std::string_view key) {
  std::vector<std::string> out;
  const Json* v = Field(obj, key);
  if (!v || !v->is_array()) return out;
  for (const Json& item : *v) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

void AppendGoJson(std::string& out, const Json& value) { AppendGo(out, value); }
void AppendGoJsonString(std::string& out, std::string_view text) { AppendGoString(out, text); }

std::string DumpJson(const Json& value, JsonStyle style) {
  try {
    if (style == JsonStyle::kGo) {
      std::string out;
      out.reserve(256);
      AppendGo(out, value);
      return out;
    }
    return value.dump(style == JsonStyle::kIndented ? 2 : -1, ' ', /*ensure_ascii=*/false,
                      nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "null";  // only allocation can fail here
  }
}

}  // namespace base
