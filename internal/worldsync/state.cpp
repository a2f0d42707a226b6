#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "base/file.h"
#include "codec/hash.h"
#include "codec/varint.h"
#include "worldsync/manifest.h"
#include "worldsync/state_internal.h"

namespace worldsync {

// Layout (all varints unsigned LEB128, signed ones zigzag):
//   "VLTSTATE" | u8 version
//   str World | str Dir | zigzag Seq | str PackSent
//   hashes:  count, each: u8 0 + 32 raw bytes (a lowercase hex SHA-256)
//                    or u8 1 + str (any other text, kept as it was)
//   Saved:   count, each: path, hash index
//   Files:   count, each: path, zigzag Size, zigzag Mtime, hash index
//   Blocks:  count, each: hash index, sum count, sums as u64 little-endian
//   u32 little-endian CRC-32C of everything before it
// A path is the length it shares with the previous path of its list and the
// rest as a str; str is a varint length and the bytes. Hashes are stored
// once and referred to by index: Saved and Files mostly name the same ones.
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

uint8_t hexNibble(char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); }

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

std::string encodeState(const state& s) {
  // Hashes in first-seen order, the table first: a first walk numbers them
  // (keeping each entry's number), a second writes every section straight
  // into the one output, which is the only copy of the file ever held.
  std::vector<const std::string*> hashes;
  std::unordered_map<std::string_view, uint64_t> index;
  index.reserve(s.Saved.size() + s.Files.size() + s.Blocks.size());
  std::vector<uint64_t> refs;  // each entry's hash number, in writing order
  refs.reserve(s.Saved.size() + s.Files.size() + s.Blocks.size());
  auto ref = [&](const std::string& h) {
    auto [it, added] = index.try_emplace(h, hashes.size());
    if (added) hashes.push_back(&h);
    refs.push_back(it->second);
  };
  // An upper bound of the size (a varint takes at most 10 bytes), so that
  // the output never grows by copying.
  size_t most = 64 + s.World.size() + s.Dir.size() + s.PackSent.size();
  for (const auto& [path, h] : s.Saved) {
    ref(h);
    most += path.size() + 30;
  }
  for (const auto& [path, c] : s.Files) {
    ref(c.SHA256);
    most += path.size() + 50;
  }
  for (const auto& [h, b] : s.Blocks) {
    ref(h);
    most += 20 + b.size() * 8;
  }
  for (const std::string* h : hashes) most += 11 + h->size();

  std::string out;
  out.reserve(most);
  out.append(kMagic);
  out.push_back(static_cast<char>(kVersion));
  putString(out, s.World);
  putString(out, s.Dir);
  codec::AppendUvarint(out, codec::Zigzag(s.Seq));
  putString(out, s.PackSent);

  codec::AppendUvarint(out, hashes.size());
  for (const std::string* h : hashes) {
    if (ValidSHA(*h)) {
      out.push_back('\0');
      for (size_t i = 0; i < 64; i += 2) {
        out.push_back(static_cast<char>(hexNibble((*h)[i]) << 4 | hexNibble((*h)[i + 1])));
      }
    } else {
      out.push_back('\1');
      putString(out, *h);
    }
  }
  index = {};

  auto next = refs.begin();
  codec::AppendUvarint(out, s.Saved.size());
  PathWriter saved_paths;
  for (const auto& [path, h] : s.Saved) {
    saved_paths.Put(out, path);
    codec::AppendUvarint(out, *next++);
  }

  codec::AppendUvarint(out, s.Files.size());
  PathWriter file_paths;
  for (const auto& [path, c] : s.Files) {
    file_paths.Put(out, path);
    codec::AppendUvarint(out, codec::Zigzag(c.Size));
    codec::AppendUvarint(out, codec::Zigzag(c.Mtime));
    codec::AppendUvarint(out, *next++);
  }

  codec::AppendUvarint(out, s.Blocks.size());
  for (const auto& [h, b] : s.Blocks) {
    codec::AppendUvarint(out, *next++);
    codec::AppendUvarint(out, b.size());
    size_t at = out.size();
    out.resize(at + b.size() * 8);
    char* p = out.data() + at;
    for (uint64_t sum : b) {
      for (int i = 0; i < 8; i++) *p++ = static_cast<char>(sum >> (8 * i));
    }
  }

  putFixed(out, codec::Crc32c(0, out.data(), out.size()), 4);
  return out;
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
  std::vector<std::string> hashes(n);
  for (std::string& h : hashes) {
    std::string_view tag, raw;
    if (!in.Bytes(1, &tag)) return base::Fail(kDamaged);
    if (tag[0] == '\0') {
      if (!in.Bytes(32, &raw)) return base::Fail(kDamaged);
      h = codec::Hex(raw);
    } else if (tag[0] != '\1' || !in.String(&h)) {
      return base::Fail(kDamaged);
    }
  }
  auto hashAt = [&](const std::string** out) {
    uint64_t i;
    if (!in.Uvarint(&i) || i >= hashes.size()) return false;
    *out = &hashes[static_cast<size_t>(i)];
    return true;
  };

  if (!in.Count(3, &n)) return base::Fail(kDamaged);
  std::string path;
  for (size_t i = 0; i < n; i++) {
    const std::string* h;
    if (!in.Path(&path) || !hashAt(&h) || !ascending(s.Saved, path)) return base::Fail(kDamaged);
    s.Saved.emplace_hint(s.Saved.end(), path, *h);
  }

  if (!in.Count(5, &n)) return base::Fail(kDamaged);
  path.clear();
  for (size_t i = 0; i < n; i++) {
    cached c;
    const std::string* h;
    if (!in.Path(&path) || !in.Signed(&c.Size) || !in.Signed(&c.Mtime) || !hashAt(&h) ||
        !ascending(s.Files, path)) {
      return base::Fail(kDamaged);
    }
    c.SHA256 = *h;
    s.Files.emplace_hint(s.Files.end(), path, std::move(c));
  }

  if (!in.Count(2, &n)) return base::Fail(kDamaged);
  for (size_t i = 0; i < n; i++) {
    const std::string* h;
    uint64_t count;
    std::string_view raw;
    if (!hashAt(&h) || !in.Uvarint(&count) || count > SIZE_MAX / 8 ||
        !in.Bytes(static_cast<size_t>(count) * 8, &raw)) {
      return base::Fail(kDamaged);
    }
    std::vector<uint64_t> sums(static_cast<size_t>(count));
    for (size_t k = 0; k < sums.size(); k++) sums[k] = getFixed(raw.data() + 8 * k, 8);
    if (!s.Blocks.emplace(*h, std::move(sums)).second) return base::Fail(kDamaged);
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
    text(sha);
  }
  num(Files.size());
  for (const auto& [path, c] : Files) {
    text(path);
    num(static_cast<uint64_t>(c.Size));
    num(static_cast<uint64_t>(c.Mtime));
    text(c.SHA256);
  }
  num(Blocks.size());
  for (const auto& [sha, sums] : Blocks) {
    text(sha);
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

base::Error state::save(const std::string& state_dir) {
  std::unordered_set<std::string_view> live;
  live.reserve(Saved.size() + Files.size());
  for (const auto& [_, h] : Saved) live.insert(h);
  for (const auto& [_, c] : Files) live.insert(c.SHA256);
  std::erase_if(Blocks, [&](const auto& entry) { return !live.contains(entry.first); });
  RETURN_IF_ERROR(base::MakeDirs(state_dir));
  const std::string path = statePath(state_dir, World);
  return base::WriteFileAtomicVia(path, path + ".tmp", encodeState(*this), base::kSharedFile);
}

}  // namespace worldsync
