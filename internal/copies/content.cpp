#include "copies/content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file.h"
#include "base/parallel.h"
#include "codec/hash.h"
#include "codec/zstd.h"
#include "copies/copies.h"
#include "copies/frame.h"

namespace copies {

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr size_t kQueuedPerWorker = 2;  // open files waiting for a worker, each
constexpr size_t kSyncEach = 32;        // contents synced one by one, per packer
// Restored files at least this big start their writeback at once; smaller
// ones wait for the one sync at the end, which writes them together.
constexpr int64_t kWritebackFrom = 1 << 20;
// Content streams at least this big start their writeback as soon as they
// are written, so that the disk works while the copy goes on; the many
// small ones (a tenth of the bytes of a world) wait for the one sync.
constexpr size_t kEarlyWriteback = 64 << 10;

base::Error Sys(std::string_view op, const std::string& path) {
  int e = errno;
  return base::Error::FromErrno(std::string(op) + " " + path, e);
}

base::Error ZstdFailure(size_t code) {
  return base::Error::New(std::string("zstd: ") + ZSTD_getErrorName(code));
}

// Closes and removes the temporary file of a stream that is not needed.
void Drop(Pending& p) {
  if (p.fd < 0) return;
  ::close(p.fd);
  ::unlink(p.tmp.c_str());
  p.fd = -1;
}

// A new temporary content file in `dir`, readable by all.
base::Result<base::UniqueFd> MakeTemp(const std::string& dir, std::string& tmp) {
  tmp = base::JoinPath(dir, ".part-XXXXXX");
  base::UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd.valid()) return base::Fail(Sys("create", tmp));
  if (::fchmod(fd.get(), base::kSharedFile) != 0) {
    base::Error err = Sys("chmod", tmp);
    ::unlink(tmp.c_str());
    return base::Fail(err);
  }
  return fd;
}

// Gives a synced temporary content file its name: a rename when it lies in
// the content's own folder, else a link (a rename across folders takes a
// lock of the whole file system), or a rename after all where the link
// fails (content cut short holding the name, a file system without links).
// The temporary name is gone afterwards.
base::Error Name(const std::string& tmp, const std::string& place) {
  if (base::DirName(tmp) != base::DirName(place) && ::link(tmp.c_str(), place.c_str()) == 0) {
    ::unlink(tmp.c_str());
    return {};
  }
  base::Error err = base::Rename(tmp, place);
  if (!err.ok()) ::unlink(tmp.c_str());
  return err;
}

}  // namespace

base::Error SyncDir(const std::string& dir) {
  base::Error err = base::SyncPath(dir);
  if (!err.ok() && err.Errno() != EINVAL) return err;
  return {};
}

base::Error SyncDirs(const std::vector<const std::string*>& dirs) {
  // Every folder is synced even after one fails: the jobs keep the first
  // error themselves rather than stop the others.
  std::mutex mu;
  base::Error first;
  IGNORE_ERROR(base::ParallelFor(base::Context::Background(), dirs.size(),
                                 [&](size_t i) {
                                   if (base::Error err = SyncDir(*dirs[i]); !err.ok()) {
                                     std::lock_guard lock(mu);
                                     if (first.ok()) first = err;
                                   }
                                   return base::Error();
                                 },
                                 {.workers = kFileSystemWorkers}));
  return first;
}

size_t WorkersFor(size_t files, int64_t bytes) {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const auto by_bytes = static_cast<size_t>(std::max<int64_t>(1, bytes / kBytesPerWorker));
  return std::max<size_t>(1, std::min({kMaxWorkers, cores, files, by_bytes}));
}

struct Codec::Impl {
  ZSTD_CCtx* cctx = nullptr;
  ZSTD_DCtx* dctx = nullptr;
  // Made on first use: a codec mostly only compresses or only expands.
  std::vector<char> in = std::vector<char>(kChunk);
  std::vector<char> out;
  std::vector<char> dout;
  std::string stream;  // a small stream, kept between files so as not to allocate one each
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
  if (m.out.empty()) m.out.resize(ZSTD_CStreamOutSize());
  ZSTD_CCtx_reset(m.cctx, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(m.cctx, ZSTD_c_compressionLevel, ZSTD_CLEVEL_DEFAULT);

  ::posix_fadvise(src, 0, 0, POSIX_FADV_SEQUENTIAL);

  // The stream stays in memory while it is small; the packer writes it. A
  // larger one goes to a temporary file as it comes.
  Pending out;
  base::UniqueFd dst;
  auto fail = [&](base::Error err) -> base::Result<Pending> {
    if (dst.valid()) ::unlink(out.tmp.c_str());
    return base::Fail(std::move(err));
  };
  m.stream.clear();
  m.stream.reserve(kInMemory);
  auto emit = [&](const char* data, size_t n) -> base::Error {
    if (!dst.valid() && m.stream.size() + n <= kInMemory) {
      m.stream.append(data, n);
      return {};
    }
    if (!dst.valid()) {
      ASSIGN_OR_RETURN(dst, MakeTemp(files_dir, out.tmp));
      RETURN_IF_ERROR(base::WriteFull(dst.get(), m.stream, out.tmp));
      m.stream.clear();
    }
    return base::WriteFull(dst.get(), std::string_view(data, n), out.tmp);
  };

  codec::Hasher sha(codec::HashKind::kSha256);
  bool end = false;
  while (!end) {
    auto n = base::ReadFull(src, m.in.data(), m.in.size(), source);
    if (!n) return fail(n.error());
    sha.Update(m.in.data(), *n);
    // A short read is the end; ending the frame on the first chunk lets the
    // encoder size itself to a small file.
    end = *n < m.in.size();
    ZSTD_inBuffer in{m.in.data(), *n, 0};
    for (;;) {
      ZSTD_outBuffer o{m.out.data(), m.out.size(), 0};
      size_t left = ZSTD_compressStream2(m.cctx, &o, &in, end ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(left)) return fail(ZstdFailure(left));
      if (base::Error err = emit(m.out.data(), o.pos); !err.ok()) return fail(err);
      if (end ? left == 0 : in.pos == in.size) break;
    }
  }
  out.fd = dst.release();
  if (out.fd < 0) out.data = m.stream;
  out.sha256 = sha.FinishHex();
  return out;
}

base::Error Codec::Expand(const std::string& content, const std::string& dest,
                          std::string_view sha256, int64_t mtime_ms) {
  Impl& m = *impl_;
  if (!m.dctx) {
    m.dctx = ZSTD_createDCtx();
    if (!m.dctx) return base::Error::New("zstd: out of memory");
  }
  if (m.dout.empty()) m.dout.resize(kChunk);
  ZSTD_DCtx_reset(m.dctx, ZSTD_reset_session_and_parameters);
  ZSTD_DCtx_setParameter(m.dctx, ZSTD_d_windowLogMax, codec::kZstdMaxWindowLog);

  base::UniqueFd src(base::OpenRetry(content.c_str(), O_RDONLY));
  if (!src.valid()) return Sys("open", content);
  ::posix_fadvise(src.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  base::UniqueFd dst(
      base::OpenRetry(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666));
  if (!dst.valid()) return Sys("create", dest);

  codec::Hasher sha(codec::HashKind::kSha256);
  int64_t written = 0;
  auto put = [&](size_t n) -> base::Error {
    sha.Update(m.dout.data(), n);
    written += static_cast<int64_t>(n);
    return base::WriteFull(dst.get(), std::string_view(m.dout.data(), n), dest);
  };
  size_t last = 1;  // the decoder's hint: 0 once a frame is complete; no input is no frame
  for (;;) {
    ASSIGN_OR_RETURN(auto n, base::ReadFull(src.get(), m.in.data(), m.in.size(), content));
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
  // The restore syncs everything at its end; for a big file the disk can
  // start now.
  if (written >= kWritebackFrom) (void)::sync_file_range(dst.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  IGNORE_ERROR(base::SetMtime(dst.get(), dest, mtime_ms));
  if (dst.Close() != 0) return Sys("close", dest);
  if (sha.FinishHex() != sha256) return ErrDamaged;
  return {};
}

Codecs::Lease Codecs::Get() {
  std::lock_guard lock(mu_);
  if (free_.empty()) return Lease(*this, std::make_unique<Codec>());
  std::unique_ptr<Codec> codec = std::move(free_.back());
  free_.pop_back();
  return Lease(*this, std::move(codec));
}

void Codecs::Give(std::unique_ptr<Codec> codec) {
  std::lock_guard lock(mu_);
  free_.push_back(std::move(codec));
}

Packer::Packer(std::string files_dir, Codecs& codecs, size_t workers,
               std::function<bool(const std::string&)> kept)
    : files_dir_(std::move(files_dir)),
      codecs_(codecs),
      workers_(std::max<size_t>(1, workers)),
      kept_(std::move(kept)) {}

// A copy that ends early waits for the workers but does not sync: what
// waits unsynced is removed and made again by a later copy.
Packer::~Packer() { IGNORE_ERROR(Wait(/*drop=*/true)); }

base::Error Packer::Finish() { return Wait(/*drop=*/false); }

bool Packer::Failed() {
  std::lock_guard lock(mu_);
  return !first_error_.ok();
}

void Packer::Pack(base::File src, std::string rel, std::string* sha256) {
  Job job{std::move(src), std::move(rel), sha256};
  if (workers_ == 1) {
    Codecs::Lease codec = codecs_.Get();
    base::Error err = Run(job, *codec);
    std::lock_guard lock(mu_);
    if (!err.ok() && first_error_.ok()) first_error_ = err;
    return;
  }
  std::unique_lock lock(mu_);
  if (threads_.empty()) {
    for (size_t i = 0; i < workers_; ++i) threads_.emplace_back([this] { Work(); });
  }
  room_cv_.wait(lock, [&] { return jobs_.size() < kQueuedPerWorker * workers_; });
  jobs_.push_back(std::move(job));
  work_cv_.notify_one();
}

void Packer::Work() {
  Codecs::Lease codec = codecs_.Get();
  std::unique_lock lock(mu_);
  for (;;) {
    work_cv_.wait(lock, [&] { return done_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    // Once a file failed, or the copy ended early, the rest are of no use.
    const bool skip = !first_error_.ok() || dropping_;
    room_cv_.notify_one();
    lock.unlock();

    base::Error err = skip ? base::Error() : Run(job, *codec);
    job.src = base::File();

    lock.lock();
    --busy_;
    if (!err.ok() && first_error_.ok()) first_error_ = err;
    room_cv_.notify_one();
  }
}

// Reads, hashes and compresses one file and puts its content in place.
base::Error Packer::Run(Job& job, Codec& codec) {
  auto pending = codec.Compress(job.src.fd(), job.src.path(), files_dir_);
  IGNORE_ERROR(job.src.Close());  // read only: nothing to lose
  if (!pending.has_value()) return base::Wrap(pending.error(), job.rel);
  *job.sha256 = pending->sha256;
  base::Error err = Put(*pending, job.rel);
  if (!err.ok()) return base::Wrap(err, job.rel);
  return {};
}

std::string Packer::FolderOf(std::string_view sha) {
  std::string dir = files_dir_ + "/" + std::string(sha.substr(0, 2));
  // Two hex digits name one of 256 folders.
  auto digit = [](char c) { return static_cast<size_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  const size_t slot = digit(sha[0]) * 16 + digit(sha[1]);
  if (!made_[slot].load(std::memory_order_relaxed)) {
    if (::mkdir(dir.c_str(), base::kFolderMode) == 0 || errno == EEXIST) {
      made_[slot].store(true, std::memory_order_relaxed);
    }
  }
  return dir;
}

// Puts one content in place: kept when it is in place already, else
// written into its folder (when held in memory), synced or left for the one
// sync of Finish, and named.
base::Error Packer::Put(Pending& p, const std::string& rel) {
  const std::string& sha = p.sha256;
  {
    std::lock_guard lock(mu_);
    if (!placing_.insert(sha).second) {  // another file of this copy has it
      Drop(p);
      return {};
    }
  }
  const std::string folder = FolderOf(sha);
  const std::string place = folder + "/" + sha + ".zst";
  if (kept_(sha) || WholeZstdFrame(place)) {
    Drop(p);
    return {};
  }
  const bool early = p.fd >= 0 || p.data.size() >= kEarlyWriteback;
  if (p.fd < 0) {
    ASSIGN_OR_RETURN(base::UniqueFd fd, MakeTemp(folder, p.tmp));
    p.fd = fd.release();
    if (base::Error err = base::WriteFull(p.fd, p.data, p.tmp); !err.ok()) {
      Drop(p);
      return err;
    }
  }
  bool sync_each;
  {
    std::lock_guard lock(mu_);
    sync_each = synced_ < kSyncEach;
    if (sync_each) ++synced_;
    touched_.insert(folder);
  }
  base::Error err;
  if (sync_each && ::fdatasync(p.fd) != 0) err = Sys("sync", p.tmp);
  // Left for the one sync in Finish: the disk starts on a big one now, so
  // that little is left to wait for then.
  if (!sync_each && early) (void)::sync_file_range(p.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(p.fd) != 0 && err.ok()) err = Sys("close", p.tmp);
  p.fd = -1;
  if (!err.ok()) {
    ::unlink(p.tmp.c_str());
    return err;
  }
  if (!sync_each) {
    std::lock_guard lock(mu_);
    unplaced_.push_back(Unplaced{std::move(p.tmp), place, rel});
    return {};
  }
  return Name(p.tmp, place);
}

base::Error Packer::Wait(bool drop) {
  std::unique_lock lock(mu_);
  dropping_ = drop;
  room_cv_.wait(lock, [&] { return jobs_.empty() && busy_ == 0; });
  done_ = true;
  work_cv_.notify_all();
  std::vector<std::thread> threads = std::move(threads_);
  threads_.clear();
  lock.unlock();
  for (std::thread& t : threads) t.join();
  lock.lock();
  done_ = false;
  base::Error err = std::exchange(first_error_, base::Error());
  lock.unlock();
  base::Error placed = PlaceWritten(drop || !err.ok());
  if (!err.ok()) return err;
  if (!placed.ok() || drop) return placed;
  // The new names survive a crash once their folders are synced.
  std::vector<const std::string*> dirs;
  for (const std::string& d : touched_) dirs.push_back(&d);
  base::Error synced = SyncDirs(dirs);
  if (!synced.ok() || touched_.empty()) return synced;
  return SyncDir(files_dir_);
}

// Syncs the file system once for every content written without a sync of
// its own, then names them; after any failure (or with `drop`) they are
// removed instead.
base::Error Packer::PlaceWritten(bool drop) {
  std::vector<Unplaced> files = std::move(unplaced_);
  unplaced_.clear();
  if (files.empty()) return {};
  base::Error err;
  if (!drop) {
    base::UniqueFd fd(base::OpenRetry(files_dir_.c_str(), O_RDONLY | O_DIRECTORY));
    if (!fd.valid()) {
      err = Sys("open", files_dir_);
    } else if (::syncfs(fd.get()) != 0) {
      err = Sys("sync", files_dir_);
    }
  }
  if (drop || !err.ok()) {
    for (const Unplaced& f : files) ::unlink(f.tmp.c_str());
    return err;
  }
  // Every one is tried (a failed one's temporary file removed), so the jobs
  // keep the first error themselves rather than stop the others.
  std::mutex mu;
  IGNORE_ERROR(base::ParallelFor(base::Context::Background(), files.size(),
                                 [&](size_t i) {
                                   if (base::Error failed = Name(files[i].tmp, files[i].place);
                                       !failed.ok()) {
                                     std::lock_guard lock(mu);
                                     if (err.ok()) err = base::Wrap(failed, files[i].rel);
                                   }
                                   return base::Error();
                                 },
                                 {.workers = kFileSystemWorkers, .per_worker = 256}));
  return err;
}

}  // namespace copies
