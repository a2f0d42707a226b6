#include <algorithm>

#include "base/file.h"
#include "base/strings.h"
#include "codec/base64.h"
#include "mc/mc.h"
#include "nbt/nbt.h"

namespace mc {

namespace {

constexpr size_t kMaxIcon = (1 << 20) - 1;  // an icon of 1 MiB or more is dropped
constexpr size_t kMaxLine = (1 << 20) - 1;  // a line and its line feed fit 1 MiB

}  // namespace

std::vector<World> Worlds(const std::string& game) {
  std::vector<World> out;
  std::string saves = base::JoinPath(game, "saves");
  auto entries = base::ReadDir(saves);
  if (!entries) return out;
  for (const base::FileInfo& e : *entries) {
    if (!e.is_dir() || e.name.starts_with(".")) continue;
    std::string dir = saves + "/" + e.name;
    auto level = base::Stat(dir + "/level.dat");
    if (!level) continue;
    World w{e.name, e.name, base::FromUnixMillis(level->mtime_ms)};
    if (auto file = nbt::ReadFile(dir + "/level.dat")) {
      nbt::Compound data = file->root.GetCompound("Data");
      std::string name(base::TrimSpace(data.String("LevelName")));
      if (!name.empty()) w.Name = name;
      if (int64_t played = data.Int64("LastPlayed"); played > 0)
        w.LastPlayed = base::FromUnixMillis(played);
    }
    if (auto icon = base::ReadFile(dir + "/icon.png", kMaxIcon)) w.Icon = std::move(*icon);
    out.push_back(std::move(w));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const World& a, const World& b) { return a.LastPlayed > b.LastPlayed; });
  return out;
}

std::vector<Server> Servers(const std::string& game) {
  std::vector<Server> out;
  auto file = nbt::ReadFile(base::JoinPath(game, "servers.dat"));
  if (!file) return out;
  for (const nbt::Tag& item : file->root.GetList("servers").Items()) {
    const nbt::Compound* entry = item.As<nbt::Compound>();
    if (!entry || entry->Int64("hidden") != 0) continue;
    std::string ip = entry->String("ip");
    if (ip.empty()) continue;
    std::string name = entry->String("name");
    out.push_back(
        Server{name.empty() ? ip : name, ip, codec::DecodeBase64Prefix(entry->String("icon"))});
  }
  return out;
}

base::Error SetOptions(const std::string& game, const std::map<std::string, std::string>& options) {
  std::string path = base::JoinPath(game, "options.txt");
  std::string text;
  if (auto current = base::ReadFile(path)) {
    text = std::move(*current);
  } else if (!current.error().IsNotExist()) {
    return current.error();
  } else if (auto seed =
                 base::ReadFile(base::JoinPath(game, "config/modpack_defaults/options.txt"))) {
    text = std::move(*seed);
  }

  std::vector<std::string> lines;
  for (std::string_view rest = text; !rest.empty();) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kMaxLine)
      return base::Errorf("%s: a line is longer than 1 MiB", path.c_str());
    lines.emplace_back(line);
  }

  std::map<std::string, std::string> left = options;
  bool changed = false;
  for (std::string& line : lines) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto it = left.find(line.substr(0, colon));
    if (it == left.end()) continue;
    std::string want = it->first + ":" + it->second;
    if (want != line) {
      line = std::move(want);
      changed = true;
    }
    left.erase(it);
  }
  for (const auto& [key, value] : left) {
    lines.push_back(key + ":" + value);
    changed = true;
  }
  if (!changed) return {};

  RETURN_IF_ERROR(base::MakeDirs(game));
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return base::WriteFileAtomic(path, out, base::kSharedFile);
}

std::string DefaultGameDir() {
  return base::JoinPath(base::HomeDir(), "Library/Application Support/minecraft");
}

}  // namespace mc
