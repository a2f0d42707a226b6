#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <vector>

#include "base/fd.h"
#include "base/parallel.h"
#include "deltapack/pack.h"
#include "worldsync/hash_folder_internal.h"
#include "worldsync/scan_internal.h"

namespace worldsync {

const base::Error ErrWorldChanged =
    base::Error::New("worldsync: the world changed while it was being saved");

namespace {

int64_t mtimeMs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// A file inside the world is opened without following links at any level
// and must be the regular file the scan saw.
base::Result<base::File> openInWorld(int root, const std::string& root_path, const File& f) {
  auto file = base::OpenScannedFile(root, root_path, f.Path, {f.Size, f.Mtime});
  if (!file && file.error().Is(base::ErrNotAsScanned)) return base::Fail(ErrWorldChanged);
  return file;
}

// Extras come from the caller, outside the world: their links are theirs.
// O_NONBLOCK keeps a pipe put in a file's place from hanging the open.
base::Result<base::File> openExtra(const std::string& path, const File& f) {
  ASSIGN_OR_RETURN(auto file, base::File::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  struct stat info;
  if (::fstat(file.fd(), &info) != 0)
    return base::Fail(base::Error::FromErrno("stat " + path, errno));
  if (!S_ISREG(info.st_mode) || info.st_size != f.Size || mtimeMs(info) != f.Mtime)
    return base::Fail(ErrWorldChanged);
  return file;
}

}  // namespace

base::Result<HashResult> hashFolder(const base::Context& ctx, const std::string& world_dir,
                                    state& st) {
  ASSIGN_OR_RETURN(auto found, scan(world_dir));
  if (!st.extra.empty()) {
    if (base::Error err = withExtra(found, st.extra); !err.ok()) return base::Fail(err);
  }
  std::vector<scanned> parts = std::move(found.parts);
  ASSIGN_OR_RETURN(HashResult hashed, hashScanned(ctx, world_dir, std::move(found), st));
  hashed.parts = std::move(parts);
  return hashed;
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
  auto cache = st.Files.begin();
  for (scanned& f : found.files) {
    while (cache != st.Files.end() && cache->first < f.Path) cache = st.Files.erase(cache);
    const size_t i = m.Files.size();
    m.Files.push_back(File{std::move(f.Path), f.Size, "", f.Mtime});
    const bool listed = cache != st.Files.end() && cache->first == m.Files[i].Path;
    // An unchanged file keeps its hash when that content needs no block
    // sums or its sums are known.
    if (listed && cache->second.Size == f.Size && cache->second.Mtime == f.Mtime &&
        (!keepsSums(f.Size) || st.Blocks.contains(cache->second.SHA256))) {
      m.Files[i].SHA256 = cache->second.SHA256.hex();
    } else {
      todo.push_back(i);
    }
    if (listed) ++cache;
  }
  st.Files.erase(cache, st.Files.end());

  base::UniqueFd root;
  if (!todo.empty()) {
    root = base::UniqueFd(base::OpenRetry(world_dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (!root.valid()) return base::Fail(base::Error::FromErrno("open " + world_dir, errno));
  }

  // Each job fills its own slot; the state takes them afterwards, in path
  // order, so the workers share no lock and the cache is met with a hint.
  std::vector<std::vector<uint64_t>> sums(todo.size());
  base::Error err = base::ParallelFor(ctx, todo.size(), [&](size_t i) -> base::Error {
    File& f = m.Files[todo[i]];
    bool outside = st.extra.contains(f.Path);
    std::string path = st.src(world_dir, f.Path);
    ASSIGN_OR_RETURN(auto file,
                     outside ? openExtra(path, f) : openInWorld(root.get(), world_dir, f));
    ASSIGN_OR_RETURN(auto sum, deltapack::SumReader(file));
    if (sum.Size != f.Size) return ErrWorldChanged;
    if (keepsSums(f.Size)) {
      sum.Blocks.shrink_to_fit();  // kept for long; grown by doubling
      sums[i] = std::move(sum.Blocks);
    }
    f.SHA256 = std::move(sum.SHA256);  // last: a hash marks the job done
    return {};
  });
  // What the jobs that ended well found is kept even when another failed.
  auto hint = st.Files.begin();
  for (size_t i = 0; i < todo.size(); i++) {
    const File& f = m.Files[todo[i]];
    if (f.SHA256.empty()) continue;
    const digest h = hashOf(f);
    hint = std::next(st.Files.insert_or_assign(hint, f.Path, cached{f.Size, f.Mtime, h}));
    if (keepsSums(f.Size)) st.Blocks[h] = std::move(sums[i]);
    out.files_hashed++;
    out.bytes_hashed += f.Size;
  }
  if (!err.ok()) return base::Fail(err);

  return out;
}

}  // namespace worldsync
