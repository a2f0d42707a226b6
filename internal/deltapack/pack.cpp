#include "deltapack/pack.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "codec/hash.h"
#include "codec/varint.h"
#include "codec/zstd.h"
#include "deltapack/pack_internal.h"

namespace deltapack {

const base::Error ErrNotSmaller = base::Error::New("worldsync: pack not smaller than the file");

namespace {

constexpr size_t kReadBuffer = 1 << 20;
constexpr size_t kMaxLiteral = 1 << 20;
constexpr size_t kOpsBuffer = 64 << 10;
constexpr size_t kCopyBuffer = 256 << 10;
constexpr int kPackLevel = 3;
constexpr uint64_t kMaxPackOutput = uint64_t{1} << 40;

enum Op : uint8_t { kEnd = 0, kCopy = 1, kLiteral = 2 };

const base::Error kErrUnexpectedEnd = base::Error::New("unexpected EOF");
const base::Error kErrVarint = base::Error::New("varint longer than 64 bits");

// Reads until buf is full or the stream ends, so that every block but the
// last of a file is whole even when the stream returns short reads.
base::Result<size_t> readFull(base::Reader& r, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ASSIGN_OR_RETURN(auto k, r.Read(buf + got, n - got));
    if (k == 0) break;
    got += k;
  }
  return got;
}

// The encoder's output meter: counts what reaches the real output and drops
// everything once the pack has passed its limit or the output has failed.
// Writes always succeed towards the compressor; the encoder looks at `over`
// and `err` itself.
class CountWriter : public base::Writer {
 public:
  CountWriter(base::Writer& w, int64_t limit) : w_(w), limit_(limit) {}
  base::Error Write(std::string_view data) override {
    if (over || !err.ok()) return {};
    n += static_cast<int64_t>(data.size());
    if (limit_ > 0 && n > limit_) {
      over = true;
      return {};
    }
    err = w_.Write(data);
    return {};
  }

  int64_t n = 0;
  bool over = false;
  base::Error err;

 private:
  base::Writer& w_;
  int64_t limit_;
};

// A write buffer in front of the compressor, so that small operations do
// not each make a trip through zstd.
class BufferedWriter {
 public:
  BufferedWriter(base::Writer& w, size_t size) : w_(w), size_(size) { buf_.reserve(size); }
  base::Error Write(std::string_view data) {
    if (buf_.size() + data.size() > size_) RETURN_IF_ERROR(Flush());
    if (data.size() >= size_) return w_.Write(data);
    buf_.append(data);
    return {};
  }
  base::Error Flush() {
    if (buf_.empty()) return {};
    base::Error err = w_.Write(buf_);
    buf_.clear();
    return err;
  }

 private:
  base::Writer& w_;
  size_t size_;
  std::string buf_;
};

// A read buffer behind the decompressor.
class BufferedReader {
 public:
  BufferedReader(base::Reader& r, size_t size)
      : r_(r), buf_(std::make_unique_for_overwrite<char[]>(size)), size_(size) {}

  // The next byte; kErrUnexpectedEnd at the end of the stream.
  base::Result<uint8_t> ReadByte() {
    if (pos_ == end_) {
      ASSIGN_OR_RETURN(auto n, r_.Read(buf_.get(), size_));
      if (n == 0) return base::Fail(kErrUnexpectedEnd);
      pos_ = 0;
      end_ = n;
    }
    return static_cast<uint8_t>(buf_[pos_++]);
  }

  base::Result<size_t> Read(char* out, size_t n) {
    if (pos_ == end_) {
      if (n >= size_) return r_.Read(out, n);
      auto k = r_.Read(buf_.get(), size_);
      if (!k) return k;
      pos_ = 0;
      end_ = *k;
    }
    size_t k = std::min(n, end_ - pos_);
    std::memcpy(out, buf_.get() + pos_, k);
    pos_ += k;
    return k;
  }

  base::Result<uint64_t> ReadUvarint() {
    codec::VarintParser p;
    for (;;) {
      ASSIGN_OR_RETURN(auto b, ReadByte());
      switch (p.Feed(b)) {
        case codec::VarintParser::kMore:
          continue;
        case codec::VarintParser::kDone:
          return p.value();
        case codec::VarintParser::kTooLong:
          return base::Fail(kErrVarint);
      }
    }
  }

 private:
  base::Reader& r_;
  std::unique_ptr<char[]> buf_;
  size_t size_;
  size_t pos_ = 0, end_ = 0;
};

}  // namespace

uint64_t blockSum(std::string_view block) {
  uint64_t c = codec::Crc32c(0, block.data(), block.size());
  uint64_t ieee = codec::Crc32(0, block.data(), block.size());
  return c << 32 | ieee;
}

base::Result<Sum> SumReader(base::Reader& r) {
  // One buffer per thread, kept: folders are summed a file at a time, and a
  // fresh megabyte for each file costs page faults and leaves the allocator
  // holding freed buffers.
  thread_local std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(kReadBuffer);
  codec::Hasher sha(codec::HashKind::kSha256);
  Sum sum;
  for (;;) {
    ASSIGN_OR_RETURN(auto n, readFull(r, buf.get(), kReadBuffer));
    if (n == 0) break;
    // Block by block, so that the three passes over each block find it in
    // the first-level cache.
    for (size_t off = 0; off < n; off += kBlockSize) {
      std::string_view block(buf.get() + off, std::min(kBlockSize, n - off));
      sha.Update(block);
      sum.Blocks.push_back(blockSum(block));
    }
    sum.Size += static_cast<int64_t>(n);
    if (n < kReadBuffer) break;
  }
  sum.SHA256 = sha.FinishHex();
  return sum;
}

base::Result<size_t> StringReaderAt::ReadAt(char* buf, size_t n, int64_t off) {
  if (off < 0) return base::Fail(base::Error::New("negative offset"));
  if (static_cast<uint64_t>(off) >= data_.size()) return size_t{0};
  size_t k = std::min(n, data_.size() - static_cast<size_t>(off));
  std::memcpy(buf, data_.data() + off, k);
  return k;
}

base::Result<size_t> FileReaderAt::ReadAt(char* buf, size_t n, int64_t off) {
  for (;;) {
    ssize_t k = ::pread(fd_, buf, n, off);
    if (k >= 0) return static_cast<size_t>(k);
    if (errno != EINTR) return base::Fail(base::Error::FromErrno("read base", errno));
  }
}

base::Result<Sum> EncodePack(base::Writer& out, std::span<const uint64_t> base_sums,
                             base::Reader& file, int64_t size, int64_t limit) {
  // Lowest offset wins: try_emplace keeps the first block of a sum.
  std::unordered_map<uint64_t, uint64_t> index;
  index.reserve(base_sums.size());
  for (size_t i = 0; i < base_sums.size(); i++)
    index.try_emplace(base_sums[i], uint64_t{i} * kBlockSize);

  CountWriter meter(out, limit);
  IGNORE_ERROR(meter.Write(kPackMagic));
  codec::ZstdWriter z(meter, kPackLevel);
  BufferedWriter ops(z, kOpsBuffer);

  std::string head;
  codec::AppendUvarint(head, static_cast<uint64_t>(size));
  RETURN_IF_ERROR(ops.Write(head));

  bool copying = false;
  uint64_t copy_off = 0, copy_len = 0;
  std::string literal;
  literal.reserve(kMaxLiteral);

  auto flushCopy = [&]() -> base::Error {
    if (!copying) return {};
    copying = false;
    std::string op(1, static_cast<char>(kCopy));
    codec::AppendUvarint(op, copy_off);
    codec::AppendUvarint(op, copy_len);
    return ops.Write(op);
  };
  auto flushLiteral = [&]() -> base::Error {
    if (literal.empty()) return {};
    std::string op(1, static_cast<char>(kLiteral));
    codec::AppendUvarint(op, literal.size());
    RETURN_IF_ERROR(ops.Write(op));
    base::Error err = ops.Write(literal);
    literal.clear();
    return err;
  };

  auto buf = std::make_unique_for_overwrite<char[]>(kReadBuffer);
  codec::Hasher sha(codec::HashKind::kSha256);
  Sum sum;
  for (bool more = true; more;) {
    ASSIGN_OR_RETURN(auto n, readFull(file, buf.get(), kReadBuffer));
    more = n == kReadBuffer;
    for (size_t off = 0; off < n; off += kBlockSize) {
      std::string_view block(buf.get() + off, std::min(kBlockSize, n - off));
      sha.Update(block);
      uint64_t s = blockSum(block);
      sum.Blocks.push_back(s);
      sum.Size += static_cast<int64_t>(block.size());
      if (auto hit = index.find(s); hit != index.end()) {
        RETURN_IF_ERROR(flushLiteral());
        if (copying && copy_off + copy_len == hit->second) {
          copy_len += block.size();
        } else {
          RETURN_IF_ERROR(flushCopy());
          copying = true;
          copy_off = hit->second;
          copy_len = block.size();
        }
      } else {
        RETURN_IF_ERROR(flushCopy());
        literal.append(block);
        if (literal.size() >= kMaxLiteral) RETURN_IF_ERROR(flushLiteral());
      }
      if (meter.over) return base::Fail(ErrNotSmaller);
      if (!meter.err.ok()) return base::Fail(meter.err);
    }
  }

  RETURN_IF_ERROR(flushCopy());
  RETURN_IF_ERROR(flushLiteral());
  RETURN_IF_ERROR(ops.Write(std::string_view("\0", 1)));
  RETURN_IF_ERROR(ops.Flush());
  RETURN_IF_ERROR(z.Close());

  if (!meter.err.ok()) return base::Fail(meter.err);
  if (meter.over) return base::Fail(ErrNotSmaller);
  if (sum.Size != size) {
    return base::Fail(base::Errorf("worldsync: file changed while reading (%" PRId64
                                   " bytes, expected %" PRId64 ")",
                                   sum.Size, size));
  }
  sum.SHA256 = sha.FinishHex();
  return sum;
}

base::Result<int64_t> DecodePack(base::Writer& out, ReaderAt& base, int64_t base_size,
                                 base::Reader& pack, int64_t max) {
  char magic[kPackMagic.size()];
  auto got = readFull(pack, magic, sizeof magic);
  if (!got || *got != sizeof magic || std::string_view(magic, sizeof magic) != kPackMagic) {
    return base::Fail(base::Error::New("not a pack"));
  }

  codec::ZstdReader z(pack, codec::kZstdMaxWindowLog);
  BufferedReader in(z, kOpsBuffer);

  auto size_or = in.ReadUvarint();
  if (!size_or) return base::Fail(base::Wrap(size_or.error(), "pack header"));
  const uint64_t size = *size_or;
  if (max < 0 || size > static_cast<uint64_t>(max) || size > kMaxPackOutput) {
    return base::Fail(base::Errorf("pack makes %" PRIu64 " bytes, more than %" PRId64, size, max));
  }
  const uint64_t base_len = base_size < 0 ? 0 : static_cast<uint64_t>(base_size);

  auto buf = std::make_unique_for_overwrite<char[]>(kCopyBuffer);
  uint64_t count = 0;  // bytes made; never above size
  for (;;) {
    auto op = in.ReadByte();
    if (!op) return base::Fail(base::Wrap(op.error(), "pack ops"));
    switch (*op) {
      case kEnd:
        if (count != size) {
          return base::Fail(
              base::Errorf("pack made %" PRIu64 " bytes, said %" PRIu64, count, size));
        }
        return static_cast<int64_t>(count);

      case kCopy: {
        auto off = in.ReadUvarint();
        if (!off) return base::Fail(base::Error::New("bad copy"));
        auto len = in.ReadUvarint();
        if (!len) return base::Fail(base::Error::New("bad copy"));
        // Subtractions only: offset + length may not fit in 64 bits.
        if (*off > base_len || *len > base_len - *off || *len > size - count) {
          return base::Fail(base::Errorf("copy %" PRIu64 "+%" PRIu64 " outside the base (%" PRId64
                                         " bytes)",
                                         *off, *len, base_size));
        }
        uint64_t pos = *off, left = *len;
        while (left > 0) {
          size_t want = static_cast<size_t>(std::min<uint64_t>(left, kCopyBuffer));
          ASSIGN_OR_RETURN(auto k, base.ReadAt(buf.get(), want, static_cast<int64_t>(pos)));
          if (k == 0) {
            return base::Fail(base::Errorf(
                "copy %" PRIu64 "+%" PRIu64 ": the base ended at %" PRIu64, *off, *len, pos));
          }
          RETURN_IF_ERROR(out.Write(std::string_view(buf.get(), k)));
          pos += k;
          left -= k;
        }
        count += *len;
        break;
      }

      case kLiteral: {
        auto len = in.ReadUvarint();
        if (!len || *len > size - count) return base::Fail(base::Error::New("bad literal"));
        uint64_t left = *len;
        while (left > 0) {
          size_t want = static_cast<size_t>(std::min<uint64_t>(left, kCopyBuffer));
          ASSIGN_OR_RETURN(auto k, in.Read(buf.get(), want));
          if (k == 0) break;  // cut short: the next operation byte fails
          RETURN_IF_ERROR(out.Write(std::string_view(buf.get(), k)));
          left -= k;
          count += k;
        }
        break;
      }

      default:
        return base::Fail(base::Errorf("unknown pack op %d", *op));
    }
  }
}

}  // namespace deltapack
