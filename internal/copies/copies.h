// The local copy store: point-in-time copies of world folders, each a small
// JSON record listing the world's folders and files, with every distinct file
// content kept once, compressed and named by its SHA-256.
//
//   <dir>/worlds/<id>/world.json       the world's description
//   <dir>/worlds/<id>/<taken>.json     one copy record
//   <dir>/files/<hh>/<sha256>.zst      one content, hh its first two digits
//   <dir>/store.lock                   held by whoever takes, thins or restores
//
// Records and content files are only ever created whole (through a temporary
// name, synced, then renamed) or deleted, so readers need no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace copies {

// A world's description (world.json).
struct Info {
  std::string Name;
  std::string Path;
  std::string Edition;  // "java", "bedrock" or "education"
  std::string Launcher;
  std::string Instance;
  // Files added to the copy from outside the world folder: relative path in
  // the copy -> absolute source file. Never written.
  std::map<std::string, std::string> Extra;
};

// One file of a copy.
struct File {
  std::string Path;  // relative to the world folder, "/" separators
  int64_t Size = 0;
  int64_t Mtime = 0;   // Unix milliseconds, truncated
  std::string SHA256;  // 64 lowercase hex digits
};

// One copy record.
struct Copy {
  int64_t Taken = 0;              // Unix milliseconds; also the record's file name
  std::vector<File> Files;        // by path, in byte order
  std::vector<std::string> Dirs;  // relative, in byte order
  bool WhilePlaying = false;

  // The largest mtime of the files, 0 when there are none.
  int64_t Newest() const;
  // The sum of the files' sizes.
  int64_t Size() const;
};

// The game wrote to the world while a copy was being taken of it.
extern const base::Error ErrWorldChanged;  // "the world changed while it was being copied"
extern const base::Error ErrNoCopy;        // "that copy isn't here"
extern const base::Error ErrDamaged;       // "damaged copy of this file"

// The outcome of a successful Take: the new record, or the newest one when
// the world was identical to it (made false, nothing written).
struct Taken {
  Copy copy;
  bool made = false;
};

// The outcome of Thin: the records removed, why the sweep of unnamed
// content did not run through (it is tried again at the next Thin), and
// the records the sweep could not decode ("<path>: <cause>"), whose bytes
// kept every content they name.
struct Thinned {
  int dropped = 0;
  base::Error sweep_error;
  std::vector<std::string> damaged;
};

// Whether a regular file at this path inside a world is left out of copies:
// the game's top-level "session.lock", any "DistantHorizons.sqlite*", and the
// working files of this system's restores (".veltrin-part-*") and world
// store fetches (".gravelin-part-*").
bool LeftOut(std::string_view rel);

// The check for relative paths from records and extras: an error "bad path
// in copy: %q" unless the path is clean, relative and stays inside.
base::Error CheckPath(std::string_view rel);

// Which copies of one world to keep: every copy under 7 days old, the newest
// of each local day up to 37 days, the newest of each local month after
// that; then, when most > 0, copies closest to a newer one are dropped until
// at most `most` are left (never the newest or oldest kept one, nor the
// first `least`); the `least` newest are always kept. Returns one flag per
// time, aligned with `times`. Days and months are those of the local zone.
std::vector<bool> Keep(const std::vector<base::Time>& times, base::Time now, int least, int most);

class Codecs;

class Store {
 public:
  // The clock gives copies their times and thinning its now.
  explicit Store(std::string dir, base::Clock& clock = base::RealClock());
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& Dir() const { return dir_; }

  // Takes one copy of the folder info.path under `id`. While playing, a file
  // that vanishes or changes during the copy fails with ErrWorldChanged.
  base::Result<Taken> Take(const base::Context& ctx, const std::string& id,
                           const copies::Info& info, bool while_playing);

  // Rebuilds the copy `taken` of world `id` as the new folder `target`,
  // through a working folder beside it; fails with an error that IsExist()
  // when anything is at `target`, before or after the rebuild.
  base::Error Restore(const base::Context& ctx, const std::string& id, int64_t taken,
                      const std::string& target);

  // The ids with a folder under "worlds", in name order.
  std::vector<std::string> Worlds() const;
  // The world's description; none when world.json is missing or not JSON.
  std::optional<copies::Info> Info(const std::string& id) const;
  // The world's readable records, newest first.
  std::vector<Copy> Copies(const std::string& id) const;
  // Whether the record `taken` of world `id` lists a file at exactly `path`.
  bool Has(const std::string& id, int64_t taken, const std::string& path) const;

  // The times named by the world's record files, newest first (no record is
  // read): a cheap count and the key of the newest record.
  std::vector<int64_t> RecordTimes(const std::string& id) const;
  // One record, read whole; ErrNoCopy when missing or not JSON.
  base::Result<Copy> Record(const std::string& id, int64_t taken) const;
  // The newest readable record, if any.
  std::optional<Copy> Newest(const std::string& id) const;

  // Deletes the world's folder with all its records; content stays until a
  // sweep finds nothing naming it.
  base::Error Forget(const std::string& id);

  // Applies Keep to every world's records, deletes those not kept, and then
  // sweeps content no remaining record names.
  Thinned Thin(int least, int most);

 private:
  std::string WorldDir(std::string_view id) const;
  std::string RecordPath(std::string_view id, int64_t taken) const;
  std::string ContentPath(std::string_view sha) const;
  // Sets sound[i], for each i of `which`, to whether the content olds[i]
  // names is in place and starts as a Zstandard stream; files_fd is the
  // open content folder.
  void CheckContent(const std::vector<const File*>& olds, const std::vector<size_t>& which,
                    int files_fd, std::vector<char>& sound);
  // The newest readable record of the world, from memory while its file is
  // still the newest: records never change once written.
  std::shared_ptr<const Copy> BaseOf(const std::string& id);
  void Remember(const std::string& id, int64_t name, std::shared_ptr<const Copy> copy);
  base::Error Sweep(std::vector<std::string>& damaged);
  Codecs& codecs();

  const std::string dir_;
  base::Clock& clock_;
  // Serialises Take, Restore, Thin and Forget; between processes
  // (and Store objects) Take, Restore and Thin also hold the store's lock
  // file.
  std::mutex mu_;
  std::unique_ptr<Codecs> codecs_;         // one for each worker that ever ran at once
  std::unordered_set<std::string> sound_;  // content seen whole in this process
  struct Base {
    std::string id;
    int64_t name = 0;  // the time its file is named by
    std::shared_ptr<const Copy> copy;
  };
  std::vector<Base> bases_;  // of the last worlds copied, the latest last
  bool sweep_owed_ = false;  // a sweep was due but could not run through
};

}  // namespace copies
