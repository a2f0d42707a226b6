#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "base/file.h"
#include "worldsync/local_paths_internal.h"
#include "worldsync/scan_internal.h"

namespace worldsync {

base::Result<std::string> absoluteFolder(std::string_view folder) {
  if (base::IsAbsPath(folder)) return base::CleanPath(folder);
  char buf[4096];
  if (!::getcwd(buf, sizeof buf))
    return base::Fail(base::Error::FromErrno("working folder", errno));
  return base::JoinPath(buf, folder);
}

std::string randName() {
  static std::atomic<uint64_t> counter{0};
  uint64_t n = ++counter;
  auto ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[ns % 36]);
    ns /= 36;
  } while (ns > 0);
  return digits + std::to_string(n);
}

std::string partName() { return std::string(kPartPrefix) + randName(); }

}  // namespace worldsync
