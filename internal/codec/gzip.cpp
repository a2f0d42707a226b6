#include "codec/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/one_shot.h"

namespace codec {

namespace {

constexpr int kGzipWindowBits = 15 + 16;  // the largest window, gzip wrapping
constexpr size_t kChunk = 64 * 1024;

base::Error ZlibError(const z_stream& z, int code) {
  if (z.msg) return base::Error::New(std::string("gzip: ") + z.msg);
  return base::Error::New(std::string("gzip: ") + zError(code));
}

const base::Error kTruncated = base::Error::New("gzip: unexpected end of stream");
const base::Error kWriteAfterClose = base::Error::New("gzip: write after close");

}  // namespace

bool IsGzip(std::string_view head) {
  return head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0x1f &&
         static_cast<unsigned char>(head[1]) == 0x8b;
}

struct GzipReader::Impl {
  base::Reader& in;
  z_stream z{};
  std::vector<unsigned char> buf = std::vector<unsigned char>(kChunk);
  bool in_ended = false;
  // Between members: the last one ended and no byte of the next is read.
  // An empty stream holds no member, so it starts out as cut short.
  bool member_ended = false;
  bool started = false;
  base::Error failed;

  explicit Impl(base::Reader& r) : in(r) {
    int rc = inflateInit2(&z, kGzipWindowBits);
    if (rc != Z_OK)
      failed = ZlibError(z, rc);
    else
      started = true;
  }
  ~Impl() {
    if (started) inflateEnd(&z);
  }

  base::Result<size_t> Read(char* out, size_t n) {
    for (;;) {
      if (z.avail_in == 0 && !in_ended) {
        auto got = in.Read(reinterpret_cast<char*>(buf.data()), buf.size());
        if (!got) return base::Fail(failed = got.error());
        z.next_in = buf.data();
        z.avail_in = static_cast<uInt>(*got);
        if (*got == 0) in_ended = true;
      }
      if (member_ended) {
        if (z.avail_in == 0) {
          if (in_ended) return size_t{0};
          continue;
        }
        inflateReset(&z);  // another member follows
        member_ended = false;
      }
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
      uInt room = z.avail_out;
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        member_ended = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {  // Z_BUF_ERROR: no progress, needs input
        return base::Fail(failed = ZlibError(z, rc));
      }
      size_t produced = room - z.avail_out;
      if (produced > 0) return produced;
      if (!member_ended && z.avail_in == 0 && in_ended) return base::Fail(failed = kTruncated);
    }
  }
};

GzipReader::GzipReader(base::Reader& in) : impl_(std::make_unique<Impl>(in)) {}
GzipReader::~GzipReader() = default;

base::Result<size_t> GzipReader::Read(char* buf, size_t n) {
  if (!impl_->failed.ok()) return base::Fail(impl_->failed);
  if (n == 0) return size_t{0};
  return impl_->Read(buf, n);
}

struct GzipWriter::Impl {
  base::Writer& out;
  z_stream z{};
  std::vector<unsigned char> buf = std::vector<unsigned char>(kChunk);
  bool started = false;
  bool closed = false;
  base::Error failed;

  Impl(base::Writer& w, int level) : out(w) {
    if (level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION) {
      failed = base::Errorf("gzip: bad compression level %d", level);
      return;
    }
    int rc = deflateInit2(&z, level, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK)
      failed = ZlibError(z, rc);
    else
      started = true;
  }
  ~Impl() {
    if (started) deflateEnd(&z);
  }

  // Deflates data with `flush` on its last piece; zlib counts in 32 bits,
  // so large data goes in pieces.
  base::Error Pump(const char* data, size_t n, int flush) {
    do {
      size_t step = std::min<size_t>(n, 1u << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
      z.avail_in = static_cast<uInt>(step);
      data += step;
      n -= step;
      int mode = n == 0 ? flush : Z_NO_FLUSH;
      do {  // a full output buffer means more may be pending
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        int rc = deflate(&z, mode);
        if (rc == Z_STREAM_ERROR) return failed = ZlibError(z, rc);
        size_t produced = buf.size() - z.avail_out;
        if (produced > 0) {
          std::string_view chunk(reinterpret_cast<const char*>(buf.data()), produced);
          if (base::Error err = out.Write(chunk); !err.ok()) return failed = err;
        }
      } while (z.avail_out == 0);
    } while (n > 0);
    return {};
  }
};

GzipWriter::GzipWriter(base::Writer& out, int level) : impl_(std::make_unique<Impl>(out, level)) {}
GzipWriter::~GzipWriter() = default;

base::Error GzipWriter::Write(std::string_view data) {
  if (impl_->closed) return kWriteAfterClose;
  if (!impl_->failed.ok()) return impl_->failed;
  if (data.empty()) return {};
  return impl_->Pump(data.data(), data.size(), Z_NO_FLUSH);
}

base::Error GzipWriter::Close() {
  if (impl_->closed || !impl_->failed.ok()) return impl_->failed;
  impl_->closed = true;
  return impl_->Pump(nullptr, 0, Z_FINISH);
}

base::Result<std::string> Gzip(std::string_view data, int level) {
  return EncodeWhole<GzipWriter>(data, level);
}

base::Result<std::string> Gunzip(std::string_view data, size_t limit) {
  return DecodeWhole<GzipReader>(data, limit, "gzip");
}

}  // namespace codec
