// Content files: one Zstandard stream per distinct file content, named by the
// SHA-256 of the uncompressed bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace copies {

// A content file written to a temporary name, not yet synced or in place.
struct Pending {
  int fd = -1;  // still open, so that it can be synced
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

  // Reads `source` once, through SHA-256 and the encoder, into a new
  // ".part-" file in `files_dir`. `nofollow` refuses a source that has
  // become a link.
  base::Result<Pending> Compress(const std::string& source, bool nofollow,
                                 const std::string& files_dir);

  // Decodes the content file into `dest` (created or truncated, 0666 before
  // the umask) and fails with ErrDamaged when its digest is not `sha256`.
  base::Error Expand(const std::string& content, const std::string& dest, std::string_view sha256);

 private:
  struct Impl;
  Impl* impl_;
};

// Whether the file starts as a Zstandard frame: an empty or garbled content
// file (as a crash can leave one) is replaced rather than reused.
bool LooksLikeZstd(const std::string& path);

// Syncs content files and renames them into place on a few threads of its
// own, so that the many small syncs of a first copy overlap the compression
// instead of following it. Finish waits for all of them.
class Placer {
 public:
  Placer();
  ~Placer();  // finishes first
  Placer(const Placer&) = delete;
  Placer& operator=(const Placer&) = delete;

  // Takes over p.fd; the file lands at `place` once its data is on disk.
  void Place(Pending p, std::string place);
  // Waits for every file handed over; returns the first failure.
  base::Error Finish();

 private:
  struct Job {
    Pending p;
    std::string place;
  };
  void Work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  size_t busy_ = 0;
  bool done_ = false;
  base::Error first_error_;
  std::vector<std::thread> threads_;
};

}  // namespace copies
