#include "base/json.h"

#include <cmath>
#include <limits>
#include <string_view>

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

}  // namespace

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

std::string DumpJson(const Json& value, JsonStyle style) {
  try {
    return value.dump(style == JsonStyle::kIndented ? 2 : -1, ' ', /*ensure_ascii=*/false,
                      nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "null";  // only allocation can fail here
  }
}

}  // namespace base
