// The per-world lock that keeps two saves or fetches of one world apart,
// across processes and within one: "<id>.lock" in the state folder, created
// on first use and never deleted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"

namespace worldsync {

// "worldsync: this world is already being saved or fetched".
extern const base::Error ErrBusy;

// The store version the world's folder was last saved as or fetched at; 0
// for an invalid id or no state. Reads without the lock.
int64_t At(const std::string& state_dir, std::string_view world);

}  // namespace worldsync
