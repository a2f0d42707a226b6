// Small helpers for event fields: the end of a log file, a cut text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace report {

// The first n bytes of a text when it is longer (a cut may fall inside a
// multi-byte character; the event line then writes it as U+FFFD).
using base::Clip;

// The last `lines` lines of a text file joined by line feeds, cut to its
// last `limit` bytes; only the file's last 4 x limit bytes are read. Empty
// when the file cannot be opened.
std::string Tail(const std::string& path, size_t lines, size_t limit);

}  // namespace report
