#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "base/file.h"
#include "codec/hash.h"
#include "codec/varint.h"
#include "deltapack/pack.h"
#include "worldsync/manifest.h"
#include "worldsync/state_internal.h"

namespace worldsync {

// Layout (all varints unsigned LEB128, signed ones zigzag):
//   "VLTSTATE" | u8 version
//   str World | str Dir | zigzag Seq | str PackSent
//   hashes:  count, each: u8 0 + 32 raw bytes (a lowercase hex SHA-256)
//                    or u8 1 + str (any other text)
//   Saved:   count, each: path, hash index
//   Files:   count, each: path, zigzag Size, zigzag Mtime, hash index
//   Blocks:  count, each: hash index, sum count, sums as u64 little-endian
//   u32 little-endian CRC-32C of everything before it
// A path is the length it shares with the previous path of its list and the
// rest as a str; str is a varint length and the bytes. Hashes are stored
// once and referred to by index: Saved and Files mostly name the same ones.
// This program writes hashes in byte order and only as raw bytes; a file
// from before may hold them in any order, and other texts, which no content
// has (every hash came from a checked manifest or a summing pass).
namespace {

constexpr std::string_view kMagic = "VLTSTATE";
constexpr uint8_t kVersion = 1;
constexpr size_t kMaxStateFile = size_t{1} << 30;

void putString(std::string& out, std::string_view s) {
  codec::AppendUvarint(out, s.size());
  out.append(s);
}

void putFixed(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) out.push_back(static_cast<char>(v >> (8 * i)));
}

uint64_t getFixed(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v |= uint64_t{static_cast<uint8_t>(p[i])} << (8 * i);
  return v;
}

// The encoder's output: pieces are appended to `buf`, which goes to the
// writer (and into the CRC) whenever it has grown past a piece. The first
// error stops the writing and is kept for the end.
class pieceWriter {
 public:
  explicit pieceWriter(base::Writer& out) : out_(out) {}

  std::string buf;

  void maybeFlush() {
    if (buf.size() >= kPiece) flush();
  }
  // The CRC of everything, then the first error if any.
  base::Error finish() {
    flush();
    putFixed(buf, crc_, 4);
    flush();
    return err_;
  }

 private:
  static constexpr size_t kPiece = 64 << 10;

  void flush() {
    crc_ = codec::Crc32c(crc_, buf.data(), buf.size());
    if (err_.ok()) err_ = out_.Write(buf);
    buf.clear();
  }

  base::Writer& out_;
  uint32_t crc_ = 0;
  base::Error err_;
};

// Paths of one sorted list, each as the length shared with the one before.
class PathWriter {
 public:
  void Put(std::string& out, const std::string& path) {
    size_t shared = 0;
    size_t n = std::min(prev_.size(), path.size());
    while (shared < n && prev_[shared] == path[shared]) shared++;
    codec::AppendUvarint(out, shared);
    putString(out, std::string_view(path).substr(shared));
    prev_ = path;
  }

 private:
  std::string prev_;
};

// Every hash the state names, once each, in byte order: a hash's index is
// its place. Saved's first; Files and Blocks mostly name the same contents,
// so only the others are added before the second sort.
std::vector<digest> hashTable(const state& s) {
  std::vector<digest> t;
  t.reserve(s.Saved.size());
  for (const auto& [_, h] : s.Saved) t.push_back(h);
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  const auto known = static_cast<std::ptrdiff_t>(t.size());
  auto add = [&](const digest& h) {
    if (!std::binary_search(t.begin(), t.begin() + known, h)) t.push_back(h);
  };
  for (const auto& [_, c] : s.Files) add(c.SHA256);
  for (const auto& [h, _] : s.Blocks) add(h);
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  return t;
}

class Decoder {
 public:
  explicit Decoder(std::string_view in) : in_(in) {}

  bool Uvarint(uint64_t* v) { return codec::TakeUvarint(in_, v); }
  bool Signed(int64_t* v) {
    uint64_t u;
    if (!Uvarint(&u)) return false;
    *v = codec::Unzigzag(u);
    return true;
  }
  bool Bytes(size_t n, std::string_view* out) {
    if (n > in_.size()) return false;
    *out = in_.substr(0, n);
    in_.remove_prefix(n);
    return true;
  }
  bool String(std::string* out) {
    uint64_t n;
    std::string_view b;
    if (!Uvarint(&n) || n > in_.size() || !Bytes(static_cast<size_t>(n), &b)) return false;
    out->assign(b);
    return true;
  }
  // A count of entries that each take at least `min_bytes`: refuses counts
  // the rest of the input cannot hold, before anything is allocated.
  bool Count(size_t min_bytes, size_t* n) {
    uint64_t v;
    if (!Uvarint(&v) || v > in_.size() / min_bytes) return false;
    *n = static_cast<size_t>(v);
    return true;
  }
  bool Path(std::string* prev) {
    uint64_t shared;
    std::string rest;
    if (!Uvarint(&shared) || shared > prev->size() || !String(&rest)) return false;
    prev->resize(static_cast<size_t>(shared));
    prev->append(rest);
    return true;
  }
  bool empty() const { return in_.empty(); }

 private:
  std::string_view in_;
};

// Each path of a list must follow the one before: the encoder writes them
// from a map, so anything else is damage.
template <class Map>
bool ascending(const Map& m, const std::string& path) {
  return m.empty() || m.rbegin()->first < path;
}

const base::Error kDamaged = base::Error::New("state file is damaged");

}  // namespace

base::Error encodeState(const state& s, base::Writer& writer) {
  const std::vector<digest> hashes = hashTable(s);
  auto indexOf = [&](const digest& h) {
    return static_cast<uint64_t>(std::lower_bound(hashes.begin(), hashes.end(), h) -
                                 hashes.begin());
  };

  pieceWriter w(writer);
  std::string& out = w.buf;
  out.append(kMagic);
  out.push_back(static_cast<char>(kVersion));
  putString(out, s.World);
  putString(out, s.Dir);
  codec::AppendUvarint(out, codec::Zigzag(s.Seq));
  putString(out, s.PackSent);

  codec::AppendUvarint(out, hashes.size());
  for (const digest& h : hashes) {
    out.push_back('\0');
    out.append(h.raw());
    w.maybeFlush();
  }

  codec::AppendUvarint(out, s.Saved.size());
  PathWriter saved_paths;
  for (const auto& [path, h] : s.Saved) {
    saved_paths.Put(out, path);
    codec::AppendUvarint(out, indexOf(h));
    w.maybeFlush();
  }

  codec::AppendUvarint(out, s.Files.size());
  PathWriter file_paths;
  for (const auto& [path, c] : s.Files) {
    file_paths.Put(out, path);
    codec::AppendUvarint(out, codec::Zigzag(c.Size));
    codec::AppendUvarint(out, codec::Zigzag(c.Mtime));
    codec::AppendUvarint(out, indexOf(c.SHA256));
    w.maybeFlush();
  }

  codec::AppendUvarint(out, s.Blocks.size());
  for (const auto& [h, b] : s.Blocks) {
    codec::AppendUvarint(out, indexOf(h));
    codec::AppendUvarint(out, b.size());
    if constexpr (std::endian::native == std::endian::little) {
      out.append(reinterpret_cast<const char*>(b.data()), b.size() * 8);
    } else {
      for (uint64_t sum : b) putFixed(out, sum, 8);
    }
    w.maybeFlush();
  }
  return w.finish();
}

std::string encodeState(const state& s) {
  base::StringWriter out;
  IGNORE_ERROR(encodeState(s, out));  // a string takes everything
  return std::move(out.out);
}

base::Result<state> decodeState(std::string_view data) {
  if (data.size() < kMagic.size() + 1 + 4 || data.substr(0, kMagic.size()) != kMagic) {
    return base::Fail(base::Error::New("not a state file"));
  }
  std::string_view body = data.substr(0, data.size() - 4);
  if (codec::Crc32c(0, body.data(), body.size()) != getFixed(data.data() + body.size(), 4)) {
    return base::Fail(kDamaged);
  }
  if (static_cast<uint8_t>(body[kMagic.size()]) != kVersion) {
    return base::Fail(base::Error::New("state file of another format version"));
  }
  Decoder in(body.substr(kMagic.size() + 1));

  state s;
  if (!in.String(&s.World) || !in.String(&s.Dir) || !in.Signed(&s.Seq) || !in.String(&s.PackSent)) {
    return base::Fail(kDamaged);
  }

  size_t n;
  if (!in.Count(2, &n)) return base::Fail(kDamaged);
  // Nothing for a text that is no SHA-256: the hash cache and block sums
  // entries naming one are dropped (they vouch for no content); a saved
  // version naming one is damage.
  std::vector<std::optional<digest>> hashes(n);
  for (std::optional<digest>& h : hashes) {
    std::string_view tag, raw;
    std::string text;
    if (!in.Bytes(1, &tag)) return base::Fail(kDamaged);
    if (tag[0] == '\0') {
      if (!in.Bytes(32, &raw)) return base::Fail(kDamaged);
      h.emplace();
      std::copy(raw.begin(), raw.end(), h->bytes.begin());
    } else if (tag[0] != '\1' || !in.String(&text)) {
      return base::Fail(kDamaged);
    } else {
      h = digest::FromHex(text);
    }
  }
  auto hashAt = [&](const std::optional<digest>** out) {
    uint64_t i;
    if (!in.Uvarint(&i) || i >= hashes.size()) return false;
    *out = &hashes[static_cast<size_t>(i)];
    return true;
  };

  if (!in.Count(3, &n)) return base::Fail(kDamaged);
  std::string path;
  for (size_t i = 0; i < n; i++) {
    const std::optional<digest>* h;
    if (!in.Path(&path) || !hashAt(&h) || !*h || !ascending(s.Saved, path)) {
      return base::Fail(kDamaged);
    }
    s.Saved.emplace_hint(s.Saved.end(), path, **h);
  }

  if (!in.Count(5, &n)) return base::Fail(kDamaged);
  path.clear();
  std::string last;  // Files' order is checked on every entry, kept or not
  for (size_t i = 0; i < n; i++) {
    cached c;
    const std::optional<digest>* h;
    if (!in.Path(&path) || !in.Signed(&c.Size) || !in.Signed(&c.Mtime) || !hashAt(&h) ||
        (i > 0 && !(last < path))) {
      return base::Fail(kDamaged);
    }
    last = path;
    if (!*h) continue;
    c.SHA256 = **h;
    s.Files.emplace_hint(s.Files.end(), path, c);
  }

  if (!in.Count(2, &n)) return base::Fail(kDamaged);
  std::vector<bool> seen(hashes.size());
  for (size_t i = 0; i < n; i++) {
    const std::optional<digest>* h;
    uint64_t count;
    std::string_view raw;
    if (!hashAt(&h) || !in.Uvarint(&count) || count > SIZE_MAX / 8 ||
        !in.Bytes(static_cast<size_t>(count) * 8, &raw)) {
      return base::Fail(kDamaged);
    }
    const size_t at = static_cast<size_t>(h - hashes.data());
    if (seen[at]) return base::Fail(kDamaged);
    seen[at] = true;
    // Sums of contents too small to keep them, as files from before hold
    // (the limit is a whole number of blocks, so the count tells).
    static_assert(kPackMinSize % deltapack::kBlockSize == 0);
    if (!*h || !keepsSums(static_cast<int64_t>(count * deltapack::kBlockSize))) continue;
    std::vector<uint64_t> sums(static_cast<size_t>(count));
    for (size_t k = 0; k < sums.size(); k++) sums[k] = getFixed(raw.data() + 8 * k, 8);
    s.Blocks.emplace(**h, std::move(sums));
  }
  if (!in.empty()) return base::Fail(kDamaged);
  return s;
}

std::string state::src(const std::string& folder, const std::string& path) const {
  if (auto it = extra.find(path); it != extra.end()) return it->second;
  return base::JoinPath(folder, path);
}

bool state::sameStored(const state& o) const {
  return World == o.World && Dir == o.Dir && Seq == o.Seq && Saved == o.Saved && Files == o.Files &&
         Blocks == o.Blocks && PackSent == o.PackSent;
}

std::string state::storedDigest() const {
  codec::Hasher h(codec::HashKind::kSha256);
  // Small pieces gathered first: a hasher call per piece costs more than
  // the hashing.
  std::string buf;
  auto flush = [&] {
    h.Update(buf);
    buf.clear();
  };
  // Every text and list with its length first, so that no two states run
  // together into the same bytes.
  auto num = [&](uint64_t v) {
    buf.append(reinterpret_cast<const char*>(&v), 8);
    if (buf.size() >= (64 << 10)) flush();
  };
  auto text = [&](std::string_view t) {
    num(t.size());
    buf.append(t);
  };
  text(World);
  text(Dir);
  num(static_cast<uint64_t>(Seq));
  num(Saved.size());
  for (const auto& [path, sha] : Saved) {
    text(path);
    buf.append(sha.raw());
  }
  num(Files.size());
  for (const auto& [path, c] : Files) {
    text(path);
    num(static_cast<uint64_t>(c.Size));
    num(static_cast<uint64_t>(c.Mtime));
    buf.append(c.SHA256.raw());
  }
  num(Blocks.size());
  for (const auto& [sha, sums] : Blocks) {
    buf.append(sha.raw());
    num(sums.size());
    if (sums.size() > 64) {
      flush();
      h.Update(sums.data(), sums.size() * 8);
    } else {
      buf.append(reinterpret_cast<const char*>(sums.data()), sums.size() * 8);
    }
  }
  text(PackSent);
  flush();
  return h.FinishHex();
}

std::string statePath(const std::string& state_dir, std::string_view world) {
  return base::JoinPath(state_dir, std::string(world) + ".state");
}

state loadState(const std::string& state_dir, std::string_view world) {
  state fresh;
  fresh.World = std::string(world);
  auto data = base::ReadFile(statePath(state_dir, world), kMaxStateFile);
  if (!data) return fresh;
  auto s = decodeState(*data);
  if (!s || s->World != world) return fresh;
  return std::move(*s);
}

void state::prune() {
  // The hashes of Blocks some entry names, gathered by lookups in Blocks,
  // which is much the smaller (only larger contents keep sums).
  std::vector<digest> named;
  auto note = [&](const digest& h) {
    if (Blocks.contains(h)) named.push_back(h);
  };
  for (const auto& [_, h] : Saved) note(h);
  for (const auto& [_, c] : Files) note(c.SHA256);
  std::sort(named.begin(), named.end());
  std::erase_if(Blocks, [&](const auto& entry) {
    return !std::binary_search(named.begin(), named.end(), entry.first);
  });
}

base::Error state::write(const std::string& state_dir) const {
  RETURN_IF_ERROR(base::MakeDirs(state_dir));
  const std::string path = statePath(state_dir, World);
  return base::WriteFileAtomicVia(
      path, path + ".tmp", [&](base::Writer& out) { return encodeState(*this, out); },
      base::kSharedFile);
}

}  // namespace worldsync
