// The game's Named Binary Tag files (level.dat, player files, servers.dat).
//
// A read keeps every tag with each compound's names in file order, so a
// caller can read a file, change a few tags and write the whole tree back
// without losing or reordering anything else.
//
//   auto file = nbt::ReadFile(path);
//   if (!file) return file.error();
//   nbt::Compound data = file->root.GetCompound("Data");  // absent is fine
//   data.Set("GameType", nbt::Int(1));
//   return nbt::WriteFile(path, file->root, file->gzip);
//
// Compounds and lists are handles to shared bodies: a compound taken from its
// parent is the same object as the one in the tree. A default-constructed
// handle is absent; every accessor on it gives its zero result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace nbt {

enum TagType : uint8_t {
  kEnd = 0,  // only the end mark of a compound in files; no Tag holds it
  kByte = 1,
  kShort = 2,
  kInt = 3,
  kLong = 4,
  kFloat = 5,
  kDouble = 6,
  kByteArray = 7,
  kString = 8,
  kList = 9,
  kCompound = 10,
  kIntArray = 11,
  kLongArray = 12,
};

class Compound;
class List;
struct Tag;

// Limits of a read: counts of arrays and lists, nesting, and the total of
// (decompressed) bytes one read decodes. The byte limit leaves room for a
// byte array of the largest count and the tags around it.
inline constexpr uint32_t kMaxCount = 0x4000000;  // 67,108,864
inline constexpr int kMaxDepth = 512;
inline constexpr size_t kMaxBytes = size_t{65} << 20;
// And a bound on the memory of the tree, which can be many times the bytes it
// was read from (a list of a million one-byte compounds).
inline constexpr size_t kMaxTreeBytes = size_t{1} << 30;

extern const base::Error ErrTooDeep;       // "nbt: nested too deep"
extern const base::Error ErrTruncated;     // "nbt: unexpected end of data"
extern const base::Error ErrTooLarge;      // "nbt: more than 65 MiB of data"
extern const base::Error ErrTreeTooLarge;  // "nbt: the tree would take more than 1 GiB"

// A list: the type of every item (Elem) and the items in order.
class List {
 public:
  List() = default;  // absent
  explicit operator bool() const { return body_ != nullptr; }

  uint8_t Elem() const;
  const std::vector<Tag>& Items() const;  // empty when absent
  size_t size() const;

  // Changes of a present list; on an absent list they do nothing.
  void Add(Tag item);
  void SetItem(size_t i, Tag item);  // i < size()
  void Clear();

  bool SameAs(const List& other) const { return body_ == other.body_; }

 private:
  friend List NewList(uint8_t elem);
  friend class Decoder;
  struct Body;
  std::shared_ptr<Body> body_;
};

// The value forms, in tag type order: the index of the alternative is the
// tag type, so a tag's type and its value always agree. Index 0 is an empty
// tag, which cannot be written.
using TagValue = std::variant<std::monostate, int8_t, int16_t, int32_t, int64_t, float, double,
                              std::vector<int8_t>, std::string, List, Compound,
                              std::vector<int32_t>, std::vector<int64_t>>;

// A compound: names, each once, in file order (names added later go at the
// end), each with its tag.
class Compound {
 public:
  struct Entry;

  Compound() = default;  // absent
  explicit operator bool() const { return body_ != nullptr; }

  // The names in order, and the entries (name and tag) in that order.
  std::vector<std::string> Keys() const;
  const std::vector<Entry>& Entries() const;  // empty when absent
  size_t size() const;

  // The tag under the name, or nullptr.
  const Tag* Get(std::string_view name) const;
  Tag* Get(std::string_view name);

  // Zero results when absent, missing, or of another form.
  Compound GetCompound(std::string_view name) const;
  List GetList(std::string_view name) const;
  std::string String(std::string_view name) const;
  // A Byte, Short, Int or Long sign-extended; 0 for anything else.
  int64_t Int64(std::string_view name) const;

  // A new name goes at the end; a present one keeps its place. Does nothing
  // on an absent compound.
  void Set(std::string_view name, Tag tag);
  // Removes the name when present, keeping the order of the others.
  void Delete(std::string_view name);

  bool SameAs(const Compound& other) const { return body_ == other.body_; }

 private:
  friend Compound NewCompound();
  friend class Decoder;
  struct Body;
  std::shared_ptr<Body> body_;
};

struct Tag {
  TagValue Value;

  uint8_t Type() const { return static_cast<uint8_t>(Value.index()); }
  template <class T>
  const T* As() const {
    return std::get_if<T>(&Value);
  }
  template <class T>
  T* As() {
    return std::get_if<T>(&Value);
  }
};

struct Compound::Entry {
  std::string name;
  Tag tag;
};

Compound NewCompound();
List NewList(uint8_t elem);

inline Tag Byte(int8_t v) { return Tag{v}; }
inline Tag Short(int16_t v) { return Tag{v}; }
inline Tag Int(int32_t v) { return Tag{v}; }
inline Tag Long(int64_t v) { return Tag{v}; }
inline Tag Float(float v) { return Tag{v}; }
inline Tag Double(double v) { return Tag{v}; }
inline Tag Str(std::string v) { return Tag{std::move(v)}; }
inline Tag Bytes(std::vector<int8_t> v) { return Tag{std::move(v)}; }
inline Tag Ints(std::vector<int32_t> v) { return Tag{std::move(v)}; }
inline Tag Longs(std::vector<int64_t> v) { return Tag{std::move(v)}; }
inline Tag Of(List v) { return Tag{std::move(v)}; }
inline Tag Of(Compound v) { return Tag{std::move(v)}; }

// A root tag: its name and its compound.
struct Named {
  std::string name;
  Compound root;
};

// Reads one root compound from plain NBT bytes or from a stream (gzip
// already removed). Bytes after the root's end mark are not read. Fails on
// a root that is not a compound, nesting deeper than kMaxDepth, a count
// above kMaxCount, an unknown tag type, truncated data and more than
// kMaxBytes of data; nothing partial is returned.
base::Result<Named> Read(std::string_view data);
base::Result<Named> Read(base::Reader& in);

struct File {
  Compound root;
  bool gzip = false;  // the file was gzip-compressed
};

// Reads a file, through gzip when it starts with 1f 8b. The root's name is
// dropped.
base::Result<File> ReadFile(const std::string& path);

// The bytes of a root compound as plain NBT. Fails on an empty tag, an
// absent compound or list in the tree, a list item of another type than the
// list's, a name or string over 65,535 bytes, a count over kMaxCount and
// nesting deeper than kMaxDepth.
base::Result<std::string> Encode(const Compound& root, std::string_view name = "");

// Writes the compound as the root of the file at path (empty root name),
// gzip-compressed when asked, through base::WriteFileAtomic (a temporary
// file of its own in the same folder, synced and renamed over the target);
// the file is left readable and writable by its owner only. On failure the
// target is as it was and no temporary file remains.
base::Error WriteFile(const std::string& path, const Compound& root, bool gzip);

}  // namespace nbt
