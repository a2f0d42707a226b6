#include "copies/content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "base/fd.h"
#include "base/file.h"
#include "base/parallel.h"
#include "codec/hash.h"
#include "codec/zstd.h"
#include "copies/copies.h"
#include "copies/frame.h"

namespace copies {

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr size_t kHelpedChunk = 64 << 10;  // hashed on the helper's thread
constexpr size_t kPlacerThreads = 8;       // syncs of one file system batch well in parallel
constexpr size_t kPlacerQueue = 256;       // bounds the open descriptors
constexpr size_t kPlacerBytes = 64 << 20;  // bounds the streams held in memory
constexpr size_t kSyncEach = 32;           // contents synced one by one, per Finish

base::Error Sys(std::string_view op, const std::string& path) {
  int e = errno;
  return base::Error::FromErrno(std::string(op) + " " + path, e);
}

base::Error ZstdFailure(size_t code) {
  return base::Error::New(std::string("zstd: ") + ZSTD_getErrorName(code));
}

}  // namespace

// Hashes big chunks on a thread of its own while the caller compresses the
// same bytes, so that hashing adds nothing to the time of a copy.
class HashHelper {
 public:
  ~HashHelper() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Starts hashing; the bytes must stay put until Wait returns.
  void Start(codec::Hasher& sha, const char* data, size_t n) {
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    std::lock_guard lock(mu_);
    sha_ = &sha;
    data_ = data;
    n_ = n;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return sha_ == nullptr; });
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || sha_ != nullptr; });
      if (quit_) return;
      lock.unlock();
      sha_->Update(data_, n_);
      lock.lock();
      sha_ = nullptr;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  codec::Hasher* sha_ = nullptr;  // set while a chunk waits or is hashed
  const char* data_ = nullptr;
  size_t n_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

struct Codec::Impl {
  HashHelper hasher;
  ZSTD_CCtx* cctx = nullptr;
  ZSTD_DCtx* dctx = nullptr;
  std::vector<char> in = std::vector<char>(kChunk);
  std::vector<char> out = std::vector<char>(ZSTD_CStreamOutSize());
  std::vector<char> dout = std::vector<char>(kChunk);
  ~Impl() {
    ZSTD_freeCCtx(cctx);
    ZSTD_freeDCtx(dctx);
  }
};

Codec::Codec() : impl_(new Impl) {}
Codec::~Codec() { delete impl_; }

base::Result<Pending> Codec::Compress(int src, const std::string& source,
                                      const std::string& files_dir) {
  Impl& m = *impl_;
  if (!m.cctx) {
    m.cctx = ZSTD_createCCtx();
    if (!m.cctx) return base::Fail(base::Error::New("zstd: out of memory"));
  }
  ZSTD_CCtx_reset(m.cctx, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(m.cctx, ZSTD_c_compressionLevel, ZSTD_CLEVEL_DEFAULT);

  ::posix_fadvise(src, 0, 0, POSIX_FADV_SEQUENTIAL);

  // The stream stays in memory while it is small; the placer writes it. A
  // larger one goes to a temporary file as it comes.
  Pending out;
  std::string tmp;
  base::UniqueFd dst_closer;
  int dst = -1;
  auto fail = [&](base::Error err) -> base::Result<Pending> {
    if (dst >= 0) ::unlink(tmp.c_str());
    return base::Fail(std::move(err));
  };
  auto emit = [&](const char* data, size_t n) -> base::Error {
    if (dst < 0 && out.data.size() + n <= kInMemory) {
      out.data.append(data, n);
      return {};
    }
    if (dst < 0) {
      tmp = base::JoinPath(files_dir, ".part-XXXXXX");
      dst = ::mkostemp(tmp.data(), O_CLOEXEC);
      if (dst < 0) return Sys("create", tmp);
      dst_closer = base::UniqueFd(dst);
      if (::fchmod(dst, base::kSharedFile) != 0) return Sys("chmod", tmp);
      RETURN_IF_ERROR(
          base::WriteFull(dst, std::string_view(out.data.data(), out.data.size()), tmp));
      out.data.clear();
      out.data.shrink_to_fit();
    }
    return base::WriteFull(dst, std::string_view(data, n), tmp);
  };

  codec::Hasher sha(codec::HashKind::kSha256);
  bool end = false;
  while (!end) {
    auto n = base::ReadFull(src, m.in.data(), m.in.size(), source);
    if (!n) return fail(n.error());
    // Small chunks are hashed here: handing them over costs more.
    const bool helped = *n >= kHelpedChunk;
    if (helped) {
      m.hasher.Start(sha, m.in.data(), *n);
    } else {
      sha.Update(m.in.data(), *n);
    }
    // A short read is the end; ending the frame on the first chunk lets the
    // encoder size itself to a small file.
    end = *n < m.in.size();
    ZSTD_inBuffer in{m.in.data(), *n, 0};
    base::Error err;
    for (;;) {
      ZSTD_outBuffer o{m.out.data(), m.out.size(), 0};
      size_t left = ZSTD_compressStream2(m.cctx, &o, &in, end ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(left)) {
        err = ZstdFailure(left);
        break;
      }
      if (err = emit(m.out.data(), o.pos); !err.ok()) break;
      if (end ? left == 0 : in.pos == in.size) break;
    }
    if (helped) m.hasher.Wait();  // before the buffer is read into again
    if (!err.ok()) return fail(err);
  }
  out.fd = dst_closer.release();
  out.tmp = std::move(tmp);
  out.sha256 = sha.FinishHex();
  return out;
}

base::Error Codec::Expand(const std::string& content, const std::string& dest,
                          std::string_view sha256) {
  Impl& m = *impl_;
  if (!m.dctx) {
    m.dctx = ZSTD_createDCtx();
    if (!m.dctx) return base::Error::New("zstd: out of memory");
  }
  ZSTD_DCtx_reset(m.dctx, ZSTD_reset_session_and_parameters);
  ZSTD_DCtx_setParameter(m.dctx, ZSTD_d_windowLogMax, codec::kZstdMaxWindowLog);

  int src = ::open(content.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return Sys("open", content);
  base::UniqueFd src_closer(src);
  ::posix_fadvise(src, 0, 0, POSIX_FADV_SEQUENTIAL);
  int dst = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (dst < 0) return Sys("create", dest);
  base::UniqueFd dst_closer(dst);

  codec::Hasher sha(codec::HashKind::kSha256);
  // Hashes and writes one piece of output, the two at once when it is big.
  auto put = [&](size_t n) -> base::Error {
    if (n < kHelpedChunk) {
      sha.Update(m.dout.data(), n);
      return base::WriteFull(dst, std::string_view(m.dout.data(), n), dest);
    }
    m.hasher.Start(sha, m.dout.data(), n);
    base::Error err = base::WriteFull(dst, std::string_view(m.dout.data(), n), dest);
    m.hasher.Wait();
    return err;
  };
  size_t last = 1;  // the decoder's hint: 0 once a frame is complete; no input is no frame
  for (;;) {
    ASSIGN_OR_RETURN(auto n, base::ReadFull(src, m.in.data(), m.in.size(), content));
    if (n == 0) break;
    ZSTD_inBuffer in{m.in.data(), n, 0};
    while (in.pos < in.size) {
      ZSTD_outBuffer o{m.dout.data(), m.dout.size(), 0};
      last = ZSTD_decompressStream(m.dctx, &o, &in);
      if (ZSTD_isError(last)) return ZstdFailure(last);
      RETURN_IF_ERROR(put(o.pos));
    }
  }
  // Output the decoder still holds once all input is in.
  while (last != 0) {
    ZSTD_inBuffer in{nullptr, 0, 0};
    ZSTD_outBuffer o{m.dout.data(), m.dout.size(), 0};
    last = ZSTD_decompressStream(m.dctx, &o, &in);
    if (ZSTD_isError(last)) return ZstdFailure(last);
    if (o.pos == 0) return base::Error::New("zstd: unexpected end of stream");
    RETURN_IF_ERROR(put(o.pos));
  }
  // The restore syncs everything at its end; the disk can start now.
  (void)::sync_file_range(dst, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(dst_closer.release()) != 0) return Sys("close", dest);
  if (sha.FinishHex() != sha256) return ErrDamaged;
  return {};
}

Placer::Placer(std::string files_dir) : files_dir_(std::move(files_dir)) {}

// A copy that ends early waits for the placer but does not sync: what
// waits unsynced is removed and made again by a later copy.
Placer::~Placer() { IGNORE_ERROR(Wait(/*drop=*/true)); }

base::Error Placer::Finish() { return Wait(/*drop=*/false); }

void Placer::Place(Pending p, std::string place, std::string rel) {
  std::unique_lock lock(mu_);
  if (threads_.empty()) {
    for (size_t i = 0; i < kPlacerThreads; ++i) threads_.emplace_back([this] { Work(); });
  }
  room_cv_.wait(lock, [&] {
    return jobs_.empty() || (jobs_.size() < kPlacerQueue && queued_bytes_ < kPlacerBytes);
  });
  queued_bytes_ += p.data.size();
  jobs_.push_back(Job{std::move(p), std::move(place), std::move(rel)});
  work_cv_.notify_one();
}

// Puts one content in place: kept when sound content is there already, else
// written (when held in memory), synced and renamed over what is there.
base::Error Placer::Put(Job& job, bool sync_each) {
  Pending& p = job.p;
  auto drop = [&] {
    if (p.fd >= 0) {
      ::close(p.fd);
      ::unlink(p.tmp.c_str());
    }
  };
  if (WholeZstdFrame(job.place)) {
    drop();
    return {};
  }
  if (p.fd < 0) {
    p.tmp = base::JoinPath(files_dir_, ".part-XXXXXX");
    p.fd = ::mkostemp(p.tmp.data(), O_CLOEXEC);
    if (p.fd < 0) return Sys("create", p.tmp);
    base::Error err;
    if (::fchmod(p.fd, base::kSharedFile) != 0) err = Sys("chmod", p.tmp);
    if (err.ok())
      err = base::WriteFull(p.fd, std::string_view(p.data.data(), p.data.size()), p.tmp);
    if (!err.ok()) {
      drop();
      return err;
    }
  }
  base::Error err;
  if (sync_each && ::fdatasync(p.fd) != 0) err = Sys("sync", p.tmp);
  // Left for the one sync in Finish: the disk starts on it now, while the
  // copy goes on, so that little is left to wait for then.
  if (!sync_each) (void)::sync_file_range(p.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(p.fd) != 0 && err.ok()) err = Sys("close", p.tmp);
  if (err.ok() && !sync_each) {
    std::lock_guard lock(mu_);
    unplaced_.push_back(Unplaced{std::move(p.tmp), std::move(job.place), job.rel});
    return {};
  }
  if (err.ok()) {
    // The folder is made here so that its creation stays off the encoder's
    // thread; an existing one is fine.
    IGNORE_ERROR(base::MakeDirs(base::DirName(job.place)));
    err = base::Rename(p.tmp, job.place);
  }
  if (!err.ok()) ::unlink(p.tmp.c_str());
  return err;
}

void Placer::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_cv_.wait(lock, [&] { return done_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    const size_t bytes = job.p.data.size();
    const bool sync_each = taken_++ < kSyncEach;
    ++busy_;
    lock.unlock();

    base::Error err = Put(job, sync_each);
    job.p.data = std::string();

    lock.lock();
    queued_bytes_ -= bytes;
    --busy_;
    if (!err.ok() && first_error_.ok()) first_error_ = base::Wrap(err, job.rel);
    room_cv_.notify_one();
  }
}

base::Error Placer::Wait(bool drop) {
  std::unique_lock lock(mu_);
  room_cv_.wait(lock, [&] { return jobs_.empty() && busy_ == 0; });
  done_ = true;
  work_cv_.notify_all();
  std::vector<std::thread> threads = std::move(threads_);
  threads_.clear();
  lock.unlock();
  for (std::thread& t : threads) t.join();
  lock.lock();
  done_ = false;
  taken_ = 0;
  base::Error err = std::exchange(first_error_, base::Error());
  lock.unlock();
  base::Error placed = PlaceWritten(drop || !err.ok());
  return !err.ok() ? err : placed;
}

// Syncs the file system once for every content written without a sync of
// its own, then renames them into place; after any failure (or with `drop`)
// the rest are removed instead.
base::Error Placer::PlaceWritten(bool drop) {
  std::vector<Unplaced> files = std::move(unplaced_);
  unplaced_.clear();
  if (files.empty()) return {};
  base::Error err;
  if (!drop) {
    int fd = ::open(files_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      err = Sys("open", files_dir_);
    } else {
      if (::syncfs(fd) != 0) err = Sys("sync", files_dir_);
      ::close(fd);
    }
  }
  if (!drop && err.ok()) {
    // Every content folder first, then the renames, many at a time.
    std::set<std::string> dirs;
    for (const Unplaced& f : files) dirs.insert(base::DirName(f.place));
    for (const std::string& dir : dirs) IGNORE_ERROR(base::MakeDirs(dir));
    // Every rename is tried (a failed one's temporary file removed), so the
    // jobs keep the first error themselves rather than stop the others.
    std::mutex mu;
    IGNORE_ERROR(base::ParallelFor(
        base::Context::Background(), files.size(),
        [&](size_t i) {
          if (base::Error failed = base::Rename(files[i].tmp, files[i].place); !failed.ok()) {
            ::unlink(files[i].tmp.c_str());
            std::lock_guard lock(mu);
            if (err.ok()) err = base::Wrap(failed, files[i].rel);
          }
          return base::Error();
        },
        {.workers = kFileSystemWorkers}));
    return err;
  }
  for (const Unplaced& f : files) ::unlink(f.tmp.c_str());
  return err;
}

}  // namespace copies
