#include "instance/instance.h"

#include <algorithm>

#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"

namespace instance {

const base::Error ErrNotInstance = base::Error::New("not in a launcher instance");
const base::Error ErrNoMinecraft =
    base::Error::New("the instance doesn't say which Minecraft it runs");
const base::Error ErrNoGameFolder = base::Error::New("the instance has no game folder");

namespace {

constexpr int64_t kMaxSettingsFile = 64 << 20;

struct Loader {
  const char* uid;
  const char* word;
};
constexpr Loader kLoaders[] = {
    {"net.neoforged", "neoforge"},
    {"net.minecraftforge", "forge"},
    {"org.quiltmc.quilt-loader", "quilt"},
    {"net.fabricmc.fabric-loader", "fabric"},
};

std::string CfgName(const std::string& dir) {
  return CfgValue(base::ReadStateFile(base::JoinPath(dir, "instance.cfg")), "name");
}

// A text member of a component; null counts as empty, another kind fails.
base::Error Text(const base::Json& obj, const char* key, std::string& out) {
  const base::Json* v = base::Field(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return base::Errorf("mmc-pack.json: component %s is not a text", key);
  out = v->get<std::string>();
  return {};
}

bool IsDir(const std::string& path) {
  auto info = base::Stat(path);
  return info && info->is_dir();
}

}  // namespace

base::Result<Instance> Read(const std::string& dir) {
  auto text = base::ReadFile(base::JoinPath(dir, "mmc-pack.json"));
  if (!text) return base::Fail(ErrNotInstance);
  ASSIGN_OR_RETURN(auto json, base::ParseJson(*text));
  if (!json.is_object()) return base::Fail(base::Error::New("mmc-pack.json: not an object"));

  Instance in;
  in.Dir = dir;
  in.Name = CfgName(dir);
  const base::Json* components = base::Field(json, "components");
  if (components && !components->is_null()) {
    if (!components->is_array())
      return base::Fail(base::Error::New("mmc-pack.json: components is not a list"));
    for (const base::Json& c : *components) {
      if (c.is_null()) continue;
      if (!c.is_object())
        return base::Fail(base::Error::New("mmc-pack.json: a component is not an object"));
      std::string uid, version;
      if (base::Error err = Text(c, "uid", uid); !err.ok()) return base::Fail(err);
      if (base::Error err = Text(c, "version", version); !err.ok()) return base::Fail(err);
      if (uid == "net.minecraft") {
        in.Minecraft = version;
        continue;
      }
      for (const Loader& l : kLoaders) {
        if (uid == l.uid) {
          in.Loader = l.word;
          in.LoaderVer = version;
        }
      }
    }
  }
  if (in.Minecraft.empty()) return base::Fail(ErrNoMinecraft);
  for (const char* game : {"minecraft", ".minecraft"}) {
    std::string path = base::JoinPath(dir, game);
    if (IsDir(path)) {
      in.GameDir = path;
      break;
    }
  }
  if (in.GameDir.empty()) return base::Fail(ErrNoGameFolder);
  if (in.Name.empty()) in.Name = base::BaseName(dir);
  return in;
}

base::Result<Instance> Of(const std::string& world) {
  std::string saves = base::DirName(base::CleanPath(world));
  if (base::BaseName(saves) != "saves") return base::Fail(ErrNotInstance);
  return Read(base::DirName(base::DirName(saves)));
}

std::vector<File> Instance::Mods() const {
  std::vector<File> out;
  std::string dir = base::JoinPath(GameDir, "mods");
  auto entries = base::ReadDir(dir);
  if (!entries) return out;
  for (const base::FileInfo& e : *entries) {
    if (e.is_dir() || e.name.starts_with(".") || e.name.size() < 4) continue;
    if (base::ToLowerASCII(e.name.substr(e.name.size() - 4)) != ".jar") continue;
    out.push_back(File{"mods/" + e.name, dir + "/" + e.name, e.size});
  }
  return out;
}

std::vector<File> Instance::Settings() const {
  std::vector<File> out;
  for (std::string_view d : kSettingsFolders) {
    std::string root = base::JoinPath(GameDir, d);
    IGNORE_ERROR(base::Walk(
        root,
        [&](const std::string& rel, const base::FileInfo& info) {
          if (info.name.starts_with("."))
            return info.is_dir() ? base::WalkStep::kSkipDir : base::WalkStep::kContinue;
          if (info.is_regular() && info.size <= kMaxSettingsFile) {
            out.push_back(File{std::string(d) + "/" + rel, root + "/" + rel, info.size});
          }
          return base::WalkStep::kContinue;
        },
        [](const std::string&, const base::Error&) { return base::WalkStep::kContinue; }));
  }
  std::sort(out.begin(), out.end(), [](const File& a, const File& b) { return a.Rel < b.Rel; });
  return out;
}

std::string CfgValue(std::string_view text, std::string_view key) {
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = base::TrimSpace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    size_t eq = line.find('=');
    if (eq != std::string_view::npos && line.substr(0, eq) == key)
      return std::string(base::TrimSpace(line.substr(eq + 1)));
  }
  return "";
}

}  // namespace instance
