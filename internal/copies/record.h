// The JSON forms of world.json and copy records.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "copies/copies.h"

namespace copies {

// Compact JSON, keys in the record's order; empty optional fields left out.
std::string EncodeInfo(const Info& info);
std::string EncodeCopy(const Copy& copy);

// Lenient reading: an error only when the text is not a JSON object.
base::Result<Info> DecodeInfo(std::string_view text);
base::Result<Copy> DecodeCopy(std::string_view text);

// An error "bad hash in copy: %q" unless every file's hash is 64 lowercase
// hex digits: a hash becomes a path, so it is checked before use.
base::Error CheckHashes(const Copy& copy);

// The time a record file name stands for: "<decimal>.json" fitting a signed
// 64-bit number; none for any other name.
std::optional<int64_t> RecordName(std::string_view name);

}  // namespace copies
