// Decoding pieces of the store's answers that are no record of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "worldstore/records.h"

namespace worldsync {

// The answer's list of texts under key ("missing"); the "host" of a beat's
// answer (none: an empty Host); the "id" of an answer.
base::Error StringsFromJson(const base::Json& j, std::string_view key,
                            std::vector<std::string>& out);
base::Error HostFromBeat(const base::Json& j, Host& out);
base::Error IDFromJson(const base::Json& j, int64_t& out);

}  // namespace worldsync
