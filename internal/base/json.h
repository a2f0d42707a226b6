// JSON, read leniently and written in a record's own key order.
//
// Reading: field names match exactly first, then without regard to case;
// unknown fields are ignored; only the first JSON value of a text is read.
// Writing: keys in insertion order, two-space indent or compact, invalid
// UTF-8 replaced rather than failing.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace base {

using Json = nlohmann::ordered_json;

// Parses the first JSON value of text; what follows it is ignored. Empty or
// invalid text, or nesting over 10000 deep, is an error "json: ...".
Result<Json> ParseJson(std::string_view text);
// The value as far as the text holds one: what was read before the text
// ended or went wrong, for files that keep what they can (a key read
// without its value is null). Null when nothing was read.
Json ParseJsonPrefix(std::string_view text);
// Reads at most `limit` bytes from r and parses the first value, which must
// end within them.
Result<Json> ReadJson(Reader& r, size_t limit);

// Calls `each` with every string of the array under `key` in the object
// that text holds, as the parse meets them: no tree, for answers that list
// thousands of names. The member is found as Field finds it; none, or null,
// lists nothing. Text that is not a JSON object, or a value under the key
// that is not an array of strings, is an error "json: ..." (`each` may have
// been called for strings before the fault).
Error EachJsonString(std::string_view text, std::string_view key,
                     const std::function<void(std::string_view)>& each);

// The field of an object by name (exact, then case-insensitive), or nullptr.
const Json* Field(const Json& obj, std::string_view key);

// Lenient getters: a missing field or one of another type gives `def`.
// GetInt takes any integral number that fits (7, 7.0, 7e2), GetFloat any
// number.
std::string GetString(const Json& obj, std::string_view key, std::string def = "");
int64_t GetInt(const Json& obj, std::string_view key, int64_t def = 0);
double GetFloat(const Json& obj, std::string_view key, double def = 0);
bool GetBool(const Json& obj, std::string_view key, bool def = false);
// The string items of an array field (other items are passed over).
std::vector<std::string> GetStrings(const Json& obj, std::string_view key);

// kGo writes the exact bytes our peers write for the same value, for those
// that compare or parse our lines byte for byte: compact; "<", ">", "&",
// U+2028 and U+2029 escaped as \u003c, \u003e, \u0026, \u2028, \u2029;
// each byte of invalid UTF-8 as \ufffd; floats in their shortest form
// (16.0 is 16, 1e21 and 1e-7 in exponent form); keys in the value's own
// order (the peers sort a map's keys: sort them first to match). NaN and the
// infinities, which the peers refuse, are written null as in the other styles.
enum class JsonStyle { kIndented, kCompact, kGo };
// No final line feed in any style.
std::string DumpJson(const Json& value, JsonStyle style = JsonStyle::kIndented);

// The Go style appended piece by piece, for writers that put a record
// together member by member: a value, and a text as a JSON string.
void AppendGoJson(std::string& out, const Json& value);
void AppendGoJsonString(std::string& out, std::string_view text);

}  // namespace base
