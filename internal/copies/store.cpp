#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "base/fd.h"
#include "base/file.h"
#include "base/parallel.h"
#include "codec/hash.h"
#include "copies/content.h"
#include "copies/copies.h"
#include "copies/frame.h"
#include "copies/record.h"
#include "copies/scan.h"
#include "copies/store_lock.h"

namespace copies {

namespace {

// Ids name one folder under "worlds": a single clean element. "." is refused
// too, since it would name "worlds" itself.
base::Error CheckID(std::string_view id) {
  if (id.empty() || id == "." || id.find('/') != std::string_view::npos || !CheckPath(id).ok()) {
    return base::Errorf("bad id %s", base::Quote(id).c_str());
  }
  return {};
}

std::string Base36(uint64_t v) {
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
    v /= 36;
  } while (v > 0);
  return out;
}

// Opens a file the scan found, for reading. A world file is opened below the
// open world folder one element at a time without following a link (a
// folder swapped for a link is never read from outside the world) and
// without waiting (a pipe put in a file's place must not hang the copy,
// which holds the store's lock); it must still be the regular file of the
// size and time the scan saw, else the world changed under the copy. A file
// gone since the scan is that change only while the game plays; otherwise
// it is the copy's failure, naming the file. Extra files come from the
// caller, outside the world: their links are theirs.
base::Result<base::File> OpenScanned(const Scanned& f, int root, const std::string& root_path,
                                     bool while_playing) {
  if (f.extra) {
    auto file = base::File::Open(f.source, O_RDONLY);
    if (!file.has_value()) return base::Fail(base::Wrap(file.error(), f.path));
    return file;
  }
  auto file = base::OpenScannedFile(root, root_path, f.path, base::ScannedFile{f.size, f.mtime});
  if (file.has_value()) return file;
  if (!file.error().Is(base::ErrNotAsScanned)) return base::Fail(base::Wrap(file.error(), f.path));
  if (!while_playing) {
    if (auto gone = base::Lstat(f.source); !gone.has_value() && gone.error().IsNotExist()) {
      return base::Fail(base::Wrap(gone.error(), f.path));
    }
  }
  return base::Fail(ErrWorldChanged);
}

// The working folders a killed restore left beside its target:
// ".veltrin-part-" and the time in base 36. Under the store's lock no other
// restore of this store is running, so every one of them is left over.
void RemoveLeftovers(const std::string& parent) {
  auto entries = base::ReadDir(parent);
  if (!entries.has_value()) return;
  constexpr std::string_view kPrefix = ".veltrin-part-";
  for (const base::FileInfo& e : *entries) {
    std::string_view name = e.name;
    if (!e.is_dir() || !name.starts_with(kPrefix) || name.size() == kPrefix.size()) continue;
    std::string_view stamp = name.substr(kPrefix.size());
    if (stamp.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") != std::string_view::npos) {
      continue;
    }
    IGNORE_ERROR(base::RemoveAll(base::JoinPath(parent, e.name)));
  }
}

bool SameScan(const std::vector<Scanned>& a, const std::vector<Scanned>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].path != b[i].path || a[i].size != b[i].size || a[i].mtime != b[i].mtime) return false;
  }
  return true;
}

}  // namespace

Store::Store(std::string dir, base::Clock& clock) : dir_(std::move(dir)), clock_(clock) {}
Store::~Store() = default;

std::string Store::WorldDir(std::string_view id) const {
  return dir_ + "/worlds/" + std::string(id);
}

std::string Store::RecordPath(std::string_view id, int64_t taken) const {
  return WorldDir(id) + "/" + std::to_string(taken) + ".json";
}

std::string Store::ContentPath(std::string_view sha) const {
  return dir_ + "/files/" + std::string(sha.substr(0, 2)) + "/" + std::string(sha) + ".zst";
}

Codecs& Store::codecs() {
  if (!codecs_) codecs_ = std::make_unique<Codecs>();
  return *codecs_;
}

void Store::CheckContent(const std::vector<const File*>& olds, const std::vector<size_t>& which,
                         int files_fd, std::vector<char>& sound) {
  // Content seen whole before in this process only needs to be there still;
  // other content must also be one whole Zstandard frame, as a file cut
  // short by a crash is not.
  std::vector<char> known(which.size());
  for (size_t j = 0; j < which.size(); ++j) known[j] = sound_.contains(olds[which[j]]->SHA256);
  IGNORE_ERROR(base::ParallelFor(
      base::Context::Background(), which.size(),
      [&](size_t j) {
        const std::string& sha = olds[which[j]]->SHA256;
        if (!known[j]) {
          sound[which[j]] = WholeZstdFrame(ContentPath(sha));
          return base::Error();
        }
        // Looked up below the content folder: much cheaper than by the
        // whole path.
        char rel[2 + 1 + 64 + 4 + 1];
        std::snprintf(rel, sizeof rel, "%.2s/%.64s.zst", sha.c_str(), sha.c_str());
        struct stat st;
        sound[which[j]] = ::fstatat(files_fd, rel, &st, AT_SYMLINK_NOFOLLOW) == 0;
        return base::Error();
      },
      {.workers = kFileSystemWorkers, .per_worker = 512}));
  for (size_t j = 0; j < which.size(); ++j) {
    const std::string& sha = olds[which[j]]->SHA256;
    if (sound[which[j]] && !known[j]) sound_.insert(sha);
    if (!sound[which[j]] && known[j]) sound_.erase(sha);
  }
}

base::Result<Taken> Store::Take(const base::Context& ctx, const std::string& id,
                                const copies::Info& info, bool while_playing) {
  if (base::Error bad = CheckID(id); !bad.ok()) return base::Fail(bad);
  std::lock_guard lock(mu_);
  // Between processes: a sweep never sees the content of this copy as
  // unnamed, and a restore never reads what is being put in place.
  ASSIGN_OR_RETURN(base::FileLock store_lock, LockStore(ctx, dir_));
  const std::string world_dir = WorldDir(id);
  if (base::Error err = base::MakeDirs(world_dir); !err.ok()) return base::Fail(err);
  // Refreshed at every attempt; rewritten only when it says something new.
  IGNORE_ERROR(base::WriteFileIfChanged(world_dir + "/world.json", EncodeInfo(info)));

  ASSIGN_OR_RETURN(auto scan, ScanWorld(info.Path, info.Extra));

  std::shared_ptr<const Copy> base = BaseOf(id);
  // The base's entry at a path. Records and scans are both in byte order of
  // path, so one walk along the base finds them; a record out of order (not
  // one of ours) is looked up through an index instead.
  std::unordered_map<std::string_view, const File*> old_index;
  const bool in_order =
      !base || std::is_sorted(base->Files.begin(), base->Files.end(),
                              [](const File& a, const File& b) { return a.Path < b.Path; });
  if (!in_order) {
    for (const File& f : base->Files) old_index.emplace(f.Path, &f);
  }
  size_t old_pos = 0;
  auto old_at = [&](const std::string& path) -> const File* {
    if (!base) return nullptr;
    if (!in_order) {
      auto it = old_index.find(path);
      return it == old_index.end() ? nullptr : it->second;
    }
    const std::vector<File>& files = base->Files;
    while (old_pos < files.size() && files[old_pos].Path < path) ++old_pos;
    return old_pos < files.size() && files[old_pos].Path == path ? &files[old_pos] : nullptr;
  };

  Copy next;
  next.Taken = base::UnixMillis(clock_.Now());
  // Never replace a record: two copies within one millisecond get apart.
  while (base::Exists(RecordPath(id, next.Taken))) ++next.Taken;
  next.Dirs = scan.dirs;
  next.WhilePlaying = while_playing;
  const std::string files_dir = dir_ + "/files";
  IGNORE_ERROR(base::MakeDirs(files_dir));
  const base::UniqueFd files_closer(base::OpenRetry(files_dir.c_str(), O_PATH | O_DIRECTORY));
  const int files_fd = files_closer.get();

  // The base's entries that match a file by size and time are reused when
  // their content is in place; those checks are file system lookups, made
  // many at a time.
  const size_t n = scan.files.size();
  std::vector<const File*> olds(n);
  std::vector<size_t> matched;
  for (size_t i = 0; i < n; ++i) {
    const Scanned& f = scan.files[i];
    const File* old = olds[i] = old_at(f.path);
    if (old && old->Size == f.size && old->Mtime == f.mtime && codec::IsLowerHex(old->SHA256, 64)) {
      matched.push_back(i);
    }
  }
  std::vector<char> reusable(n, 0);
  CheckContent(olds, matched, files_fd, reusable);

  // The rest are read, on as many workers as their bytes are worth.
  std::vector<size_t> reads;
  int64_t read_bytes = 0;
  for (size_t i = 0; i < n; ++i) {
    if (reusable[i]) continue;
    reads.push_back(i);
    read_bytes += scan.files[i].size;
  }
  std::vector<std::string> shas(n);
  {
    // Content this process saw whole is only looked for; the workers call
    // this at the same time, and nothing changes sound_ meanwhile.
    auto kept = [&](const std::string& sha) {
      return sound_.contains(sha) && base::Exists(ContentPath(sha));
    };
    Packer packer(files_dir, codecs(), WorkersFor(reads.size(), read_bytes), kept);
    base::UniqueFd root;  // the world folder, opened when a file must be read
    // Files are opened here, in path order, so that a change of the world
    // is seen where the copy has got to; the workers read them.
    for (size_t i : reads) {
      if (ctx.Done()) return base::Fail(ctx.Err());
      if (packer.Failed()) break;
      const Scanned& f = scan.files[i];
      if (!f.extra && !root.valid()) {
        root = base::UniqueFd(base::OpenRetry(info.Path.c_str(), O_RDONLY | O_DIRECTORY));
        if (!root.valid()) return base::Fail(base::Error::FromErrno("open " + info.Path, errno));
      }
      auto src = OpenScanned(f, root.get(), info.Path, while_playing);
      if (!src.has_value()) return base::Fail(src.error());
      packer.Pack(std::move(*src), f.path, &shas[i]);
    }
    // Content is on disk, under its name, before any record names it.
    if (base::Error err = packer.Finish(); !err.ok()) return base::Fail(err);
    sound_.insert(packer.Placed().begin(), packer.Placed().end());
  }

  // In scan order: the base's entry when it is reused, else none and the
  // next of `fresh`. The record is only put together when it is needed.
  std::vector<const File*> entries(n, nullptr);
  std::vector<File> fresh;
  fresh.reserve(reads.size());
  bool same = base && base->Files.size() == scan.files.size() && base->Dirs == next.Dirs;
  for (size_t i = 0; i < n; ++i) {
    if (reusable[i]) {
      entries[i] = olds[i];
      continue;
    }
    const Scanned& f = scan.files[i];
    const File* old = olds[i];
    if (!old || old->SHA256 != shas[i] || old->Size != f.size) same = false;
    fresh.push_back(File{f.path, f.size, f.mtime, std::move(shas[i])});
  }

  if (while_playing) {
    ASSIGN_OR_RETURN(auto again, ScanWorld(info.Path, info.Extra));
    if (!SameScan(scan.files, again.files)) return base::Fail(ErrWorldChanged);
  }
  if (same) return Taken{*base, false};

  next.Files.reserve(entries.size());
  auto next_fresh = fresh.begin();
  for (const File* old : entries) next.Files.push_back(old ? *old : std::move(*next_fresh++));
  if (base::Error err = base::WriteFileAtomic(RecordPath(id, next.Taken), EncodeCopy(next));
      !err.ok()) {
    return base::Fail(err);
  }
  auto made = std::make_shared<const Copy>(std::move(next));
  Remember(id, made->Taken, made);
  return Taken{*made, true};
}

base::Error Store::Restore(const base::Context& ctx, const std::string& id, int64_t taken,
                           const std::string& target) {
  if (base::Error bad = CheckID(id); !bad.ok()) return bad;
  std::lock_guard lock(mu_);
  ASSIGN_OR_RETURN(base::FileLock store_lock, LockStore(ctx, dir_));
  ASSIGN_OR_RETURN(auto copy, Record(id, taken));
  auto exists = [&] { return base::Error::FromErrno(target, EEXIST); };
  if (base::Exists(target)) return exists();
  RETURN_IF_ERROR(CheckHashes(copy));

  const std::string parent = base::DirName(target);
  RETURN_IF_ERROR(base::MakeDirs(parent));
  RemoveLeftovers(parent);
  // Named by the time; a name already taken moves on by a nanosecond.
  uint64_t stamp = static_cast<uint64_t>(clock_.Now().time_since_epoch().count());
  std::string work;
  for (;;) {
    work = base::JoinPath(parent, ".veltrin-part-" + Base36(stamp++));
    if (::mkdir(work.c_str(), base::kFolderMode) == 0) break;
    if (errno != EEXIST) return base::Error::FromErrno("mkdir " + work, errno);
  }
  bool finished = false;
  struct Cleanup {
    const std::string& work;
    bool& finished;
    ~Cleanup() {
      if (!finished) IGNORE_ERROR(base::RemoveAll(work));
    }
  } cleanup{work, finished};

  // Every path is checked and every folder made before any file is
  // written; then the files are restored several at once.
  std::unordered_set<std::string> made;  // relative folders that exist
  for (const std::string& dir : copy.Dirs) {
    RETURN_IF_ERROR(CheckPath(dir));
    if (base::MakeDirs(work + "/" + dir).ok()) made.insert(dir);
  }
  int64_t bytes = 0;
  for (const File& f : copy.Files) {
    RETURN_IF_ERROR(CheckPath(f.Path));
    bytes += f.Size;
    if (std::string dir = base::DirName(f.Path); dir != "." && !made.contains(dir)) {
      // A failure shows as the file's own when it is created.
      if (base::MakeDirs(work + "/" + dir).ok()) made.insert(dir);
    }
  }
  Codecs& pool = codecs();
  RETURN_IF_ERROR(base::ParallelFor(ctx, copy.Files.size(),
                                    [&](size_t i) {
                                      const File& f = copy.Files[i];
                                      Codecs::Lease codec = pool.Get();
                                      base::Error err =
                                          codec->Expand(ContentPath(f.SHA256), work + "/" + f.Path,
                                                        f.SHA256, f.Mtime);
                                      return err.ok() ? err : base::Wrap(err, f.Path);
                                    },
                                    {.workers = WorkersFor(copy.Files.size(), bytes)}));

  // The rebuilt files reach the disk before the folder gets its name, so a
  // crash never leaves a target with missing content.
  if (int fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    int rc = ::syncfs(fd);
    int e = errno;
    ::close(fd);
    if (rc != 0) return base::Error::FromErrno("sync " + work, e);
  }
  if (base::Error err = base::RenameNoReplace(work, target); !err.ok()) {
    if (err.IsExist()) return exists();
    return err;
  }
  finished = true;
  return SyncDir(parent);
}

std::shared_ptr<const Copy> Store::BaseOf(const std::string& id) {
  const std::vector<int64_t> times = RecordTimes(id);
  for (auto it = bases_.begin(); it != bases_.end(); ++it) {
    if (it->id != id) continue;
    Base hit = std::move(*it);
    bases_.erase(it);
    if (times.empty() || times.front() != hit.name) break;
    bases_.push_back(std::move(hit));  // now the latest
    return bases_.back().copy;
  }
  for (int64_t t : times) {
    if (auto copy = Record(id, t)) {
      auto shared = std::make_shared<const Copy>(std::move(*copy));
      Remember(id, t, shared);
      return shared;
    }
  }
  return nullptr;
}

void Store::Remember(const std::string& id, int64_t name, std::shared_ptr<const Copy> copy) {
  // Two worlds: the one being played and one more. Each can be megabytes.
  constexpr size_t kRemembered = 2;
  std::erase_if(bases_, [&](const Base& b) { return b.id == id; });
  if (bases_.size() >= kRemembered) bases_.erase(bases_.begin());
  bases_.push_back(Base{id, name, std::move(copy)});
}

std::vector<std::string> Store::Worlds() const {
  std::vector<std::string> ids;
  auto entries = base::ReadDir(dir_ + "/worlds");
  if (!entries) return ids;
  for (const base::FileInfo& e : *entries) {
    if (e.is_dir()) ids.push_back(e.name);
  }
  return ids;
}

std::optional<copies::Info> Store::Info(const std::string& id) const {
  if (!CheckID(id).ok()) return std::nullopt;
  auto text = base::ReadFile(WorldDir(id) + "/world.json");
  if (!text) return std::nullopt;
  auto info = DecodeInfo(*text);
  if (!info) return std::nullopt;
  return *info;
}

std::vector<int64_t> Store::RecordTimes(const std::string& id) const {
  std::vector<int64_t> times;
  if (!CheckID(id).ok()) return times;
  auto entries = base::ReadDir(WorldDir(id));
  if (!entries) return times;
  for (const base::FileInfo& e : *entries) {
    if (e.is_dir()) continue;
    if (auto t = RecordName(e.name)) times.push_back(*t);
  }
  std::sort(times.begin(), times.end(), std::greater<>());
  return times;
}

base::Result<Copy> Store::Record(const std::string& id, int64_t taken) const {
  if (!CheckID(id).ok()) return base::Fail(ErrNoCopy);
  auto text = base::ReadFile(RecordPath(id, taken));
  if (!text) return base::Fail(ErrNoCopy);
  auto copy = DecodeCopy(*text);
  if (!copy) return base::Fail(ErrNoCopy);
  return copy;
}

std::optional<Copy> Store::Newest(const std::string& id) const {
  // Records are named by their own time, so the largest name is the newest.
  for (int64_t t : RecordTimes(id)) {
    if (auto copy = Record(id, t)) return std::move(*copy);
  }
  return std::nullopt;
}

std::vector<Copy> Store::Copies(const std::string& id) const {
  std::vector<Copy> out;
  for (int64_t t : RecordTimes(id)) {
    if (auto copy = Record(id, t)) out.push_back(std::move(*copy));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Copy& a, const Copy& b) { return a.Taken > b.Taken; });
  return out;
}

bool Store::Has(const std::string& id, int64_t taken, const std::string& path) const {
  auto copy = Record(id, taken);
  if (!copy) return false;
  return std::any_of(copy->Files.begin(), copy->Files.end(),
                     [&](const File& f) { return f.Path == path; });
}

base::Error Store::Forget(const std::string& id) {
  RETURN_IF_ERROR(CheckID(id));
  std::lock_guard lock(mu_);
  std::erase_if(bases_, [&](const Base& b) { return b.id == id; });
  return base::RemoveAll(WorldDir(id));
}

}  // namespace copies
