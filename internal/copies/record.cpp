#include "copies/record.h"

#include <charconv>

#include "base/file.h"
#include "base/json.h"
#include "codec/hash.h"

namespace copies {

const base::Error ErrWorldChanged = base::Error::New("the world changed while it was being copied");
const base::Error ErrNoCopy = base::Error::New("that copy isn't here");
const base::Error ErrDamaged = base::Error::New("damaged copy of this file");

int64_t Copy::Newest() const {
  int64_t newest = 0;
  for (const File& f : Files) newest = std::max(newest, f.Mtime);
  return newest;
}

int64_t Copy::Size() const {
  int64_t total = 0;
  for (const File& f : Files) total += f.Size;
  return total;
}

std::string EncodeInfo(const Info& info) {
  base::Json j = base::Json::object();
  j["name"] = info.Name;
  j["path"] = info.Path;
  j["edition"] = info.Edition;
  if (!info.Launcher.empty()) j["launcher"] = info.Launcher;
  if (!info.Instance.empty()) j["instance"] = info.Instance;
  return base::DumpJson(j, base::JsonStyle::kCompact);
}

std::string EncodeCopy(const Copy& copy) {
  base::Json files = base::Json::array();
  for (const File& f : copy.Files) {
    base::Json e = base::Json::object();
    e["path"] = f.Path;
    e["size"] = f.Size;
    e["mtime"] = f.Mtime;
    e["sha256"] = f.SHA256;
    files.push_back(std::move(e));
  }
  base::Json j = base::Json::object();
  j["taken"] = copy.Taken;
  j["files"] = std::move(files);
  if (!copy.Dirs.empty()) j["dirs"] = copy.Dirs;
  if (copy.WhilePlaying) j["whilePlaying"] = true;
  return base::DumpJson(j, base::JsonStyle::kCompact);
}

namespace {

base::Result<base::Json> ParseObject(std::string_view text) {
  auto j = base::ParseJson(text);
  if (!j) return base::Fail(j.error());
  if (!j->is_object()) return base::Fail(base::Error::New("not a JSON object"));
  return j;
}

}  // namespace

base::Result<Info> DecodeInfo(std::string_view text) {
  auto j = ParseObject(text);
  if (!j) return base::Fail(j.error());
  Info info;
  info.Name = base::GetString(*j, "name");
  info.Path = base::GetString(*j, "path");
  info.Edition = base::GetString(*j, "edition");
  info.Launcher = base::GetString(*j, "launcher");
  info.Instance = base::GetString(*j, "instance");
  return info;
}

base::Result<Copy> DecodeCopy(std::string_view text) {
  auto j = ParseObject(text);
  if (!j) return base::Fail(j.error());
  Copy copy;
  copy.Taken = base::GetInt(*j, "taken");
  if (const base::Json* files = base::Field(*j, "files"); files && files->is_array()) {
    copy.Files.reserve(files->size());
    for (const base::Json& e : *files) {
      if (!e.is_object()) continue;
      File f;
      f.Path = base::GetString(e, "path");
      f.Size = base::GetInt(e, "size");
      f.Mtime = base::GetInt(e, "mtime");
      f.SHA256 = base::GetString(e, "sha256");
      copy.Files.push_back(std::move(f));
    }
  }
  copy.Dirs = base::GetStrings(*j, "dirs");
  copy.WhilePlaying = base::GetBool(*j, "whilePlaying");
  return copy;
}

base::Error CheckHashes(const Copy& copy) {
  for (const File& f : copy.Files) {
    if (!codec::IsLowerHex(f.SHA256, 64)) {
      return base::Errorf("bad hash in copy: %s", base::Quote(f.SHA256).c_str());
    }
  }
  return {};
}

std::optional<int64_t> RecordName(std::string_view name) {
  constexpr std::string_view kSuffix = ".json";
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
  std::string_view digits = name.substr(0, name.size() - kSuffix.size());
  int64_t value = 0;
  // Decimal only: an optional minus sign, then digits and nothing else.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

base::Error CheckPath(std::string_view rel) {
  auto bad = [&] { return base::Errorf("bad path in copy: %s", base::Quote(rel).c_str()); };
  if (rel.empty() || rel.front() == '/' || rel.find('\\') != std::string_view::npos) return bad();
  if (base::CleanPath(rel) != rel) return bad();
  if (rel == ".." || rel.starts_with("../")) return bad();
  return {};
}

bool LeftOut(std::string_view rel) {
  if (rel == "session.lock") return true;
  size_t slash = rel.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  return name.starts_with("DistantHorizons.sqlite") || name.starts_with(".veltrin-part-");
}

}  // namespace copies
