#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "codec/hash.h"
#include "finder/finder.h"
#include "finder/roots.h"
#include "nbt/nbt.h"

namespace finder {

namespace {

constexpr int kMaxDepth = 6;  // folders below a root that are still read
constexpr int kBedrockHomeDepth = 4;

// Working names of this system: a restore builds a world in a
// ".veltrin-part-" folder beside its target, a world store fetch writes
// ".gravelin-part-" files. What a killed run leaves under them is no world.
bool IsWorkingName(std::string_view name) {
  return name.starts_with(".veltrin-part-") || name.starts_with(".gravelin-part-");
}

bool StatIs(const std::string& path, mode_t type) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

std::string JsonName(const std::string& path) {
  auto text = base::ReadFile(path, 16 << 20);
  if (!text) return "";
  auto json = base::ParseJson(*text);
  return json && json->is_object() ? base::GetString(*json, "name") : "";
}

// The instance that holds a saves folder, or empty when the saves folder
// belongs to the root itself.
std::string InstanceName(const std::string& saves, const std::string& root) {
  std::string holder = base::DirName(saves);
  std::string last = base::ToLowerASCII(base::BaseName(holder));
  if (last == ".minecraft" || last == "minecraft" || last == "instance") {
    if (holder == root) return "";
    holder = base::DirName(holder);
  }
  if (holder == root) return "";
  std::string name = Setting(base::JoinPath(holder, "instance.cfg"), "name");
  if (name.empty()) name = JsonName(base::JoinPath(holder, "minecraftinstance.json"));
  if (name.empty()) name = JsonName(base::JoinPath(holder, "instance.json"));
  if (name.empty()) name = base::BaseName(holder);
  return name;
}

std::string LevelName(const std::string& world) {
  auto file = nbt::ReadFile(base::JoinPath(world, "level.dat"));
  std::string name;
  if (file) name = base::TrimSpace(file->root.GetCompound("Data").String("LevelName"));
  return name.empty() ? base::BaseName(world) : name;
}

class Search {
 public:
  explicit Search(std::vector<World>& out) : out_(out) {}

  void Scan(const Root& root) {
    if (!StatIs(root.dir, S_IFDIR)) return;
    Walk(root, root.dir, 0);
  }

 private:
  void Add(World w) {
    if (seen_.insert(w.Path).second) out_.push_back(std::move(w));
  }

  void Walk(const Root& root, const std::string& dir, int depth) {
    for (const std::string& name : SubFolders(dir)) {
      std::string path = dir == "/" ? "/" + name : dir + "/" + name;
      std::string lower = base::ToLowerASCII(name);
      if (root.edition.empty() && lower == "saves") {
        JavaWorlds(root, path);
      } else if (!root.edition.empty() && name == "minecraftWorlds") {
        BedrockWorlds(root, path);
      } else if (depth < kMaxDepth && !SkipDirs().contains(lower)) {
        Walk(root, path, depth + 1);
      }
    }
  }

  void JavaWorlds(const Root& root, const std::string& saves) {
    std::vector<std::string> names = SubFolders(saves);
    if (names.empty()) return;
    std::string instance = InstanceName(saves, root.dir);
    for (const std::string& name : names) {
      std::string path = saves + "/" + name;
      if (IsWorkingName(name) || seen_.contains(path) || !IsJavaWorld(path)) continue;
      Add(World{path, LevelName(path), kJava, root.launcher, instance});
    }
  }

  void BedrockWorlds(const Root& root, const std::string& homes) {
    for (const std::string& name : SubFolders(homes)) {
      std::string path = homes + "/" + name;
      if (IsWorkingName(name) || seen_.contains(path) || !IsBedrockWorld(path)) continue;
      auto text = base::ReadFile(base::JoinPath(path, "levelname.txt"), 1 << 20);
      std::string level = text ? std::string(base::TrimSpace(*text)) : "";
      Add(World{path, level.empty() ? name : level, root.edition, root.launcher, ""});
    }
  }

  std::vector<World>& out_;
  std::unordered_set<std::string> seen_;
};

void FindHomes(const std::string& dir, int depth, std::vector<std::string>& out) {
  for (const std::string& name : SubFolders(dir)) {
    std::string path = dir + "/" + name;
    if (name == "minecraftWorlds") {
      out.push_back(path);
    } else if (depth < kBedrockHomeDepth) {
      FindHomes(path, depth + 1, out);
    }
  }
}

}  // namespace

const std::unordered_set<std::string_view>& SkipDirs() {
  static const std::unordered_set<std::string_view> dirs = {
      "mods",          "libraries",    "assets",
      "versions",      "natives",      "resourcepacks",
      "shaderpacks",   "texturepacks", "logs",
      "crash-reports", "screenshots",  "cache",
      "caches",        "meta",         "jre",
      "java",          "runtime",      "node_modules",
      ".git",          "config",       "defaultconfigs",
      "kubejs",        "backups",      "downloads",
      "temp",          "tmp",          "modpacks-cache",
      "icons",         "skins",        "jars",
  };
  return dirs;
}

std::string World::ID() const {
  auto digest = codec::Sha256(base::CleanPath(Path));
  return codec::Hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 12));
}

bool IsJavaWorld(const std::string& folder) {
  if (!StatIs(folder + "/level.dat", S_IFREG)) return false;
  for (const char* d : {"region", "dimensions", "DIM-1", "DIM1"}) {
    if (StatIs(folder + "/" + d, S_IFDIR)) return true;
  }
  return false;
}

bool IsBedrockWorld(const std::string& folder) {
  return StatIs(folder + "/level.dat", S_IFREG) && StatIs(folder + "/db", S_IFDIR);
}

std::vector<World> Find(const Places& places) {
  std::vector<Root> roots = FixedRoots(places);
  for (const std::string& extra : places.Extra)
    roots.push_back(Root{base::CleanPath(extra), "Veltrin", ""});
  std::vector<Root> custom = CustomRoots(roots);
  roots.insert(roots.end(), custom.begin(), custom.end());

  std::vector<World> out;
  Search search(out);
  for (const Root& root : roots) search.Scan(root);
  std::sort(out.begin(), out.end(), [](const World& a, const World& b) { return a.Path < b.Path; });
  return out;
}

std::vector<std::string> BedrockHomes(const Places& places) {
  std::vector<std::string> out;
  for (const Root& root : FixedRoots(places)) {
    if (root.edition == kBedrock && StatIs(root.dir, S_IFDIR)) FindHomes(root.dir, 0, out);
  }
  return out;
}

}  // namespace finder
