#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "deltapack/pack.h"
#include "worldstore/each_internal.h"
#include "worldsync/hash_folder_internal.h"
#include "worldsync/scan_internal.h"

namespace worldsync {

const base::Error ErrWorldChanged =
    base::Error::New("worldsync: the world changed while it was being saved");

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

class FdReader : public base::Reader {
 public:
  FdReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t k = ::read(fd_, buf, n);
      if (k >= 0) return static_cast<size_t>(k);
      if (errno != EINTR) return base::Fail(base::Error::FromErrno("read " + path_, errno));
    }
  }

 private:
  int fd_;
  std::string path_;
};

int openRetry(int dirfd, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dirfd, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens rel below the open folder root one element at a time, never
// following a link; O_NONBLOCK keeps a pipe put in a file's place from
// hanging the open. A link where the scan saw a folder or a file, or an entry
// gone since the scan, is a change of the world.
base::Result<Fd> openInWorld(int root, const std::string& root_path, const std::string& rel) {
  Fd dir;
  int at = root;
  size_t start = 0;
  for (;;) {
    size_t slash = rel.find('/', start);
    bool last = slash == std::string::npos;
    std::string name = rel.substr(start, last ? std::string::npos : slash - start);
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK | O_NOCTTY : O_DIRECTORY);
    Fd next(openRetry(at, name.c_str(), flags));
    if (!next.ok()) {
      if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) return base::Fail(ErrWorldChanged);
      return base::Fail(base::Error::FromErrno("open " + root_path + "/" + rel, errno));
    }
    if (last) return next;
    dir = std::move(next);
    at = dir.get();
    start = slash + 1;
  }
}

// Extras come from the caller, outside the world: their links are theirs.
base::Result<Fd> openExtra(const std::string& path) {
  Fd fd(openRetry(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.ok()) return base::Fail(base::Error::FromErrno("open " + path, errno));
  return fd;
}

// The first 8 bytes of a text as a number that orders as the text does, so
// that sorting hashes seldom has to reach their strings.
uint64_t sortKey(const std::string& s) {
  uint64_t k = 0;
  for (size_t i = 0; i < 8; i++) k = k << 8 | (i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  return k;
}

struct Unchanged {
  uint64_t key;             // sortKey of the hash
  const std::string* hash;  // in the hash cache entry
  size_t index;             // of the manifest entry
};

int64_t mtimeMs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

base::Result<HashResult> hashFolder(const base::Context& ctx, const std::string& world_dir,
                                    state& st) {
  ASSIGN_OR_RETURN(auto found, scan(world_dir));
  if (!st.extra.empty()) {
    if (base::Error err = withExtra(found, st.extra); !err.ok()) return base::Fail(err);
  }
  return hashScanned(ctx, world_dir, std::move(found), st);
}

base::Result<HashResult> hashScanned(const base::Context& ctx, const std::string& world_dir,
                                     ScanResult found, state& st) {
  HashResult out;
  Manifest& m = out.manifest;
  m.Dirs = std::move(found.dirs);
  std::sort(m.Dirs.begin(), m.Dirs.end());
  // In path order the cache is met in one walk beside the files: no lookup
  // per file, and the entries passed over are those of paths that are gone.
  std::sort(found.files.begin(), found.files.end(),
            [](const scanned& a, const scanned& b) { return a.Path < b.Path; });
  m.Files.reserve(found.files.size());
  std::vector<size_t> todo;
  std::vector<Unchanged> unchanged;
  auto cache = st.Files.begin();
  for (scanned& f : found.files) {
    while (cache != st.Files.end() && cache->first < f.Path) cache = st.Files.erase(cache);
    const size_t i = m.Files.size();
    m.Files.push_back(File{std::move(f.Path), f.Size, "", f.Mtime});
    bool same = cache != st.Files.end() && cache->first == m.Files[i].Path &&
                cache->second.Size == f.Size && cache->second.Mtime == f.Mtime;
    if (!same) {
      todo.push_back(i);
    } else if (f.Size == 0) {
      m.Files[i].SHA256 = cache->second.SHA256;
    } else {
      unchanged.push_back({sortKey(cache->second.SHA256), &cache->second.SHA256, i});
    }
    if (cache != st.Files.end() && cache->first == m.Files[i].Path) ++cache;
  }
  st.Files.erase(cache, st.Files.end());

  // An unchanged file keeps its hash when the block sums of that hash are
  // known. A lookup per file chases pointers through a tree much larger than
  // the processor's cache; when most files are unchanged, one walk through
  // the sums in hash order beside the sorted hashes costs far less.
  auto settle = [&](const Unchanged& u, bool known) {
    if (known) {
      m.Files[u.index].SHA256 = *u.hash;
    } else {
      todo.push_back(u.index);
    }
  };
  if (unchanged.size() * 16 < st.Blocks.size()) {
    for (const Unchanged& u : unchanged) settle(u, st.Blocks.contains(*u.hash));
  } else {
    std::sort(unchanged.begin(), unchanged.end(), [](const Unchanged& a, const Unchanged& b) {
      return a.key != b.key ? a.key < b.key : *a.hash < *b.hash;
    });
    auto sums = st.Blocks.begin();
    for (const Unchanged& u : unchanged) {
      while (sums != st.Blocks.end() && sums->first < *u.hash) ++sums;
      settle(u, sums != st.Blocks.end() && sums->first == *u.hash);
    }
  }
  std::sort(todo.begin(), todo.end());

  Fd root;
  if (!todo.empty()) {
    root = Fd(openRetry(AT_FDCWD, world_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.ok()) return base::Fail(base::Error::FromErrno("open " + world_dir, errno));
  }

  std::mutex mu;
  base::Error err = each(ctx, todo.size(), [&](size_t i) -> base::Error {
    File& f = m.Files[todo[i]];
    bool outside = st.extra.contains(f.Path);
    std::string path = st.src(world_dir, f.Path);
    ASSIGN_OR_RETURN(auto fd,
                     outside ? openExtra(path) : openInWorld(root.get(), world_dir, f.Path));
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) return base::Error::FromErrno("stat " + path, errno);
    if (!S_ISREG(info.st_mode) || info.st_size != f.Size || mtimeMs(info) != f.Mtime)
      return ErrWorldChanged;
    FdReader r(fd.get(), path);
    ASSIGN_OR_RETURN(auto sum, deltapack::SumReader(r));
    if (sum.Size != f.Size) return ErrWorldChanged;
    f.SHA256 = sum.SHA256;
    std::lock_guard lock(mu);
    st.Files[f.Path] = cached{f.Size, f.Mtime, sum.SHA256};
    st.Blocks[sum.SHA256] = std::move(sum.Blocks);
    out.files_hashed++;
    out.bytes_hashed += f.Size;
    return {};
  });
  if (!err.ok()) return base::Fail(err);

  return out;
}

}  // namespace worldsync
