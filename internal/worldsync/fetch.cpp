// Fetch and FetchFile: bring a folder to a stored version, download one
// stored file.
#include "worldsync/fetch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "base/fd.h"
#include "base/file.h"
#include "base/parallel.h"
#include "codec/hash.h"
#include "codec/zstd.h"
#include "deltapack/pack.h"
#include "worldstore/client.h"
#include "worldstore/ids_internal.h"
#include "worldstore/transport_internal.h"
#include "worldsync/fetch_record_internal.h"
#include "worldsync/hash_folder_internal.h"
#include "worldsync/kept_state_internal.h"
#include "worldsync/local_paths_internal.h"
#include "worldsync/lock.h"
#include "worldsync/manifest.h"
#include "worldsync/manifest_internal.h"
#include "worldsync/run_internal.h"
#include "worldsync/scan_internal.h"

namespace worldsync {

const base::Error ErrNotThisWorld =
    base::Error::New("worldsync: the folder isn't empty and isn't this world");
const base::Error ErrUnsavedPlay =
    base::Error::New("worldsync: the folder has play that isn't saved yet");
const base::Error ErrFetchUnfinished =
    base::Error::New("worldsync: the world's last fetch didn't finish; fetch it again");

base::Json ToJson(const FetchResult& v) {
  return {{"world", v.World},    {"version", v.Version}, {"files", v.Files},
          {"size", v.Size},      {"got", v.Got},         {"gotBytes", v.GotBytes},
          {"packed", v.Packed},  {"removed", v.Removed}, {"kept", v.Kept},
          {"totalMs", v.TotalMs}};
}

namespace {

using Clock = std::chrono::steady_clock;

// Where a fetch moves entries that stand where the version wants the other
// kind (a file where a folder goes, or the reverse); removed once the fetch
// has finished. The scan passes over it.
constexpr std::string_view kAsideName = ".gravelin-part-aside";
constexpr size_t kCopyBuffer = 256 << 10;

base::Error mismatch(std::string_view got_sha) {
  return base::Errorf("downloaded file doesn't match (got %s)",
                      std::string(got_sha.substr(0, 12)).c_str());
}

// Copies at most max bytes of r into w; a longer stream is cut one byte past
// the size it should have, so the check that follows fails.
base::Error copyAtMost(base::Writer& w, base::Reader& r, int64_t max) {
  // One buffer per worker, kept: a fresh one for each of thousands of small
  // files costs more in page faults than the copying itself.
  thread_local std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(kCopyBuffer);
  while (max > 0) {
    ASSIGN_OR_RETURN(auto got,
                     r.Read(buf.get(), static_cast<size_t>(std::min<int64_t>(max, kCopyBuffer))));
    if (got == 0) return {};
    RETURN_IF_ERROR(w.Write(std::string_view(buf.get(), got)));
    max -= static_cast<int64_t>(got);
  }
  return {};
}

struct versionResponse {
  VersionInfo info;
  Manifest manifest;
};

base::Result<versionResponse> getVersion(const base::Context& ctx, const Client& c,
                                         const std::string& world, int64_t version, bool play) {
  std::string path =
      "/v1/folders/" + world + "/versions/" + (version > 0 ? std::to_string(version) : "head");
  Query q;
  if (play) q.emplace_back("play", "1");
  versionResponse out;
  RETURN_IF_ERROR(retry(ctx, [&]() -> base::Error {
    base::Json answer;
    RETURN_IF_ERROR(doJSON(ctx, c, "GET", path, q, {}, nullptr, &answer));
    RETURN_IF_ERROR(FromJson(answer, out.info));
    // A version without a file list is an empty one: the manifest check
    // refuses it at once (no level.dat), as nothing asked again will mend it.
    const base::Json* m = base::Field(answer, "manifest");
    if (!m || m->is_null()) {
      out.manifest = {};
      return {};
    }
    ASSIGN_OR_RETURN(out.manifest, ManifestFromJson(*m));
    return {};
  }));
  return out;
}

// The world folder as a fetch changes it: folders below it are made or
// checked one element at a time and never through a symbolic link, so that
// nothing is written or deleted outside the world.
class worldFolder {
 public:
  explicit worldFolder(std::string root) : root_(std::move(root)) {}

  std::string abs(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  // Makes rel a real folder with its parents. A file or other entry in the
  // way is moved aside; a link is refused.
  base::Error makeDir(const std::string& rel) {
    if (rel.empty() || rel == "." || real_.contains(rel)) return {};
    RETURN_IF_ERROR(makeDir(base::DirName(rel)));
    for (int tries = 0; tries < 3; tries++) {
      auto info = base::Lstat(abs(rel));
      if (info && info->is_dir()) {
        real_.insert(rel);
        return {};
      }
      if (info && info->type == base::FileType::kSymlink) return linkInTheWay(rel);
      if (info) {
        RETURN_IF_ERROR(moveAside(rel));
      } else if (!info.error().IsNotExist()) {
        return info.error();
      }
      if (::mkdir(abs(rel).c_str(), base::kFolderMode) != 0 && errno != EEXIST) {
        return base::Error::FromErrno("make " + abs(rel), errno);
      }
    }
    return base::Errorf("%s keeps changing", abs(rel).c_str());
  }

  // Whether every folder above rel is a real folder (false when one is
  // missing or not a folder); a link among them is refused.
  base::Result<bool> parentsThere(const std::string& rel) {
    std::string dir = base::DirName(rel);
    if (dir == "." || real_.contains(dir)) return true;
    auto up = parentsThere(dir);
    if (!up || !*up) return up;
    auto info = base::Lstat(abs(dir));
    if (!info) {
      if (info.error().IsNotExist()) return false;
      return base::Fail(info.error());
    }
    if (info->type == base::FileType::kSymlink) return base::Fail(linkInTheWay(dir));
    if (!info->is_dir()) return false;
    real_.insert(dir);
    return true;
  }

  // Moves the entry at rel into the working folder.
  base::Error moveAside(const std::string& rel) {
    if (!aside_made_) {
      std::string aside = abs(kAsideName);
      auto info = base::Lstat(aside);
      if (info && !info->is_dir()) RETURN_IF_ERROR(base::RemoveAll(aside));
      if (::mkdir(aside.c_str(), base::kFolderMode) != 0 && errno != EEXIST) {
        return base::Error::FromErrno("make " + aside, errno);
      }
      aside_made_ = true;
    }
    std::string name = randName();
    RETURN_IF_ERROR(base::Rename(abs(rel), abs(kAsideName) + "/" + name));
    moved_[name] = rel;
    return {};
  }

  // Empties the working folder of this fetch or an earlier unfinished one.
  // A folder moved aside that holds entries the scan passes over (the
  // game's lock, Distant Horizons' databases, links...) is no folder a
  // version lists nor could bring back: it is kept beside the world, and
  // each place it went to is returned.
  base::Result<std::vector<std::string>> settleAside() {
    std::vector<std::string> kept;
    const std::string aside = abs(kAsideName);
    auto entries = base::ReadDir(aside);
    if (!entries) {
      if (entries.error().IsNotExist()) return kept;
      return base::Fail(entries.error());
    }
    bool all_gone = true;
    for (const base::FileInfo& e : *entries) {
      const std::string path = aside + "/" + e.name;
      ASSIGN_OR_RETURN(bool unlisted, e.is_dir() ? holdsUnlisted(path) : false);
      if (!unlisted) {
        RETURN_IF_ERROR(base::RemoveAll(path));
        continue;
      }
      auto it = moved_.find(e.name);
      auto to = keepBeside(path, it == moved_.end() ? "an earlier fetch" : it->second);
      if (!to) {
        all_gone = false;
        kept.push_back(path);  // stays in the working folder
      } else {
        kept.push_back(*to);
      }
    }
    if (all_gone) RETURN_IF_ERROR(base::RemoveAll(aside));
    return kept;
  }

 private:
  static base::Error linkInTheWay(const std::string& rel) {
    return base::Errorf("%s is a symbolic link inside the world; it won't be written through",
                        rel.c_str());
  }

  // Whether the folder holds anything but folders and files the scan lists.
  static base::Result<bool> holdsUnlisted(const std::string& dir) {
    ASSIGN_OR_RETURN(ScanResult listed, scan(dir));
    size_t entries = 0;
    RETURN_IF_ERROR(base::Walk(dir, [&](const std::string&, const base::FileInfo& info) {
      if (!info.is_dir() || isWorkingName(info.name)) entries++;
      return isWorkingName(info.name) && info.is_dir() ? base::WalkStep::kSkipDir
                                                       : base::WalkStep::kContinue;
    }));
    return entries > listed.files.size();
  }

  // Moves a folder set aside from rel to the world's parent folder, under
  // "<world> (kept from <rel>)".
  base::Result<std::string> keepBeside(const std::string& path, std::string_view rel) {
    std::string what(rel);
    std::replace(what.begin(), what.end(), '/', ' ');
    const std::string stem =
        base::JoinPath(base::DirName(root_), base::BaseName(root_)) + " (kept from " + what + ")";
    std::string to = stem;
    for (int n = 2; base::Exists(to); n++) to = stem + " " + std::to_string(n);
    RETURN_IF_ERROR(base::RenameNoReplace(path, to));
    return to;
  }

  std::string root_;
  std::set<std::string> real_;
  bool aside_made_ = false;
  std::map<std::string, std::string> moved_;  // name in the working folder -> rel
};

// Removes the working files that killed downloads left in the world (as
// the scan found them): under the world's lock no download of ours is
// running, but one an hour old cannot belong to anyone.
void removeStaleParts(const std::string& root, const std::vector<scanned>& parts,
                      base::Logger& log) {
  const int64_t before = base::UnixMillis(base::RealClock().Now()) - 3'600'000;
  for (const scanned& part : parts) {
    if (part.Mtime >= before) continue;
    if (::unlink((root + "/" + part.Path).c_str()) != 0 && errno != ENOENT) {
      log.Warn("couldn't remove what a killed download left",
               {{"path", part.Path}, {"err", base::Error::FromErrno("remove", errno).text()}});
    }
  }
}

// One fetch of one world: what its steps share.
struct fetchRun {
  const base::Context& ctx;
  const Client& client;
  const FetchOptions& opts;
  runStart& r;
  FetchResult& res;
  worldFolder folder;
  hashMap local;               // the folder's files before the fetch
  std::vector<scanned> parts;  // downloads of killed fetches the scan found
  std::mutex mu;               // st.Files, st.Blocks and the result's counters during downloads

  // What the fetch does to each path.
  struct plan {
    hashMap target;  // the version's files
    std::vector<const File*> downloads;
    std::vector<const File*> kept;   // already in place
    std::vector<std::string> stale;  // local files the version does not list
  };

  state& st() { return r.st; }
  base::Result<bool> guardFolder();
  base::Result<versionResponse> version();
  base::Error hashLocal();
  base::Error guardPlay(bool same_dir, const fetchRecord& record);
  plan planOf(const Manifest& m) const;
  base::Error noteChanges(const plan& p, fetchRecord& record);
  base::Error placeFolders(const Manifest& m, const plan& p);
  base::Error keepInPlace(const plan& p);
  base::Error downloadAll(const plan& p);
  base::Error download(const File& f);
  base::Error removeStale(const plan& p);
  base::Error removeExtraDirs(const Manifest& m);
  base::Error record(const versionResponse& answer, plan& p);
};

base::Error fetchRun::download(const File& f) {
  std::string have;
  {
    std::lock_guard lock(mu);
    auto it = local.find(f.Path);
    if (it != local.end() && st().Blocks.contains(it->second)) have = it->second.hex();
  }
  const std::string target = folder.abs(f.Path);
  const std::string tmp = base::JoinPath(base::DirName(target), partName());
  int64_t got_bytes = 0;
  bool packed = false;
  deltapack::Sum sum;
  base::Error err = retry(ctx, [&]() -> base::Error {
    packed = false;
    ASSIGN_OR_RETURN(auto blob, getBlob(ctx, client, f.SHA256, have));
    ASSIGN_OR_RETURN(auto out,
                     base::File::Open(tmp, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666));
    countReader body(*blob.Body);
    base::Error copied;
    if (blob.Kind == kBodyPack) {
      packed = true;
      if (have.empty()) {
        copied = base::Errorf("the store sent a pack for %s without a base", f.SHA256.c_str());
      } else if (auto base = ::base::File::Open(target, O_RDONLY | O_NOFOLLOW); !base) {
        copied = base.error();
      } else if (auto size = base->Size(); !size) {
        copied = size.error();
      } else {
        deltapack::FileReaderAt at(base->fd());
        auto made = deltapack::DecodePack(out, at, *size, body, f.Size);
        if (!made) copied = made.error();
      }
    } else if (blob.Kind == kBodyZstd) {
      codec::ZstdReader plain(body, codec::kZstdMaxWindowLog);
      copied = copyAtMost(out, plain, f.Size + 1);
    } else {
      // "full", or a kind this client does not know: the bytes as they
      // came, and the hash check decides.
      copied = copyAtMost(out, body, f.Size + 1);
    }
    blob.Body->Close();
    got_bytes = body.n;
    RETURN_IF_ERROR(copied);
    RETURN_IF_ERROR(out.Close());
    ASSIGN_OR_RETURN(auto again, base::File::Open(tmp, O_RDONLY | O_NOFOLLOW));
    ASSIGN_OR_RETURN(auto s, deltapack::SumReader(again));
    if (s.SHA256 != f.SHA256) return mismatch(s.SHA256);
    sum = std::move(s);
    return {};
  });
  if (err.ok()) err = base::SetMtime(tmp, f.Mtime);
  if (err.ok()) err = base::Rename(tmp, target);
  ::unlink(tmp.c_str());  // gone after a rename; a failed try's leftovers otherwise
  if (!err.ok()) return base::Wrapf(err, "%s", f.Path.c_str());
  const digest h = hashOf(f);
  const bool keep = keepsSums(f.Size);
  if (keep) sum.Blocks.shrink_to_fit();  // kept for long; grown by doubling
  std::lock_guard lock(mu);
  res.Got++;
  res.GotBytes += got_bytes;
  if (packed) res.Packed++;
  st().Files[f.Path] = cached{f.Size, f.Mtime, h};
  if (keep) st().Blocks[h] = std::move(sum.Blocks);
  return {};
}

// A folder the state does not name, holding anything, is another world's:
// turned into this one only with Force. Whether the state names it.
base::Result<bool> fetchRun::guardFolder() {
  if (st().Dir == r.dir) return true;
  st().Files.clear();
  auto entries = base::ReadDir(r.dir);
  if (entries && !entries->empty() && !opts.Force) return base::Fail(ErrNotThisWorld);
  return false;
}

base::Result<versionResponse> fetchRun::version() {
  ASSIGN_OR_RETURN(versionResponse answer,
                   getVersion(ctx, client, r.world, opts.Version, opts.Play));
  if (base::Error err = answer.manifest.Check(); !err.ok()) {
    return base::Fail(
        base::Wrapf(err, "version %lld", static_cast<long long>(answer.info.Version)));
  }
  res.Version = answer.info.Version;
  res.Files = static_cast<int>(answer.manifest.Files.size());
  res.Size = answer.manifest.Size();
  return answer;
}

base::Error fetchRun::hashLocal() {
  RETURN_IF_ERROR(base::MakeDirs(r.dir));
  st().Dir = r.dir;
  st().extra.clear();
  ASSIGN_OR_RETURN(auto hashed, hashFolder(ctx, r.dir, st()));
  local = hashesOf(hashed.manifest.Files);
  parts = std::move(hashed.parts);
  return {};
}

// The folder as last saved or fetched here, played since: saved first.
base::Error fetchRun::guardPlay(bool same_dir, const fetchRecord& record) {
  if (same_dir && st().Seq != 0 && !opts.Force && !local.empty() && local != st().Saved &&
      !savedOrFetched(local, st().Saved, record)) {
    return ErrUnsavedPlay;
  }
  return {};
}

fetchRun::plan fetchRun::planOf(const Manifest& m) const {
  plan p;
  p.target = hashesOf(m.Files);
  for (const File& f : m.Files) {
    auto here = local.find(f.Path);
    (here != local.end() && here->second == hashOf(f) ? p.kept : p.downloads).push_back(&f);
  }
  for (const auto& [path, _] : local) {
    if (!p.target.contains(path)) p.stale.push_back(path);
  }
  return p;
}

// Before the folder changes, note what each changed path may hold, so a
// fetch cut short here is told apart from play.
base::Error fetchRun::noteChanges(const plan& p, fetchRecord& record) {
  if (p.downloads.empty() && p.stale.empty()) return {};
  for (const File* f : p.downloads) record.allow(f->Path, f->SHA256);
  for (const std::string& path : p.stale) record.allow(path, "");
  return saveFetchRecord(client.StateDir, r.world, record);
}

base::Error fetchRun::placeFolders(const Manifest& m, const plan& p) {
  for (const std::string& dir : m.Dirs) RETURN_IF_ERROR(folder.makeDir(dir));
  for (const File* f : p.downloads) {
    RETURN_IF_ERROR(folder.makeDir(base::DirName(f->Path)));
    auto info = base::Lstat(folder.abs(f->Path));
    if (info && info->is_dir()) RETURN_IF_ERROR(folder.moveAside(f->Path));
  }
  return {};
}

base::Error fetchRun::keepInPlace(const plan& p) {
  for (const File* f : p.kept) {
    RETURN_IF_ERROR(folder.makeDir(base::DirName(f->Path)));
    RETURN_IF_ERROR(base::SetMtime(folder.abs(f->Path), f->Mtime));
    st().Files[f->Path] = cached{f->Size, f->Mtime, hashOf(*f)};
    res.Kept++;
  }
  return {};
}

base::Error fetchRun::downloadAll(const plan& p) {
  base::Error err = base::ParallelFor(ctx, p.downloads.size(),
                                      [&](size_t i) { return download(*p.downloads[i]); },
                                      {.workers = workers(client)});
  if (!err.ok()) {
    IGNORE_ERROR(storeState(st(), client.StateDir));  // keeps what the downloads did
  }
  return err;
}

base::Error fetchRun::removeStale(const plan& p) {
  for (const std::string& path : p.stale) {
    // A stale file that stood where the version has a folder, or inside a
    // folder that stood where it has a file, was moved aside already.
    ASSIGN_OR_RETURN(auto there, folder.parentsThere(path));
    if (there) {
      auto info = base::Lstat(folder.abs(path));
      bool moved = info && info->is_dir();
      if (!moved && ::unlink(folder.abs(path).c_str()) != 0 && errno != ENOENT) {
        return base::Error::FromErrno("remove " + folder.abs(path), errno);
      }
    }
    st().Files.erase(path);
    res.Removed++;
  }
  return {};
}

// Folders the version does not list, deepest first; one still holding
// files the scan passes over stays.
base::Error fetchRun::removeExtraDirs(const Manifest& m) {
  ASSIGN_OR_RETURN(auto after, scan(r.dir));
  std::stable_sort(after.dirs.begin(), after.dirs.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& dir : after.dirs) {
    if (!containsDir(m.Dirs, dir)) ::rmdir(folder.abs(dir).c_str());
  }
  return {};
}

base::Error fetchRun::record(const versionResponse& answer, plan& p) {
  st().Seq = answer.info.Version;
  st().Saved = std::move(p.target);
  RETURN_IF_ERROR(storeState(st(), client.StateDir, &r.on_disk));
  base::Logger& log = logger(client);
  if (base::Error err = dropFetchRecord(client.StateDir, r.world); !err.ok()) {
    log.Warn("couldn't drop the record of an unfinished fetch",
             {{"world", r.world}, {"err", err.text()}});
  }
  if (auto kept = folder.settleAside(); !kept) {
    log.Warn("couldn't remove what a fetch moved aside",
             {{"world", r.world}, {"err", kept.error().text()}});
  } else {
    for (const std::string& where : *kept) {
      log.Warn("kept a folder the version replaced, with files that are never saved",
               {{"world", r.world}, {"at", where}});
    }
  }
  return {};
}

}  // namespace

base::Error Fetch(const base::Context& ctx, const Client& client, std::string_view world,
                  std::string_view folder, const FetchOptions& opts, FetchResult* result) {
  const auto start = Clock::now();
  FetchResult scratch;
  FetchResult& res = result ? *result : scratch;
  res = {};
  res.World = std::string(world);
  ASSIGN_OR_RETURN(runStart begun, beginRun(client, world, folder));
  fetchRun run{ctx, client, opts, begun, res, worldFolder(begun.dir), {}, {}, {}};

  ASSIGN_OR_RETURN(const bool same_dir, run.guardFolder());
  ASSIGN_OR_RETURN(versionResponse answer, run.version());
  const Manifest& m = answer.manifest;
  RETURN_IF_ERROR(run.hashLocal());
  fetchRecord record = loadFetchRecord(client.StateDir, world);
  RETURN_IF_ERROR(run.guardPlay(same_dir, record));
  removeStaleParts(begun.dir, run.parts, logger(client));

  fetchRun::plan plan = run.planOf(m);
  RETURN_IF_ERROR(run.noteChanges(plan, record));
  RETURN_IF_ERROR(run.placeFolders(m, plan));
  RETURN_IF_ERROR(run.keepInPlace(plan));
  RETURN_IF_ERROR(run.downloadAll(plan));
  RETURN_IF_ERROR(run.removeStale(plan));
  RETURN_IF_ERROR(run.removeExtraDirs(m));
  RETURN_IF_ERROR(run.record(answer, plan));

  res.TotalMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  logger(client).Info("world fetched", {{"world", begun.world},
                                        {"version", std::to_string(res.Version)},
                                        {"got", std::to_string(res.Got)},
                                        {"bytes", std::to_string(res.GotBytes)},
                                        {"kept", std::to_string(res.Kept)},
                                        {"removed", std::to_string(res.Removed)},
                                        {"ms", std::to_string(res.TotalMs)}});
  return {};
}

namespace {

// Hashes and counts what it passes on.
struct checkedWriter : base::Writer {
  explicit checkedWriter(base::Writer& w) : out(w) {}
  base::Error Write(std::string_view data) override {
    hash.Update(data);
    n += static_cast<int64_t>(data.size());
    return out.Write(data);
  }
  base::Writer& out;
  codec::Hasher hash{codec::HashKind::kSha256};
  int64_t n = 0;
};

}  // namespace

base::Error FetchFile(const base::Context& ctx, const Client& client, std::string_view sha,
                      int64_t size, const std::string& dest) {
  if (!ValidSHA(sha)) return base::Errorf("bad file hash %s", base::Quote(sha).c_str());
  if (size < 0 || size > kMaxFileSize) {
    return base::Errorf("bad file size %lld", static_cast<long long>(size));
  }
  // Written beside the destination and renamed over it only once its size
  // and hash are right, so a failed download never leaves a broken file.
  const std::string tmp = base::JoinPath(base::DirName(dest), partName());
  base::Error err = retry(ctx, [&]() -> base::Error {
    ASSIGN_OR_RETURN(auto blob, getBlob(ctx, client, sha));
    if (blob.Kind != kBodyZstd && blob.Kind != kBodyFull) {
      return base::Errorf("the store sent %s for %s", blob.Kind.c_str(), std::string(sha).c_str());
    }
    ASSIGN_OR_RETURN(auto out,
                     base::File::Open(tmp, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666));
    checkedWriter checked(out);
    base::Error copied;
    if (blob.Kind == kBodyZstd) {
      codec::ZstdReader plain(*blob.Body, codec::kZstdMaxWindowLog);
      copied = copyAtMost(checked, plain, size + 1);
    } else {
      copied = copyAtMost(checked, *blob.Body, size + 1);
    }
    blob.Body->Close();
    RETURN_IF_ERROR(copied);
    RETURN_IF_ERROR(out.Close());
    std::string got = checked.hash.FinishHex();
    if (checked.n != size || got != sha) return mismatch(got);
    return {};
  });
  if (err.ok()) err = base::Rename(tmp, dest);
  ::unlink(tmp.c_str());
  return err;
}

}  // namespace worldsync
