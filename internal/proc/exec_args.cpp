#include "proc/exec_args.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace proc {

CStrings::CStrings(std::vector<std::string> items) : items_(std::move(items)) {
  ptrs_.reserve(items_.size() + 1);
  for (std::string& s : items_) ptrs_.push_back(s.data());
  ptrs_.push_back(nullptr);
}

base::Result<std::string> LookPath(const std::string& name) {
  if (name.empty()) return base::Fail(base::Error::New("proc: no program given"));
  if (name.find('/') != std::string::npos) return name;
  const char* env_path = std::getenv("PATH");
  std::string_view path = env_path ? env_path : "/usr/local/bin:/usr/bin:/bin";
  bool denied = false;
  while (!path.empty()) {
    size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    denied = true;
  }
  if (denied) return base::Fail(base::Error::FromErrno("start " + name, EACCES));
  return base::Fail(base::Error::FromErrno("start " + name + ": not found on PATH", ENOENT));
}

std::vector<std::string> MergedEnv(const std::vector<std::string>& extra) {
  auto key_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || key_of(x) == key_of(entry);
    if (!replaced) env.emplace_back(entry);
  }
  // Later additions win over earlier ones with the same key.
  for (size_t i = 0; i < extra.size(); ++i) {
    bool later = false;
    for (size_t j = i + 1; j < extra.size(); ++j)
      later = later || key_of(extra[j]) == key_of(extra[i]);
    if (!later) env.push_back(extra[i]);
  }
  return env;
}

}  // namespace proc
