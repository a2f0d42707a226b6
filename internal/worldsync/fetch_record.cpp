#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "base/json.h"
#include "worldsync/fetch_record_internal.h"

namespace worldsync {
namespace {

const digest* valueAt(const hashMap& m, const std::string& path) {
  auto it = m.find(path);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

std::string fetchRecordPath(const std::string& state_dir, std::string_view world) {
  return base::JoinPath(state_dir, std::string(world) + ".fetching");
}

fetchRecord loadFetchRecord(const std::string& state_dir, std::string_view world) {
  fetchRecord r;
  std::string text = base::ReadStateFile(fetchRecordPath(state_dir, world), size_t{1} << 30);
  if (text.empty()) return r;
  auto j = base::ParseJson(text);
  if (!j || !j->is_object() || base::GetString(*j, "world") != world) return r;
  const base::Json* paths = base::Field(*j, "paths");
  if (!paths || !paths->is_object()) return r;
  for (const auto& [path, hashes] : paths->items()) {
    if (!hashes.is_array()) continue;
    for (const auto& h : hashes) {
      if (h.is_string()) r.allow(path, h.get<std::string>());
    }
  }
  return r;
}

base::Error saveFetchRecord(const std::string& state_dir, std::string_view world,
                            const fetchRecord& r) {
  base::Json paths = base::Json::object();
  for (const auto& [path, hashes] : r.paths) {
    base::Json list = base::Json::array();
    for (const auto& h : hashes) list.push_back(h);
    paths[path] = std::move(list);
  }
  base::Json j = {{"world", world}, {"paths", std::move(paths)}};
  RETURN_IF_ERROR(base::MakeDirs(state_dir));
  return base::WriteFileAtomic(fetchRecordPath(state_dir, world), base::DumpJson(j));
}

base::Error dropFetchRecord(const std::string& state_dir, std::string_view world) {
  std::string path = fetchRecordPath(state_dir, world);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return base::Error::FromErrno("remove " + path, errno);
  return {};
}

bool savedOrFetched(const hashMap& local, const hashMap& saved, const fetchRecord& record) {
  auto fits = [&](const std::string& path) {
    const digest* here = valueAt(local, path);
    const digest* there = valueAt(saved, path);
    if (here && there ? *here == *there : here == there) return true;
    auto it = record.paths.find(path);
    return it != record.paths.end() && it->second.contains(here ? here->hex() : "");
  };
  for (const auto& [path, _] : local) {
    if (!fits(path)) return false;
  }
  for (const auto& [path, _] : saved) {
    if (!fits(path)) return false;
  }
  return true;  // a recorded path is neither here nor saved: it fits as no file
}

}  // namespace worldsync
