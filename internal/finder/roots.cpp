#include "finder/roots.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"

namespace finder {

namespace {

constexpr size_t kMaxLine = 64 << 10;
constexpr size_t kMaxSettingsFile = 16 << 20;

std::string JoinAll(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out = out.empty() ? std::string(p) : base::JoinPath(out, p);
  return out;
}

// A value names a root only when, trimmed, it is an absolute path.
void AddIfAbsolute(std::vector<Root>& out, std::string_view value, const std::string& launcher) {
  std::string_view v = base::TrimSpace(value);
  if (v.empty() || v[0] != '/') return;
  out.push_back(Root{base::CleanPath(v), launcher, ""});
}

// A JSON settings file; null when missing or not JSON.
base::Json ReadJsonFile(const std::string& path) {
  auto text = base::ReadFile(path, kMaxSettingsFile);
  if (!text) return nullptr;
  auto json = base::ParseJson(*text);
  return json ? *json : base::Json(nullptr);
}

std::string Unescape(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); i++) {
    if (v[i] == '\\' && i + 1 < v.size() && (v[i + 1] == ':' || v[i + 1] == '\\')) i++;
    out.push_back(v[i]);
  }
  return out;
}

}  // namespace

std::vector<Root> FixedRoots(const Places& places) {
  if (places.OS != "darwin") return {};
  const std::string& home = places.Home;
  std::string as = JoinAll({home, "Library", "Application Support"});
  return {
      {JoinAll({as, "minecraft"}), "Minecraft", ""},
      {JoinAll({as, "PrismLauncher"}), "Prism", ""},
      {JoinAll({as, "PolyMC"}), "PolyMC", ""},
      {JoinAll({home, "Documents", "curseforge", "minecraft"}), "CurseForge", ""},
      {JoinAll({as, "ModrinthApp"}), "Modrinth", ""},
      {JoinAll({as, "com.modrinth.theseus"}), "Modrinth", ""},
      {JoinAll({as, "gdlauncher_carbon", "data"}), "GDLauncher", ""},
      {JoinAll({as, "gdlauncher_next"}), "GDLauncher", ""},
      {JoinAll({as, ".ftba"}), "FTB", ""},
      {JoinAll({home, ".ftba"}), "FTB", ""},
      {JoinAll({as, "technic"}), "Technic", ""},
      {JoinAll({as, "ATLauncher"}), "ATLauncher", ""},
      {JoinAll({home, ".lunarclient"}), "Lunar", ""},
      {"/Applications/MultiMC.app/Data", "MultiMC", ""},
      {JoinAll({home, "Applications", "MultiMC.app", "Data"}), "MultiMC", ""},
      {JoinAll({as, "minecraftpe", "games", "com.mojang"}), "Minecraft Education", kEducation},
  };
}

std::string Setting(const std::string& path, const std::string& key) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return "";
  bool properties = path.ends_with(".properties");
  std::string value;
  char* buf = nullptr;
  size_t cap = 0;
  for (ssize_t got; (got = ::getline(&buf, &cap, f)) >= 0;) {
    std::string_view line(buf, static_cast<size_t>(got));
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kMaxLine) break;  // a line this long ends the reading
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || base::TrimSpace(line.substr(0, eq)) != key) continue;
    std::string_view v = base::TrimSpace(line.substr(eq + 1));
    value = properties ? Unescape(v) : std::string(v);
    break;
  }
  std::free(buf);
  std::fclose(f);
  return value;
}

std::vector<Root> CustomRoots(const std::vector<Root>& roots) {
  std::vector<Root> out;
  for (const Root& r : roots) {
    if (!r.edition.empty()) continue;
    const std::string& l = r.launcher;
    if (l == "Prism" || l == "PolyMC" || l == "MultiMC") {
      for (const char* cfg : {"prismlauncher.cfg", "polymc.cfg", "multimc.cfg"}) {
        std::string v(base::TrimSpace(Setting(base::JoinPath(r.dir, cfg), "InstanceDir")));
        if (!v.empty() && v[0] != '/') v = base::JoinPath(r.dir, v);
        AddIfAbsolute(out, v, l);
      }
    } else if (l == "Technic") {
      base::Json s = ReadJsonFile(base::JoinPath(r.dir, "settings.json"));
      std::string v = s.is_object() ? base::GetString(s, "directory") : "";
      if (v != "portable") AddIfAbsolute(out, v, "Technic");
    } else if (l == "Minecraft") {
      base::Json s = ReadJsonFile(base::JoinPath(r.dir, "launcher_profiles.json"));
      const base::Json* profiles = s.is_object() ? base::Field(s, "profiles") : nullptr;
      if (profiles && profiles->is_object()) {
        for (const auto& [name, profile] : profiles->items()) {
          if (profile.is_object())
            AddIfAbsolute(out, base::GetString(profile, "gameDir"), "Minecraft");
        }
      }
      std::string props = JoinAll({base::DirName(r.dir), ".tlauncher", "tlauncher-2.0.properties"});
      AddIfAbsolute(out, Setting(props, "minecraft.gamedir"), "TLauncher");
    } else if (l == "GDLauncher") {
      auto v = base::ReadFile(base::JoinPath(base::DirName(r.dir), "runtime_path_override"),
                              kMaxSettingsFile);
      if (v) AddIfAbsolute(out, *v, "GDLauncher");
    } else if (l == "FTB") {
      for (const char* f : {"storage/settings.json", "bin/settings.json"}) {
        base::Json s = ReadJsonFile(base::JoinPath(r.dir, f));
        if (s.is_object()) AddIfAbsolute(out, base::GetString(s, "instanceLocation"), "FTB");
      }
    }
  }
  if (const char* theseus = std::getenv("THESEUS_CONFIG_DIR"))
    AddIfAbsolute(out, theseus, "Modrinth");
  return out;
}

std::vector<std::string> SubFolders(const std::string& dir) {
  std::vector<std::string> out;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return out;
  }
  while (struct dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) out.emplace_back(n);
  }
  ::closedir(d);
  return out;
}

}  // namespace finder
