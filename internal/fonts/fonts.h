// The window's font collection: the four weights of Nunito linked into the
// program, and the fallback face for characters Nunito lacks.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fonts {

// One font file as the build provides it.
struct File {
  std::string name;  // "Nunito-700.ttf"
  int weight = 0;
  std::string_view data;
};

// One face of a file, as typeface "Nunito", regular style.
struct Face {
  std::string typeface;
  int weight = 0;
  std::string_view data;
  int index = 0;  // the face's index inside its file
};

// The four Nunito files, in weight order 600, 700, 800, 900.
const std::vector<File>& Files();
// DejaVu Sans Bold.
std::string_view Fallback();
// The typeface's licence text (the program does not read it).
std::string_view LicenceText();

// Parses every file into its faces; the first file that cannot be read or
// parsed ends it with "fonts: <name>: <reason>".
base::Result<std::vector<Face>> Parse(const std::vector<File>& files);

// Builds the faces of a set of files once, however many callers ask at
// the same time.
class Builder {
 public:
  explicit Builder(std::vector<File> files) : files_(std::move(files)) {}
  // The faces; when the build failed, prints the stored error to standard
  // error and exits with status 1 (the files come with the build, so only a
  // broken build gets here).
  const std::vector<Face>& Get();
  int builds() const { return builds_.load(); }

 private:
  std::vector<File> files_;
  std::once_flag once_;
  base::Result<std::vector<Face>> faces_;
  std::atomic<int> builds_{0};
};

// The Nunito faces of the build.
const std::vector<Face>& Collection();

}  // namespace fonts
