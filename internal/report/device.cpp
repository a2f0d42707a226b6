#include "report/device.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <string_view>
#include <thread>

#include "base/file.h"
#include "base/platform.h"
#include "base/strings.h"

namespace report {
namespace {

// PRETTY_NAME of an os-release file, its quotes taken off.
std::string PrettyName(const std::string& text) {
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string_view value = base::TrimSpace(line.substr(12));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(base::TrimSpace(value));
  }
  return "";
}

}  // namespace

double GB(uint64_t bytes) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  uint64_t tenths = bytes / kGiB * 10 + bytes % kGiB * 10 / kGiB;
  return static_cast<double>(tenths) / 10;
}

Machine ThisMachine(const std::string& folder) {
  Machine m;
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  m.cpus =
      cpus > 0 ? static_cast<int>(cpus) : static_cast<int>(std::thread::hardware_concurrency());
  m.model =
      std::string(base::TrimSpace(base::ReadStateFile("/sys/class/dmi/id/product_name", 4096)));
  std::string release = base::ReadStateFile("/etc/os-release", 64 << 10);
  if (release.empty()) release = base::ReadStateFile("/usr/lib/os-release", 64 << 10);
  m.os_version = PrettyName(release);
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0)
    m.memory_bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
  struct statvfs vfs;
  if (statvfs(folder.c_str(), &vfs) == 0) {
    m.disk_free_bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
  }
  return m;
}

Fields DeviceFields(const Machine& m) {
  Fields f = Fields::object();
  f["arch"] = base::kArch;
  f["cpus"] = m.cpus;
  if (!m.model.empty()) f["model"] = m.model;
  if (!m.os_version.empty()) f["osVersion"] = m.os_version;
  if (m.memory_bytes > 0) f["memoryGB"] = GB(m.memory_bytes);
  if (m.disk_free_bytes > 0) f["diskFreeGB"] = GB(m.disk_free_bytes);
  return f;
}

Fields Device(const std::string& folder) { return DeviceFields(ThisMachine(folder)); }

}  // namespace report
