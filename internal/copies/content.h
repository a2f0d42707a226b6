// Content files: one Zstandard stream per distinct file content, named by the
// SHA-256 of the uncompressed bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace copies {

// A compressed content not yet on disk under its name: a small stream is
// kept in memory (the placer writes it), a larger one is in a temporary
// file that is still open, so that it can be synced.
struct Pending {
  std::string data;  // the whole stream, when there is no file
  int fd = -1;
  std::string tmp;
  std::string sha256;
};

// The store's one encoder and one decoder, made on first use and reused for
// every file (single-threaded, the default level).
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
  // the umask) and fails with ErrDamaged when its digest is not `sha256`.
  base::Error Expand(const std::string& content, const std::string& dest, std::string_view sha256);

 private:
  struct Impl;
  Impl* impl_;
};

// Threads for file system calls that wait on the disk or batch well
// together (base::ParallelFor's workers).
inline constexpr size_t kFileSystemWorkers = 16;

// The largest stream kept in memory rather than written at once.
inline constexpr size_t kInMemory = 1 << 20;

// Writes, syncs and renames content files into place on a few threads of
// its own, so that the many small files and syncs of a first copy overlap
// the compression instead of following it. Content already sound at its
// place is kept and the new stream dropped. Finish waits for all of them.
//
// No content gets its name before its bytes are on disk. The first few are
// synced one by one; beyond those (a first copy makes thousands) the rest
// wait under their temporary names for one sync of the whole file system
// in Finish, which costs far less than a sync each.
class Placer {
 public:
  // Temporary files are made in `files_dir`.
  explicit Placer(std::string files_dir);
  ~Placer();  // waits, and drops what is not in place yet
  Placer(const Placer&) = delete;
  Placer& operator=(const Placer&) = delete;

  // Takes over p; the content lands at `place` once it is on disk. A
  // failure is reported by Finish as "<rel>: <cause>".
  void Place(Pending p, std::string place, std::string rel);
  // Waits for every content handed over; returns the first failure.
  base::Error Finish();

 private:
  struct Job {
    Pending p;
    std::string place;
    std::string rel;
  };
  struct Unplaced {
    std::string tmp;
    std::string place;
    std::string rel;
  };
  void Work();
  base::Error Put(Job& job, bool sync_each);
  base::Error Wait(bool drop);
  base::Error PlaceWritten(bool drop);

  const std::string files_dir_;
  std::mutex mu_;
  std::condition_variable work_cv_;  // a job waits, or the end
  std::condition_variable room_cv_;  // a job was taken or done
  std::deque<Job> jobs_;
  size_t queued_bytes_ = 0;  // of the streams held in memory
  size_t busy_ = 0;
  size_t taken_ = 0;                // jobs taken since the last Finish
  std::vector<Unplaced> unplaced_;  // written, closed, not yet synced
  bool done_ = false;
  base::Error first_error_;
  std::vector<std::thread> threads_;
};

}  // namespace copies
