// fakebuild: a stand-in for a build of the program in tests of updates.
// "-version" prints the version appended to its own file (MakeBuild);
// any other start writes its arguments and open descriptors to the file
// FAKEBUILD_OUT names.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kMark[] = "\n#fakebuild-version:";

std::string OwnVersion() {
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  off_t size = lseek(fd, 0, SEEK_END);
  off_t from = size > 256 ? size - 256 : 0;
  char buf[257] = {};
  ssize_t n = pread(fd, buf, 256, from);
  close(fd);
  if (n <= 0) return "";
  std::string tail(buf, static_cast<size_t>(n));
  size_t at = tail.rfind(kMark);
  if (at == std::string::npos) return "";
  std::string rest = tail.substr(at + sizeof kMark - 1);
  return rest.substr(0, rest.find('\n'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-version") == 0) {
    std::string v = OwnVersion();
    if (v.empty()) return 1;
    std::printf("%s\n", v.c_str());
    return 0;
  }
  const char* out_path = std::getenv("FAKEBUILD_OUT");
  if (!out_path) return 2;
  std::string out;
  for (int i = 0; i < argc; i++) out += std::string("arg\t") + argv[i] + "\n";
  DIR* dir = opendir("/proc/self/fd");
  if (dir) {
    int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      if (std::atoi(e->d_name) == own) continue;
      out += std::string("fd\t") + e->d_name + "\n";
    }
    closedir(dir);
  }
  FILE* f = std::fopen(out_path, "w");
  if (!f) return 3;
  std::fputs(out.c_str(), f);
  std::fclose(f);
  return 0;
}
