#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

#include "base/file.h"

namespace testkit {

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/veltrin-test.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern;
  }
  path_ = pattern;
}

TempDir::~TempDir() { IGNORE_ERROR(base::RemoveAll(path_)); }

std::string TempDir::Join(std::string_view rel) const { return base::JoinPath(path_, rel); }

void TempDir::Put(std::string_view rel, std::string_view data) const {
  std::string p = Join(rel);
  base::Error err = base::MakeDirs(base::DirName(p));
  if (err.ok()) err = base::WriteFileStraight(p, data);
  if (!err.ok()) ADD_FAILURE() << "put " << p << ": " << err.text();
}

void TempDir::Replace(std::string_view rel, std::string_view data) const {
  std::string p = Join(rel);
  base::Error err = base::MakeDirs(base::DirName(p));
  if (err.ok()) err = base::WriteFileAtomic(p, data);
  if (!err.ok()) ADD_FAILURE() << "replace " << p << ": " << err.text();
}

}  // namespace testkit
