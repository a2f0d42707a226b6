#include "codec/zstd.h"

#include <zstd.h>

#include <cctype>
#include <vector>

#include "codec/one_shot.h"

namespace codec {

namespace {

base::Error ZstdError(size_t code) {
  std::string text = ZSTD_getErrorName(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return base::Error::New("zstd: " + text);
}

const base::Error kWriteAfterClose = base::Error::New("zstd: write after close");
const base::Error kTruncated = base::Error::New("zstd: unexpected end of stream");

}  // namespace

struct ZstdWriter::Impl {
  base::Writer& out;
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  std::vector<char> buf = std::vector<char>(ZSTD_CStreamOutSize());
  base::Error failed;  // sticky: a failed stream stays failed
  bool closed = false;

  Impl(base::Writer& w, int level, int workers) : out(w) {
    if (!cctx) {
      failed = base::Error::New("zstd: out of memory");
      return;
    }
    size_t r = ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    if (!ZSTD_isError(r)) r = ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    if (ZSTD_isError(r)) {
      failed = ZstdError(r);
      return;
    }
    // A library built without threads refuses workers; it still compresses.
    if (workers > 0) ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, workers);
  }
  ~Impl() { ZSTD_freeCCtx(cctx); }

  // Runs the compressor over in with `mode`; returns once the input is taken
  // and, for flush and end, everything is out.
  base::Error Pump(ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
    for (;;) {
      ZSTD_outBuffer o{buf.data(), buf.size(), 0};
      size_t left = ZSTD_compressStream2(cctx, &o, &in, mode);
      if (ZSTD_isError(left)) return failed = ZstdError(left);
      if (o.pos > 0) {
        if (base::Error err = out.Write(std::string_view(buf.data(), o.pos)); !err.ok())
          return failed = err;
      }
      bool input_taken = in.pos == in.size;
      if (mode == ZSTD_e_continue ? input_taken : (input_taken && left == 0)) return {};
    }
  }
};

ZstdWriter::ZstdWriter(base::Writer& out, int level, int workers)
    : impl_(std::make_unique<Impl>(out, level, workers)) {}
ZstdWriter::~ZstdWriter() = default;

base::Error ZstdWriter::Write(std::string_view data) {
  if (impl_->closed) return kWriteAfterClose;
  if (!impl_->failed.ok()) return impl_->failed;
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  return impl_->Pump(in, ZSTD_e_continue);
}

base::Error ZstdWriter::Close() {
  if (impl_->closed || !impl_->failed.ok()) return impl_->failed;
  impl_->closed = true;
  ZSTD_inBuffer in{nullptr, 0, 0};
  return impl_->Pump(in, ZSTD_e_end);
}

struct ZstdReader::Impl {
  base::Reader& in;
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  std::vector<char> buf = std::vector<char>(ZSTD_DStreamInSize());
  ZSTD_inBuffer pending{buf.data(), 0, 0};
  bool in_ended = false;
  // The decoder's last hint; 0 only right after a frame ends. An empty
  // stream holds no frame, so it counts as cut short.
  size_t hint = 1;
  base::Error failed;

  Impl(base::Reader& r, int max_window_log) : in(r) {
    if (!dctx) {
      failed = base::Error::New("zstd: out of memory");
      return;
    }
    size_t ret = ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, max_window_log);
    if (ZSTD_isError(ret)) failed = ZstdError(ret);
  }
  ~Impl() { ZSTD_freeDCtx(dctx); }

  base::Result<size_t> Read(char* out, size_t n) {
    for (;;) {
      ZSTD_outBuffer o{out, n, 0};
      size_t taken = pending.pos;
      size_t ret = ZSTD_decompressStream(dctx, &o, &pending);
      if (ZSTD_isError(ret)) return base::Fail(failed = ZstdError(ret));
      // A call with nothing to do asks for the next frame's header; that
      // does not make the last frame unfinished.
      if (pending.pos > taken || o.pos > 0) hint = ret;
      if (o.pos > 0) return o.pos;
      if (pending.pos < pending.size) continue;  // headers taken, or a new frame begins
      if (in_ended) {
        if (hint == 0) return size_t{0};
        return base::Fail(failed = kTruncated);
      }
      auto got = in.Read(buf.data(), buf.size());
      if (!got) return base::Fail(failed = got.error());
      pending = ZSTD_inBuffer{buf.data(), *got, 0};
      if (*got == 0) in_ended = true;
    }
  }
};

ZstdReader::ZstdReader(base::Reader& in, int max_window_log)
    : impl_(std::make_unique<Impl>(in, max_window_log)) {}
ZstdReader::~ZstdReader() = default;

base::Result<size_t> ZstdReader::Read(char* buf, size_t n) {
  if (!impl_->failed.ok()) return base::Fail(impl_->failed);
  if (n == 0) return size_t{0};
  return impl_->Read(buf, n);
}

base::Result<std::string> ZstdCompress(std::string_view data, int level) {
  return EncodeWhole<ZstdWriter>(data, level);
}

base::Result<std::string> ZstdDecompress(std::string_view data, size_t limit) {
  return DecodeWhole<ZstdReader>(data, limit, "zstd");
}

}  // namespace codec
