#include "worldsync/manifest.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <unordered_set>

#include "base/file.h"
#include "codec/hash.h"
#include "worldsync/manifest_internal.h"
#include "worldsync/scan_internal.h"

namespace worldsync {

namespace {

constexpr size_t kMaxPath = 1024;

base::Error listedTwice(std::string_view path) {
  return base::Errorf("%s listed twice", base::Quote(path).c_str());
}

// A path with an element under one of the program's working names: what a
// killed download or restore left, never a world's own file.
base::Error notWorking(std::string_view path) {
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (isWorkingName(path.substr(at, end - at))) {
      return base::Errorf("%s is a working file, not part of a world", base::Quote(path).c_str());
    }
    at = end + 1;
  }
  return {};
}

}  // namespace

void sort(Manifest& m) {
  // Mostly sorted already (hashing makes it so): a look is cheaper than a
  // sort of sorted paths.
  auto by_path = [](const File& a, const File& b) { return a.Path < b.Path; };
  if (!std::is_sorted(m.Files.begin(), m.Files.end(), by_path))
    std::sort(m.Files.begin(), m.Files.end(), by_path);
  if (!std::is_sorted(m.Dirs.begin(), m.Dirs.end())) std::sort(m.Dirs.begin(), m.Dirs.end());
}

int64_t Manifest::Size() const {
  // Saturates: only a manifest that failed its check can add up past it.
  int64_t n = 0;
  for (const File& f : Files) {
    if (__builtin_add_overflow(n, f.Size, &n)) return INT64_MAX;
  }
  return n;
}

base::Error Manifest::Check() {
  sort(*this);
  std::unordered_set<std::string_view> seen;
  seen.reserve(Dirs.size() + Files.size());
  for (const std::string& d : Dirs) {
    RETURN_IF_ERROR(CheckPath(d));
    RETURN_IF_ERROR(notWorking(d));
    if (!seen.insert(d).second) return listedTwice(d);
  }
  bool level_dat = false;
  int64_t total = 0;
  for (const File& f : Files) {
    RETURN_IF_ERROR(CheckPath(f.Path));
    RETURN_IF_ERROR(notWorking(f.Path));
    if (!seen.insert(f.Path).second) return listedTwice(f.Path);
    // Sizes come from the store: bounded here, so that no sum or size + 1
    // made of them later can overflow.
    if (f.Size < 0 || f.Size > kMaxFileSize || !ValidSHA(f.SHA256) ||
        __builtin_add_overflow(total, f.Size, &total)) {
      return base::Errorf("%s: bad size or hash", base::Quote(f.Path).c_str());
    }
    size_t slash = f.Path.rfind('/');
    if (slash == std::string::npos) {
      if (f.Path == "level.dat") level_dat = true;
    } else if (!seen.contains(std::string_view(f.Path).substr(0, slash))) {
      return base::Errorf("%s: its folder isn't listed", base::Quote(f.Path).c_str());
    }
  }
  if (!level_dat) return base::Error::New("no level.dat: not a Minecraft world");
  return {};
}

namespace {

// Whether a relative path is in clean form, as CleanPath would leave it: no
// empty, "." or ".." element. Without the copy CleanPath makes, for the
// manifest's every path.
bool cleanRelative(std::string_view path) {
  for (size_t at = 0;;) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(at, end - at);
    if (element.empty() || element == "." || element == "..") return false;
    if (end == path.size()) return true;
    at = end + 1;
  }
}

}  // namespace

base::Error CheckPath(std::string_view path) {
  bool bad = path.empty() || path == "." || path.front() == '/' || path.size() > kMaxPath ||
             path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos ||
             path == ".." || path.starts_with("../") || !cleanRelative(path);
  if (bad) return base::Errorf("bad path %s", base::Quote(path).c_str());
  return {};
}

bool ValidSHA(std::string_view s) { return codec::IsLowerHex(s, 64); }

bool containsDir(const std::vector<std::string>& sorted_dirs, std::string_view dir) {
  return std::binary_search(sorted_dirs.begin(), sorted_dirs.end(), dir,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

base::Json ManifestToJson(const Manifest& m) {
  base::Json files = base::Json::array();
  for (const File& f : m.Files) {
    files.push_back({{"path", f.Path}, {"size", f.Size}, {"sha256", f.SHA256}, {"mtime", f.Mtime}});
  }
  base::Json j = {{"files", std::move(files)}};
  if (!m.Dirs.empty()) j["dirs"] = m.Dirs;
  return j;
}

namespace {

void appendInt(std::string& out, int64_t v) {
  char buf[24];
  auto [end, _] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

}  // namespace

size_t ManifestPieces(const Manifest& m) { return m.Files.size() + 2; }

void ManifestPiece(const Manifest& m, size_t i, std::string& out) {
  // Keys in the tree's order.
  if (i == 0) {
    out += "{\"files\":[";
  } else if (i <= m.Files.size()) {
    const File& f = m.Files[i - 1];
    if (i > 1) out += ',';
    out += "{\"path\":";
    base::AppendGoJsonString(out, f.Path);
    out += ",\"size\":";
    appendInt(out, f.Size);
    out += ",\"sha256\":";
    base::AppendGoJsonString(out, f.SHA256);
    out += ",\"mtime\":";
    appendInt(out, f.Mtime);
    out += '}';
  } else {
    out += ']';
    if (!m.Dirs.empty()) {
      out += ",\"dirs\":[";
      for (size_t d = 0; d < m.Dirs.size(); d++) {
        if (d > 0) out += ',';
        base::AppendGoJsonString(out, m.Dirs[d]);
      }
      out += ']';
    }
    out += '}';
  }
}

std::string ManifestText(const Manifest& m) {
  std::string out;
  size_t need = 32;
  for (const File& f : m.Files) need += f.Path.size() + f.SHA256.size() + 72;
  for (const std::string& d : m.Dirs) need += d.size() + 3;
  out.reserve(need);
  for (size_t i = 0; i < ManifestPieces(m); i++) ManifestPiece(m, i, out);
  return out;
}

namespace {

base::Error badField(std::string_view name) {
  return base::Errorf("manifest: %s has the wrong type", std::string(name).c_str());
}

base::Error readString(const base::Json& obj, std::string_view key, std::string* out) {
  const base::Json* v = base::Field(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return badField(key);
  *out = v->get<std::string>();
  return {};
}

base::Error readInt(const base::Json& obj, std::string_view key, int64_t* out) {
  const base::Json* v = base::Field(obj, key);
  if (!v || v->is_null()) return {};
  if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
    return badField(key);
  if (!v->is_number_integer()) return badField(key);
  *out = v->get<int64_t>();
  return {};
}

}  // namespace

base::Result<Manifest> ManifestFromJson(const base::Json& j) {
  if (!j.is_object()) return base::Fail(base::Error::New("manifest: not an object"));
  Manifest m;
  if (const base::Json* files = base::Field(j, "files"); files && !files->is_null()) {
    if (!files->is_array()) return base::Fail(badField("files"));
    m.Files.reserve(files->size());
    for (const base::Json& e : *files) {
      if (!e.is_object()) return base::Fail(badField("files"));
      File f;
      if (base::Error err = readString(e, "path", &f.Path); !err.ok()) return base::Fail(err);
      if (base::Error err = readInt(e, "size", &f.Size); !err.ok()) return base::Fail(err);
      if (base::Error err = readString(e, "sha256", &f.SHA256); !err.ok()) return base::Fail(err);
      if (base::Error err = readInt(e, "mtime", &f.Mtime); !err.ok()) return base::Fail(err);
      m.Files.push_back(std::move(f));
    }
  }
  if (const base::Json* dirs = base::Field(j, "dirs"); dirs && !dirs->is_null()) {
    if (!dirs->is_array()) return base::Fail(badField("dirs"));
    for (const base::Json& d : *dirs) {
      if (!d.is_string()) return base::Fail(badField("dirs"));
      m.Dirs.push_back(d.get<std::string>());
    }
  }
  return m;
}

}  // namespace worldsync
