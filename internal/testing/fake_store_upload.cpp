#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/error.h"
#include "codec/zstd.h"
#include "testing/fake_store_upload_internal.h"

namespace testkit {
namespace {

// Decoded a piece at a time, so that the hash reads each piece while it is
// still in the cache.
constexpr size_t kPiece = 128 << 10;

struct FreeDecoder {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// One decoder per serving thread, which serves one request at a time:
// making one for each of thousands of small uploads shows in a profile.
ZSTD_DCtx* threadDecoder() {
  thread_local std::unique_ptr<ZSTD_DCtx, FreeDecoder> d(ZSTD_createDCtx());
  return d.get();
}

std::string zstdError(size_t code) {
  std::string text = ZSTD_getErrorName(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return "zstd: " + text;
}

}  // namespace

struct BlobUpload::Zstd {
  ZSTD_DCtx* dctx = threadDecoder();
  // The decoder's last hint: 0 only right after a frame ends. An empty
  // stream holds no frame, so it counts as cut short.
  size_t hint = 1;
};

BlobUpload::BlobUpload(const httplib::Request& req, Options options) : options_(options) {
  const std::string kind = req.get_header_value("X-Gravelin-Body");
  kind_ = kind.empty() || kind == "full" ? Kind::kFull
          : kind == "zstd"               ? Kind::kZstd
          : kind == "pack"               ? Kind::kPack
                                         : Kind::kUnknown;
  if (std::string text = req.get_header_value("X-Gravelin-Size"); !text.empty()) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size_);
    if (ec != std::errc() || end != text.data() + text.size() || size_ < 0) {
      bad_size_ = true;
      size_ = -1;
    }
  }
  keep_ =
      options_.keep_body || kind_ == Kind::kPack || (kind_ == Kind::kZstd && options_.keep_zstd);
  // One buffer of the size the headers give, not one grown as bytes come.
  const auto length = std::min<uint64_t>(req.get_header_value<uint64_t>("Content-Length"), cap());
  if (keep_) body.reserve(length);
  if (kind_ == Kind::kFull) content.reserve(size_ >= 0 ? cap() : length);
  if (kind_ == Kind::kZstd) {
    if (size_ >= 0) content.reserve(cap());
    zstd_ = std::make_unique<Zstd>();
    if (!zstd_->dctx) {
      fail("zstd: out of memory");
      return;
    }
    size_t r = ZSTD_DCtx_reset(zstd_->dctx, ZSTD_reset_session_and_parameters);
    if (!ZSTD_isError(r))
      r = ZSTD_DCtx_setParameter(zstd_->dctx, ZSTD_d_windowLogMax, codec::kZstdMaxWindowLog);
    if (ZSTD_isError(r)) fail(zstdError(r));
  }
}

BlobUpload::~BlobUpload() = default;

size_t BlobUpload::cap() const {
  return size_ >= 0 ? std::min(static_cast<size_t>(size_), options_.limit) : options_.limit;
}

void BlobUpload::fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
}

// More content than fits: past its size, or over the limit.
void BlobUpload::overflow() {
  if (size_ >= 0 && static_cast<size_t>(size_) <= options_.limit) {
    past_size_ = true;
  } else {
    fail(base::Sprintf("The content is over %zu bytes.", options_.limit));
  }
}

void BlobUpload::Take(std::string_view data) {
  if (ended_) return;
  if (keep_ && !(kind_ == Kind::kPack && failed())) body.append(data);
  if (failed()) return;
  if (kind_ == Kind::kPack) {
    // A pack's content is its body.
    if (body.size() > options_.limit)
      fail(base::Sprintf("The body is over %zu bytes.", options_.limit));
  } else if (kind_ == Kind::kFull) {
    if (data.size() > cap() - content.size()) return overflow();
    content.append(data);
    hash_.Update(data);
  } else if (kind_ == Kind::kZstd) {
    decode(data);
  }
}

void BlobUpload::decode(std::string_view data) {
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  for (;;) {
    const size_t have = content.size();
    const size_t piece = std::min(kPiece, cap() - have);
    const size_t taken = in.pos;
    size_t ret = 0, wrote = 0;
    if (piece == 0) {
      // Full: whatever is left must be the end of the frame, no content.
      char extra;
      ZSTD_outBuffer out{&extra, 1, 0};
      ret = ZSTD_decompressStream(zstd_->dctx, &out, &in);
      if (!ZSTD_isError(ret) && out.pos > 0) return overflow();
    } else {
      // Straight into the content's own buffer.
      content.resize_and_overwrite(have + piece, [&](char* p, size_t) {
        ZSTD_outBuffer out{p + have, piece, 0};
        ret = ZSTD_decompressStream(zstd_->dctx, &out, &in);
        wrote = ZSTD_isError(ret) ? 0 : out.pos;
        return have + wrote;
      });
    }
    if (ZSTD_isError(ret)) return fail(zstdError(ret));
    // A call with nothing to do asks for the next frame's header; that does
    // not make the last frame unfinished.
    if (in.pos > taken || wrote > 0) zstd_->hint = ret;
    hash_.Update(content.data() + have, wrote);
    // Done once the input is taken and the decoder had room to spare.
    if (in.pos == in.size && (piece == 0 || wrote < piece)) return;
  }
}

void BlobUpload::End() {
  if (ended_) return;
  ended_ = true;
  if (failed()) return;
  if (kind_ == Kind::kZstd && zstd_->hint != 0) return fail("zstd: unexpected end of stream");
  if (kind_ == Kind::kFull || kind_ == Kind::kZstd) sha_ = hash_.FinishHex();
}

}  // namespace testkit
