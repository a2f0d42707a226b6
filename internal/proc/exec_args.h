// What a new process is given, prepared before forking: a child of a
// threaded program may only make async-signal-safe calls, so every string
// and array it needs is built in the parent.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace proc {

// NUL-terminated arrays of C strings that live as long as this object.
class CStrings {
 public:
  explicit CStrings(std::vector<std::string> items);
  char* const* get() { return ptrs_.data(); }

 private:
  std::vector<std::string> items_;
  std::vector<char*> ptrs_;
};

// Finds a program the way a shell does: a name with a slash is taken as it
// is (relative to the working folder of the new process), any other name is
// searched on PATH. Relative PATH entries are skipped, so a name never
// silently runs a file of the current folder.
base::Result<std::string> LookPath(const std::string& name);

// Our environment with `extra` "K=V" entries added; an added key replaces
// the one we have.
std::vector<std::string> MergedEnv(const std::vector<std::string>& extra);

}  // namespace proc
