#include "copies/content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file.h"
#include "codec/hash.h"
#include "codec/zstd.h"
#include "copies/copies.h"

namespace copies {

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr size_t kPlacerThreads = 8;  // syncs of one file system batch well in parallel
constexpr size_t kPlacerQueue = 256;  // bounds the open descriptors

base::Error Sys(std::string_view op, const std::string& path) {
  int e = errno;
  return base::Error::FromErrno(std::string(op) + " " + path, e);
}

base::Error ZstdFailure(size_t code) {
  return base::Error::New(std::string("zstd: ") + ZSTD_getErrorName(code));
}

// Reads until n bytes or the end; returns the count.
base::Result<size_t> ReadFull(int fd, char* buf, size_t n, const std::string& path) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::Fail(Sys("read", path));
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

base::Error WriteAll(int fd, const char* data, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Sys("write", path);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

struct Codec::Impl {
  ZSTD_CCtx* cctx = nullptr;
  ZSTD_DCtx* dctx = nullptr;
  std::vector<char> in = std::vector<char>(kChunk);
  std::vector<char> out = std::vector<char>(ZSTD_CStreamOutSize());
  std::vector<char> dout = std::vector<char>(ZSTD_DStreamOutSize());
  ~Impl() {
    ZSTD_freeCCtx(cctx);
    ZSTD_freeDCtx(dctx);
  }
};

Codec::Codec() : impl_(new Impl) {}
Codec::~Codec() { delete impl_; }

base::Result<Pending> Codec::Compress(const std::string& source, bool nofollow,
                                      const std::string& files_dir) {
  Impl& m = *impl_;
  if (!m.cctx) {
    m.cctx = ZSTD_createCCtx();
    if (!m.cctx) return base::Fail(base::Error::New("zstd: out of memory"));
  }
  ZSTD_CCtx_reset(m.cctx, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(m.cctx, ZSTD_c_compressionLevel, ZSTD_CLEVEL_DEFAULT);

  int src = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0));
  if (src < 0) return base::Fail(Sys("open", source));
  FdCloser src_closer(src);
  ::posix_fadvise(src, 0, 0, POSIX_FADV_SEQUENTIAL);

  std::string tmp = base::JoinPath(files_dir, ".part-XXXXXX");
  int dst = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (dst < 0) return base::Fail(Sys("create", tmp));
  FdCloser dst_closer(dst);
  auto fail = [&](base::Error err) -> base::Result<Pending> {
    ::unlink(tmp.c_str());
    return base::Fail(std::move(err));
  };
  if (::fchmod(dst, base::kSharedFile) != 0) return fail(Sys("chmod", tmp));

  codec::Hasher sha(codec::HashKind::kSha256);
  bool end = false;
  while (!end) {
    auto n = ReadFull(src, m.in.data(), m.in.size(), source);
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
      if (base::Error err = WriteAll(dst, m.out.data(), o.pos, tmp)) return fail(err);
      if (end ? left == 0 : in.pos == in.size) break;
    }
  }
  return Pending{dst_closer.release(), std::move(tmp), sha.FinishHex()};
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
  FdCloser src_closer(src);
  ::posix_fadvise(src, 0, 0, POSIX_FADV_SEQUENTIAL);
  int dst = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (dst < 0) return Sys("create", dest);
  FdCloser dst_closer(dst);

  codec::Hasher sha(codec::HashKind::kSha256);
  size_t last = 1;  // the decoder's hint: 0 once a frame is complete; no input is no frame
  for (;;) {
    auto n = ReadFull(src, m.in.data(), m.in.size(), content);
    if (!n) return n.error();
    if (*n == 0) break;
    ZSTD_inBuffer in{m.in.data(), *n, 0};
    while (in.pos < in.size) {
      ZSTD_outBuffer o{m.dout.data(), m.dout.size(), 0};
      last = ZSTD_decompressStream(m.dctx, &o, &in);
      if (ZSTD_isError(last)) return ZstdFailure(last);
      sha.Update(m.dout.data(), o.pos);
      BASE_RETURN_IF_ERROR(WriteAll(dst, m.dout.data(), o.pos, dest));
    }
  }
  // Output the decoder still holds once all input is in.
  while (last != 0) {
    ZSTD_inBuffer in{nullptr, 0, 0};
    ZSTD_outBuffer o{m.dout.data(), m.dout.size(), 0};
    last = ZSTD_decompressStream(m.dctx, &o, &in);
    if (ZSTD_isError(last)) return ZstdFailure(last);
    if (o.pos == 0) return base::Error::New("zstd: unexpected end of stream");
    sha.Update(m.dout.data(), o.pos);
    BASE_RETURN_IF_ERROR(WriteAll(dst, m.dout.data(), o.pos, dest));
  }
  if (::close(dst_closer.release()) != 0) return Sys("close", dest);
  if (sha.FinishHex() != sha256) return ErrDamaged;
  return {};
}

bool LooksLikeZstd(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  FdCloser closer(fd);
  char head[18];  // the largest frame header
  auto n = ReadFull(fd, head, sizeof head, path);
  if (!n || *n < 4) return false;
  const unsigned char magic[4] = {0x28, 0xB5, 0x2F, 0xFD};
  if (std::memcmp(head, magic, 4) != 0) return false;
  return ZSTD_getFrameContentSize(head, *n) != ZSTD_CONTENTSIZE_ERROR;
}

Placer::Placer() {}

Placer::~Placer() { (void)Finish(); }

void Placer::Place(Pending p, std::string place) {
  std::unique_lock lock(mu_);
  if (threads_.empty()) {
    for (size_t i = 0; i < kPlacerThreads; ++i) threads_.emplace_back([this] { Work(); });
  }
  cv_.wait(lock, [&] { return jobs_.size() < kPlacerQueue; });
  jobs_.push_back(Job{std::move(p), std::move(place)});
  cv_.notify_all();
}

void Placer::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return done_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    cv_.notify_all();
    lock.unlock();

    base::Error err;
    if (::fdatasync(job.p.fd) != 0) err = Sys("sync", job.p.tmp);
    if (::close(job.p.fd) != 0 && !err) err = Sys("close", job.p.tmp);
    if (!err) {
      // The folder is made here so that its creation stays off the encoder's
      // thread; an existing one is fine.
      (void)base::MakeDirs(base::DirName(job.place));
      err = base::Rename(job.p.tmp, job.place);
    }
    if (err) ::unlink(job.p.tmp.c_str());

    lock.lock();
    --busy_;
    if (err && !first_error_) first_error_ = err;
    cv_.notify_all();
  }
}

base::Error Placer::Finish() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return jobs_.empty() && busy_ == 0; });
  done_ = true;
  cv_.notify_all();
  std::vector<std::thread> threads = std::move(threads_);
  threads_.clear();
  lock.unlock();
  for (std::thread& t : threads) t.join();
  lock.lock();
  done_ = false;
  return std::exchange(first_error_, base::Error());
}

}  // namespace copies
