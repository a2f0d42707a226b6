#include "report/tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

namespace report {
namespace {

// A line longer than this ends the reading; the lines before it are used.
constexpr size_t kMaxLine = 1 << 20;

}  // namespace

std::string Tail(const std::string& path, size_t lines, size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && limit <= SIZE_MAX / 4 &&
      static_cast<uint64_t>(st.st_size) > 4 * static_cast<uint64_t>(limit)) {
    // The first line read may be a part of one; it counts as a line.
    lseek(fd, st.st_size - static_cast<off_t>(4 * limit), SEEK_SET);
  }

  std::deque<std::string> kept;
  auto keep = [&](std::string line) {
    if (lines == 0) return;
    if (kept.size() == lines) kept.pop_front();
    kept.push_back(std::move(line));
  };
  std::string partial;
  bool too_long = false;
  char buf[64 * 1024];
  while (!too_long) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        partial.append(chunk);
        if (partial.size() > kMaxLine) too_long = true;
        break;
      }
      partial.append(chunk.substr(0, nl));
      chunk.remove_prefix(nl + 1);
      if (partial.size() > kMaxLine) {
        too_long = true;
        break;
      }
      if (partial.ends_with('\r')) partial.pop_back();
      keep(std::move(partial));
      partial.clear();
    }
  }
  close(fd);
  if (!too_long && !partial.empty()) keep(std::move(partial));

  std::string out;
  for (size_t i = 0; i < kept.size(); i++) {
    if (i > 0) out.push_back('\n');
    out += kept[i];
  }
  if (out.size() > limit) out.erase(0, out.size() - limit);
  return out;
}

}  // namespace report
