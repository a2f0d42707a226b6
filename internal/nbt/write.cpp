#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/file.h"
#include "codec/gzip.h"
#include "nbt/body.h"
#include "nbt/nbt.h"

namespace nbt {

namespace {

// Builds the bytes in memory; the first error stops all further output.
class Encoder {
 public:
  bool Root(const Compound& root, std::string_view name) {
    Put8(kCompound);
    if (!PutString(name)) return false;
    return PutCompound(root, 0);
  }

  std::string Take() {
    buf_.resize(len_);
    return std::move(buf_);
  }
  base::Error err;

 private:
  bool Fail(base::Error e) {
    err = std::move(e);
    return false;
  }

  char* Grow(size_t n) {
    if (len_ + n > buf_.size()) buf_.resize(std::max(buf_.size() * 2, len_ + n + 4096));
    char* p = buf_.data() + len_;
    len_ += n;
    return p;
  }
  void Put8(uint8_t v) { *Grow(1) = static_cast<char>(v); }
  void Put16(uint16_t v) {
    v = __builtin_bswap16(v);
    std::memcpy(Grow(2), &v, 2);
  }
  void Put32(uint32_t v) {
    v = __builtin_bswap32(v);
    std::memcpy(Grow(4), &v, 4);
  }
  void Put64(uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(Grow(8), &v, 8);
  }

  bool PutString(std::string_view s) {
    if (s.size() > 0xFFFF) {
      return Fail(base::Errorf("nbt: a string of %zu bytes is longer than 65535", s.size()));
    }
    Put16(static_cast<uint16_t>(s.size()));
    std::memcpy(Grow(s.size()), s.data(), s.size());
    return true;
  }

  bool PutCount(size_t n) {
    if (n > kMaxCount) return Fail(base::Errorf("nbt: %zu items are more than %u", n, kMaxCount));
    Put32(static_cast<uint32_t>(n));
    return true;
  }

  template <class T>
  bool PutArray(const std::vector<T>& v) {
    if (!PutCount(v.size())) return false;
    char* p = Grow(v.size() * sizeof(T));
    if constexpr (sizeof(T) == 1) {
      if (!v.empty()) std::memcpy(p, v.data(), v.size());  // an empty vector may have no data
    } else {
      for (T x : v) {
        if constexpr (sizeof(T) == 4) {
          uint32_t b = __builtin_bswap32(static_cast<uint32_t>(x));
          std::memcpy(p, &b, 4);
        } else {
          uint64_t b = __builtin_bswap64(static_cast<uint64_t>(x));
          std::memcpy(p, &b, 8);
        }
        p += sizeof(T);
      }
    }
    return true;
  }

  bool PutCompound(const Compound& c, int depth) {
    if (depth > kMaxDepth) return Fail(ErrTooDeep);
    if (!c) return Fail(base::Error::New("nbt: can't write an absent compound"));
    for (const Compound::Entry& e : c.Entries()) {
      Put8(e.tag.Type());
      if (!PutString(e.name) || !PutPayload(e.tag, depth + 1)) return false;
    }
    Put8(kEnd);
    return true;
  }

  bool PutList(const List& l, int depth) {
    if (!l) return Fail(base::Error::New("nbt: can't write an absent list"));
    Put8(l.Elem());
    if (!PutCount(l.size())) return false;
    for (const Tag& item : l.Items()) {
      if (item.Type() != l.Elem()) {
        return Fail(
            base::Errorf("nbt: a list of type %d holds a tag of type %d", l.Elem(), item.Type()));
      }
      if (!PutPayload(item, depth + 1)) return false;
    }
    return true;
  }

  bool PutPayload(const Tag& t, int depth) {
    if (depth > kMaxDepth) return Fail(ErrTooDeep);
    switch (t.Type()) {
      case kByte:
        Put8(static_cast<uint8_t>(*t.As<int8_t>()));
        return true;
      case kShort:
        Put16(static_cast<uint16_t>(*t.As<int16_t>()));
        return true;
      case kInt:
        Put32(static_cast<uint32_t>(*t.As<int32_t>()));
        return true;
      case kLong:
        Put64(static_cast<uint64_t>(*t.As<int64_t>()));
        return true;
      case kFloat: {
        uint32_t bits;
        std::memcpy(&bits, t.As<float>(), 4);
        Put32(bits);
        return true;
      }
      case kDouble: {
        uint64_t bits;
        std::memcpy(&bits, t.As<double>(), 8);
        Put64(bits);
        return true;
      }
      case kByteArray:
        return PutArray(*t.As<std::vector<int8_t>>());
      case kString:
        return PutString(*t.As<std::string>());
      case kList:
        return PutList(*t.As<List>(), depth);
      case kCompound:
        return PutCompound(*t.As<Compound>(), depth);
      case kIntArray:
        return PutArray(*t.As<std::vector<int32_t>>());
      case kLongArray:
        return PutArray(*t.As<std::vector<int64_t>>());
      default:
        return Fail(base::Error::New("nbt: can't write an empty tag"));
    }
  }

  std::string buf_;
  size_t len_ = 0;
};

}  // namespace

base::Result<std::string> Encode(const Compound& root, std::string_view name) {
  Encoder enc;
  if (!enc.Root(root, name)) return base::Fail(enc.err);
  return enc.Take();
}

base::Error WriteFile(const std::string& path, const Compound& root, bool gzip) {
  auto bytes = Encode(root);
  if (bytes && gzip) bytes = codec::Gzip(*bytes);
  RETURN_IF_ERROR(bytes);
  return base::WriteFileAtomic(path, *bytes, base::kPrivateFile);
}

}  // namespace nbt
