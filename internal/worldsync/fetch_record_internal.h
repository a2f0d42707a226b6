// What an unfinished fetch may have left in a world folder. Before a fetch
// changes the folder it records, for every path it is going to write or
// delete, the content the path may hold afterwards; the record goes when the
// fetch has finished. A later fetch then tells a folder left half-way (files
// of the saved version mixed with files of the version being fetched) from
// unsaved play, so a retry completes the fetch instead of failing with
// ErrUnsavedPlay and getting the mix saved as a version.
//
// The record is "<id>.fetching" in the state folder, beside the state.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "worldsync/digest_internal.h"

namespace worldsync {

// Path -> hash of the file there.
using hashMap = std::map<std::string, digest>;

struct fetchRecord {
  // path -> hashes the path may hold; "" stands for no file.
  std::map<std::string, std::set<std::string>> paths;

  bool empty() const { return paths.empty(); }
  void allow(const std::string& path, const std::string& hash) { paths[path].insert(hash); }
};

std::string fetchRecordPath(const std::string& state_dir, std::string_view world);
// A missing, unreadable or damaged record reads as empty.
fetchRecord loadFetchRecord(const std::string& state_dir, std::string_view world);
// Written through a temporary file, fsync and rename (base::WriteFileAtomic).
base::Error saveFetchRecord(const std::string& state_dir, std::string_view world,
                            const fetchRecord& r);
// A missing record is fine.
base::Error dropFetchRecord(const std::string& state_dir, std::string_view world);

// Whether every path of the folder (local) holds what the saved version
// lists or what the record allows, files and absences alike.
bool savedOrFetched(const hashMap& local, const hashMap& saved, const fetchRecord& record);

}  // namespace worldsync
