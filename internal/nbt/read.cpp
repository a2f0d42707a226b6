// Decoding works on a byte window: the whole input when it is in memory, or
// a buffer refilled from a stream. Every length is checked against the bytes
// that have actually arrived before anything is allocated for it, so a tiny
// file announcing a huge array fails instead of reserving gigabytes, and one
// read stops at kMaxBytes of input and kMaxTreeBytes of tree, which also
// stops gzip bombs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/fd.h"
#include "codec/gzip.h"
#include "nbt/body.h"
#include "nbt/nbt.h"

namespace nbt {

const base::Error ErrTooDeep = base::Error::New("nbt: nested too deep");
const base::Error ErrTruncated = base::Error::New("nbt: unexpected end of data");
const base::Error ErrTooLarge = base::Error::New("nbt: more than 65 MiB of data");
const base::Error ErrTreeTooLarge = base::Error::New("nbt: the tree would take more than 1 GiB");

namespace {

constexpr size_t kChunk = 64 << 10;

// The fewest bytes one payload of a type takes; bounds what a list of that
// type can reserve before its items arrive.
size_t MinPayload(uint8_t type) {
  switch (type) {
    case kShort:
    case kString:
      return 2;
    case kInt:
    case kFloat:
    case kByteArray:
    case kIntArray:
    case kLongArray:
      return 4;
    case kLong:
    case kDouble:
      return 8;
    case kList:
      return 5;
    default:
      return 1;
  }
}

inline uint16_t Load16(const char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return __builtin_bswap16(v);
}
inline uint32_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

}  // namespace

class Decoder {
 public:
  explicit Decoder(std::string_view data) {
    begin_ = p_ = data.data();
    end_ = data.data() + std::min(data.size(), kMaxBytes);
  }
  explicit Decoder(base::Reader& in) : src_(&in) {
    buf_.reset(new char[kChunk]);
    cap_ = kChunk;
    begin_ = p_ = end_ = buf_.get();
  }

  base::Result<Named> Run() {
    Named out;
    if (!Need(1)) return base::Fail(err_);
    uint8_t type = static_cast<uint8_t>(*p_++);
    if (type != kCompound)
      return base::Fail(base::Errorf("nbt: root is type %d, not a compound", type));
    if (!ReadString(out.name)) return base::Fail(err_);
    Tag root;
    if (!ReadPayload(kCompound, 0, root)) return base::Fail(err_);
    out.root = std::move(*root.As<Compound>());
    return out;
  }

 private:
  // Rough memory a node costs beyond the bytes it was read from.
  static constexpr size_t kCompoundCost = sizeof(Compound::Body) + 32;
  static constexpr size_t kListCost = sizeof(List::Body) + 32;

  bool Fail(base::Error e) {
    err_ = std::move(e);
    return false;
  }

  // Makes n bytes available at p_.
  bool Need(size_t n) {
    if (static_cast<size_t>(end_ - p_) >= n) [[likely]]
      return true;
    return Refill(n);
  }

  // Moves the unread bytes to the front of the buffer and reads until n are
  // there. The buffer doubles only when the bytes that arrived fill it, so
  // an announced length costs memory only as its bytes actually come.
  [[gnu::noinline]] bool Refill(size_t n) {
    size_t offset = consumed_ + (p_ - begin_);
    if (offset + n > kMaxBytes) return Fail(ErrTooLarge);
    if (!src_ || src_done_) return Fail(ErrTruncated);
    size_t have = end_ - p_;
    std::memmove(buf_.get(), p_, have);
    consumed_ = offset;
    begin_ = p_ = buf_.get();
    end_ = p_ + have;
    while (have < n) {
      if (have == cap_) {
        size_t cap = std::min(cap_ * 2, std::max(n, kChunk));
        std::unique_ptr<char[]> bigger(new char[cap]);
        std::memcpy(bigger.get(), buf_.get(), have);
        buf_ = std::move(bigger);
        cap_ = cap;
        begin_ = p_ = buf_.get();
      }
      auto got = src_->Read(buf_.get() + have, cap_ - have);
      if (!got) return Fail(got.error());
      if (*got == 0) {
        src_done_ = true;
        return Fail(ErrTruncated);
      }
      have += *got;
      end_ = p_ + have;
    }
    return true;
  }

  bool Charge(size_t bytes) {
    tree_ += bytes;
    if (tree_ > kMaxTreeBytes) [[unlikely]]
      return Fail(ErrTreeTooLarge);
    return true;
  }

  // A string's bytes where they lie in the window: valid until the next
  // Need, which may move the window.
  bool ReadStringView(std::string_view& out) {
    if (!Need(2)) return false;
    size_t len = Load16(p_);
    p_ += 2;
    if (!Need(len)) return false;
    out = std::string_view(p_, len);
    p_ += len;
    return len <= 15 || Charge(len);
  }

  bool ReadString(std::string& out) {
    std::string_view v;
    if (!ReadStringView(v)) return false;
    out.assign(v);
    return true;
  }

  bool ReadCount(uint32_t& count) {
    if (!Need(4)) return false;
    count = Load32(p_);
    p_ += 4;
    if (count > kMaxCount)
      return Fail(base::Errorf("nbt: bad length %d", static_cast<int32_t>(count)));
    return true;
  }

  template <class T>
  bool ReadArray(Tag& out) {
    uint32_t count;
    if (!ReadCount(count)) return false;
    size_t bytes = size_t{count} * sizeof(T);
    if (!Need(bytes) || !Charge(bytes)) return false;
    std::vector<T> v;
    if constexpr (sizeof(T) == 1) {
      const T* b = reinterpret_cast<const T*>(p_);
      v.assign(b, b + count);
    } else {
      v.resize(count);
      const char* q = p_;
      for (uint32_t i = 0; i < count; i++, q += sizeof(T)) {
        if constexpr (sizeof(T) == 4)
          v[i] = static_cast<T>(Load32(q));
        else
          v[i] = static_cast<T>(Load64(q));
      }
    }
    p_ += bytes;
    out.Value = std::move(v);
    return true;
  }

  bool ReadPayload(uint8_t type, int depth, Tag& out) {
    if (depth > kMaxDepth) return Fail(ErrTooDeep);
    switch (type) {
      case kByte:
        if (!Need(1)) return false;
        out.Value = static_cast<int8_t>(*p_);
        p_ += 1;
        return true;
      case kShort:
        if (!Need(2)) return false;
        out.Value = static_cast<int16_t>(Load16(p_));
        p_ += 2;
        return true;
      case kInt:
        if (!Need(4)) return false;
        out.Value = static_cast<int32_t>(Load32(p_));
        p_ += 4;
        return true;
      case kLong:
        if (!Need(8)) return false;
        out.Value = static_cast<int64_t>(Load64(p_));
        p_ += 8;
        return true;
      case kFloat: {
        if (!Need(4)) return false;
        uint32_t bits = Load32(p_);
        float f;
        std::memcpy(&f, &bits, 4);
        out.Value = f;
        p_ += 4;
        return true;
      }
      case kDouble: {
        if (!Need(8)) return false;
        uint64_t bits = Load64(p_);
        double d;
        std::memcpy(&d, &bits, 8);
        out.Value = d;
        p_ += 8;
        return true;
      }
      case kByteArray:
        return ReadArray<int8_t>(out);
      case kString:
        return ReadString(out.Value.emplace<std::string>());
      case kList:
        return ReadList(depth, out);
      case kCompound:
        return ReadCompound(depth, out);
      case kIntArray:
        return ReadArray<int32_t>(out);
      case kLongArray:
        return ReadArray<int64_t>(out);
      default:
        return Fail(base::Errorf("nbt: unknown tag type %d", type));
    }
  }

  bool ReadList(int depth, Tag& out) {
    if (!Need(1)) return false;
    uint8_t elem = static_cast<uint8_t>(*p_++);
    uint32_t count;
    if (!ReadCount(count)) return false;
    if (!Charge(kListCost)) return false;
    List list = NewList(elem);
    std::vector<Tag>& items = list.body_->items;
    if (count > 0) {
      // Reserve only what the bytes already here can hold.
      size_t fits = static_cast<size_t>(end_ - p_) / MinPayload(elem);
      size_t budget = (kMaxTreeBytes - tree_) / sizeof(Tag);
      items.reserve(std::min<size_t>({count, fits, budget}));
    }
    for (uint32_t i = 0; i < count; i++) {
      if (!Charge(sizeof(Tag))) return false;
      items.emplace_back();
      if (!ReadPayload(elem, depth + 1, items.back())) return false;
    }
    out.Value = std::move(list);
    return true;
  }

  // Entries go straight into the compound's vector, reserved for as many as
  // the last compound finished at the same depth had: siblings in a list are
  // usually alike, so the guess mostly holds and no entry is moved. A wrong
  // guess costs one exact-size copy at the end. The body is made only after
  // the entries: made before its children, repeated reads measured a good
  // deal slower (the heap the freed trees leave behind is worse to reuse).
  bool ReadCompound(int depth, Tag& out) {
    if (!Charge(kCompoundCost)) return false;
    std::vector<Compound::Entry> entries;
    NameIndex index;
    uint32_t& guess = guesses_[depth];
    entries.reserve(guess);
    for (;;) {
      if (!Need(1)) return false;
      uint8_t type = static_cast<uint8_t>(*p_++);
      if (type == kEnd) break;
      std::string_view name;
      if (!ReadStringView(name)) return false;
      const size_t n = entries.size();
      int64_t dup = -1;
      if (index.active()) {
        dup = index.Find(entries.data(), name);
      } else {
        for (size_t i = 0; i < n; i++) {
          if (entries[i].name == name) {
            dup = static_cast<int64_t>(i);
            break;
          }
        }
      }
      if (dup >= 0) {
        // A repeated name keeps its first place and takes the later value.
        Tag tag;
        if (!ReadPayload(type, depth + 1, tag)) return false;
        entries[dup].tag = std::move(tag);
        continue;
      }
      if (!Charge(sizeof(Compound::Entry))) return false;
      // The name is copied out before the payload is read, which may move
      // the window.
      Compound::Entry& e = entries.emplace_back();
      e.name.assign(name);
      if (!ReadPayload(type, depth + 1, e.tag)) return false;
      if (index.active()) {
        index.Add(entries.data(), n);
      } else if (n + 1 > NameIndex::kLinearMax) {
        index.Build(entries.data(), n + 1);
      }
    }
    if (entries.capacity() != entries.size()) entries.shrink_to_fit();
    guess = static_cast<uint32_t>(std::min<size_t>(entries.size(), kMaxGuess));
    Compound c = NewCompound();
    c.body_->entries = std::move(entries);
    c.body_->index = std::move(index);
    out.Value = std::move(c);
    return true;
  }

  const char* begin_ = nullptr;  // window start, at stream offset consumed_
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  size_t consumed_ = 0;
  base::Reader* src_ = nullptr;
  bool src_done_ = false;
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  size_t tree_ = 0;
  base::Error err_;
  // Entries of the last compound read at each depth; a bigger compound
  // grows from kMaxGuess, so a guess never reserves much.
  static constexpr size_t kMaxGuess = 64;
  uint32_t guesses_[kMaxDepth + 1] = {};
};

base::Result<Named> Read(std::string_view data) { return Decoder(data).Run(); }

base::Result<Named> Read(base::Reader& in) { return Decoder(in).Run(); }

base::Result<File> ReadFile(const std::string& path) {
  ASSIGN_OR_RETURN(auto file, base::File::Open(path, O_RDONLY));
  char head[2];
  ssize_t got = ::pread(file.fd(), head, 2, 0);
  if (got < 0) return base::Fail(base::Error::FromErrno("read " + path, errno));
  File out;
  out.gzip = got == 2 && codec::IsGzip(std::string_view(head, 2));
  base::Result<Named> named;
  if (out.gzip) {
    codec::GzipReader unzip(file);
    named = Read(unzip);
  } else {
    named = Read(file);
  }
  RETURN_IF_ERROR(named);
  out.root = std::move(named->root);
  return out;
}

}  // namespace nbt
