// What the folder functions are made of, for tests: the file operations a
// move uses, and the places Prism Launcher is looked for.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace app::internal {

using RenameFn = std::function<base::Error(const std::string& from, const std::string& to)>;
using CopyFileFn = std::function<base::Error(const std::string& from, const std::string& to)>;

struct FolderOps {
  RenameFn rename;      // renames without replacing (base::RenameNoReplace)
  CopyFileFn copyFile;  // copies one regular file keeping its time (base::CopyFile)
};

// The operations moveDir and copyTree use: the real ones, unless a test has
// put others in place for the whole process (to make a rename fail with
// EXDEV, or a copy fail half-way).
FolderOps CurrentFolderOps();

class ScopedFolderOpsForTesting {
 public:
  // An operation left empty stays the real one.
  explicit ScopedFolderOpsForTesting(RenameFn rename, CopyFileFn copyFile = nullptr);
  ~ScopedFolderOpsForTesting();
  ScopedFolderOpsForTesting(const ScopedFolderOpsForTesting&) = delete;
  ScopedFolderOpsForTesting& operator=(const ScopedFolderOpsForTesting&) = delete;

 private:
  FolderOps previous_;
};

// Where one platform installs Prism Launcher, in the order to look.
struct PrismPlaces {
  std::vector<std::string> paths;  // under the home folder when relative
  bool search_path = false;        // "prismlauncher" on PATH first
  bool executable = false;         // a hit must be an executable regular file
};
const PrismPlaces& PrismPlacesFor(std::string_view os);

// findPrism with the platform, home folder and PATH given.
std::vector<std::string> findPrismIn(const PrismPlaces& places, const std::string& home,
                                     std::string_view path_env);

}  // namespace app::internal
