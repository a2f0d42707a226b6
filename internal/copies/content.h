// Content files: one Zstandard stream per distinct file content, named by the
// SHA-256 of the uncompressed bytes.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/fd.h"

namespace copies {

// A compressed content not yet on disk under its name: a small stream is
// kept in memory, a larger one is in a temporary file of the content folder
// that is still open, so that it can be synced.
struct Pending {
  // The whole stream, when there is no file: held by the codec that made
  // it, until its next Compress.
  std::string_view data;
  int fd = -1;
  std::string tmp;
  std::string sha256;
};

// One encoder and one decoder (single-threaded, the default level), made on
// first use and reused for every file; a thread uses one at a time.
class Codec {
 public:
  Codec();
  ~Codec();
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  // Reads the open file `src` (named `source` in errors) once, through
  // SHA-256 and the encoder, into memory and, once the stream outgrows
  // kInMemory, into a new ".part-" file in `files_dir`. The caller keeps
  // `src` and closes it.
  base::Result<Pending> Compress(int src, const std::string& source, const std::string& files_dir);

  // Decodes the content file into `dest` (created or truncated, 0666 before
  // the umask), gives it the modification time `mtime_ms` (a failure is
  // ignored) and fails with ErrDamaged when its digest is not `sha256`.
  base::Error Expand(const std::string& content, const std::string& dest, std::string_view sha256,
                     int64_t mtime_ms);

 private:
  struct Impl;
  Impl* impl_;
};

// The codecs of one store, lent to one thread at a time: as many exist as
// threads ever used them at once.
class Codecs {
 public:
  class Lease {
   public:
    Lease(Codecs& pool, std::unique_ptr<Codec> codec) : pool_(pool), codec_(std::move(codec)) {}
    ~Lease() { pool_.Give(std::move(codec_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Codec& operator*() { return *codec_; }
    Codec* operator->() { return codec_.get(); }

   private:
    Codecs& pool_;
    std::unique_ptr<Codec> codec_;
  };

  Lease Get();

 private:
  void Give(std::unique_ptr<Codec> codec);

  std::mutex mu_;
  std::vector<std::unique_ptr<Codec>> free_;
};

// Threads at most for compressing or restoring files: beyond a few, the
// disk and the game beside us gain nothing.
inline constexpr size_t kMaxWorkers = 4;
// Bytes to read for each worker: less work than this is not worth a thread.
inline constexpr int64_t kBytesPerWorker = 4 << 20;
// Threads for file system calls that wait on the disk or batch well
// together (renames and folder syncs spread over the content folders).
inline constexpr size_t kFileSystemWorkers = 8;

// Syncs a folder so that the entries named in it survive a crash; file
// systems that cannot sync folders report EINVAL, which is no failure.
base::Error SyncDir(const std::string& dir);
// Syncs many folders at once: the file system batches syncs that wait
// together, where one after another each waits for the disk.
base::Error SyncDirs(const std::vector<const std::string*>& dirs);

// The workers for `files` files of `bytes` bytes in all: 1 means the caller
// does the work itself.
size_t WorkersFor(size_t files, int64_t bytes);

// The largest stream kept in memory rather than written at once.
inline constexpr size_t kInMemory = 1 << 20;

// Compresses files and puts their content in place on a few workers of its
// own (none with one worker: the caller's thread does it), so that several
// files are read, hashed and compressed at once. Content already sound at
// its place is kept and the new stream dropped.
//
// No content gets its name before its bytes are on disk. A small stream is
// written to a temporary file in its own content folder, so that naming it
// is a rename within one folder (renames across folders take a lock of the
// whole file system); a larger one, written as it was compressed, is linked
// in. The first few are synced one by one; beyond those (a first copy makes
// thousands) the rest wait under their temporary names for one sync of the
// whole file system in Finish, which costs far less than a sync each.
class Packer {
 public:
  // `files_dir` is the content folder; `kept` says whether content is
  // sound in place already (called on the workers, at the same time).
  Packer(std::string files_dir, Codecs& codecs, size_t workers,
         std::function<bool(const std::string& sha256)> kept);
  ~Packer();  // waits, and drops what is not in place yet
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;

  // Takes over the open file `src`; once it is packed,
  // its digest is in *sha256 (left alone on failure). Waits while the
  // workers have enough queued. A failure is reported by Finish (and
  // Failed) as "<rel>: <cause>".
  void Pack(base::File src, std::string rel, std::string* sha256);
  // Whether a file failed: handing over more is of no use.
  bool Failed();
  // Waits for every file handed over and puts its content in place, with
  // the content folders synced; returns the first failure.
  base::Error Finish();
  // The content put in place (or found sound) by this packer.
  const std::unordered_set<std::string>& Placed() const { return placing_; }

 private:
  struct Job {
    base::File src;
    std::string rel;
    std::string* sha256;
  };
  struct Unplaced {
    std::string tmp;
    std::string place;
    std::string rel;
  };
  void Work();
  base::Error Run(Job& job, Codec& codec);
  base::Error Put(Pending& p, const std::string& rel);
  base::Error Wait(bool drop);
  base::Error PlaceWritten(bool drop);
  std::string FolderOf(std::string_view sha256);

  const std::string files_dir_;
  Codecs& codecs_;
  const size_t workers_;
  const std::function<bool(const std::string&)> kept_;
  std::array<std::atomic<bool>, 256> made_{};  // content folders known to exist
  std::mutex mu_;
  std::condition_variable work_cv_;  // a job waits, or the end
  std::condition_variable room_cv_;  // a job was taken or done
  std::deque<Job> jobs_;
  size_t busy_ = 0;
  size_t synced_ = 0;                        // contents synced one by one
  std::unordered_set<std::string> placing_;  // content of this packer, by digest
  std::unordered_set<std::string> touched_;  // content folders that got entries
  std::vector<Unplaced> unplaced_;           // written, closed, not yet synced
  bool done_ = false;
  bool dropping_ = false;  // the copy ended early: queued files are passed over
  base::Error first_error_;
  std::vector<std::thread> threads_;
};

}  // namespace copies
