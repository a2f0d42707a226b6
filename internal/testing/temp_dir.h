// A fresh folder under $TMPDIR (else /tmp), removed with everything in it
// when the object goes.
#pragma once

#include <string>
#include <string_view>

namespace testkit {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a relative path.
  std::string Join(std::string_view rel) const;
  // Writes a file (making its folders); fails the test when it cannot.
  void Put(std::string_view rel, std::string_view data) const;
  // As Put, through a temporary file and a rename: a running hub or helper
  // that reads the file meanwhile sees the old content or the new, never a
  // part of it.
  void Replace(std::string_view rel, std::string_view data) const;

 private:
  std::string path_;
};

}  // namespace testkit
