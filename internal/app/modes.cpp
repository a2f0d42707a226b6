// Pending game modes per world folder, and making the signed-in account a
// world's own player, both written just before the game opens the world.
#include <algorithm>
#include <cerrno>

#include "app/play_internal.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "nbt/nbt.h"

namespace app {

using namespace std::chrono_literals;

namespace {

base::Error SaveModes(const std::string& path, const std::map<std::string, std::string>& modes) {
  base::Json j = base::Json::object();
  for (const auto& [folder, mode] : modes) j[folder] = mode;
  return base::WriteFileAtomic(path, base::DumpJson(j, base::JsonStyle::kCompact), 0644);
}

// Reads "modes.json" the first time; callers hold modesMu.
std::map<std::string, std::string>& LoadedModes(App& app) {
  if (!app.modes) {
    app.modes.emplace();
    auto text = base::ReadFile(base::JoinPath(app.Data, base::datafiles::kModes), 1 << 20);
    auto json = text ? base::ParseJson(*text) : base::Result<base::Json>(base::Fail(text.error()));
    if (json && json->is_object()) {
      for (const auto& [k, v] : json->items())
        if (v.is_string()) (*app.modes)[k] = v.get<std::string>();
    }
  }
  return *app.modes;
}

}  // namespace

std::map<std::string, std::string> App::switchedModes() {
  std::lock_guard lock(modesMu);
  return LoadedModes(*this);
}

void App::setMode(const std::string& folder, const std::string& mode) {
  std::lock_guard lock(modesMu);
  std::map<std::string, std::string>& pending = LoadedModes(*this);
  if (mode.empty()) {
    pending.erase(folder);
  } else {
    pending[folder] = mode;
  }
  if (base::Error err = SaveModes(base::JoinPath(Data, base::datafiles::kModes), pending);
      !err.ok()) {
    logf("modes: %s", err.text().c_str());
  }
}

std::string App::modeOf(const std::string& folder) {
  std::map<std::string, std::string> pending = switchedModes();
  if (auto it = pending.find(folder); it != pending.end() && !it->second.empty()) return it->second;
  auto level = nbt::ReadFile(base::JoinPath(GameDir, "saves/" + folder + "/level.dat"));
  if (!level) return "";
  nbt::Compound data = level->root.GetCompound("Data");
  if (!data) return "";
  switch (data.Int64("GameType")) {
    case 0:
      return "survival";
    case 1:
      return "creative";
    default:
      return "";
  }
}

void App::applyMode(const std::string& folder) {
  std::map<std::string, std::string> pending = switchedModes();
  auto it = pending.find(folder);
  if (it == pending.end() || it->second.empty()) return;
  const std::string mode = it->second;
  if (base::Error err = setGameMode(base::JoinPath(GameDir, "saves/" + folder), mode); !err.ok()) {
    logf("%s in %s: %s", mode.c_str(), folder.c_str(), err.text().c_str());
    return;
  }
  setMode(folder, "");
}

base::Error setGameMode(const std::string& world, const std::string& mode) {
  const int32_t value = mode == "creative" ? 1 : 0;
  const std::string path = base::JoinPath(world, "level.dat");
  ASSIGN_OR_RETURN(nbt::File level, nbt::ReadFile(path));
  nbt::Compound data = level.root.GetCompound("Data");
  if (!data) return base::Error::FromErrno(path + ": no Data", EINVAL);
  data.Set("GameType", nbt::Int(value));
  if (value == 1) data.Set("allowCommands", nbt::Byte(1));
  if (nbt::Compound player = data.GetCompound("Player")) {
    player.Set("playerGameType", nbt::Int(value));
  }
  RETURN_IF_ERROR(nbt::WriteFile(path, level.root, level.gzip));
  for (const char* sub : {"players/data", "playerdata"}) {
    const std::string dir = base::JoinPath(world, sub);
    auto entries = base::ReadDir(dir);
    if (!entries) continue;
    std::sort(entries->begin(), entries->end(),
              [](const base::FileInfo& x, const base::FileInfo& y) { return x.name < y.name; });
    for (const base::FileInfo& e : *entries) {
      if (!e.name.ends_with(".dat")) continue;
      const std::string file = base::JoinPath(dir, e.name);
      auto player = nbt::ReadFile(file);
      if (!player) continue;
      player->root.Set("playerGameType", nbt::Int(value));
      RETURN_IF_ERROR(nbt::WriteFile(file, player->root, player->gzip));
    }
  }
  return {};
}

std::optional<std::array<int32_t, 4>> uuidInts(std::string_view text) {
  std::string hex;
  for (char c : text)
    if (c != '-') hex += c;
  if (hex.size() != 32) return std::nullopt;
  std::array<int32_t, 4> out{};
  for (size_t g = 0; g < 4; g++) {
    uint32_t v = 0;
    for (size_t i = 0; i < 8; i++) {
      char c = hex[g * 8 + i];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return std::nullopt;
      v = (v << 4) | static_cast<uint32_t>(d);
    }
    out[g] = static_cast<int32_t>(v);
  }
  return out;
}

base::Error setSingleplayer(const std::string& path, const std::array<int32_t, 4>& uuid) {
  ASSIGN_OR_RETURN(nbt::File level, nbt::ReadFile(path));
  nbt::Compound data = level.root.GetCompound("Data");
  if (!data) return {};
  if (const nbt::Tag* t = data.Get("singleplayer_uuid")) {
    const auto* ints = t->As<std::vector<int32_t>>();
    if (ints && ints->size() == 4 && std::equal(ints->begin(), ints->end(), uuid.begin())) {
      return {};
    }
  }
  const std::vector<int32_t> values(uuid.begin(), uuid.end());
  if (data.Get("Player")) {
    // The game keeps the old single player inside level.dat; it becomes that
    // UUID's player file first so its inventory and position survive.
    if (const nbt::Tag* old = data.Get("singleplayer_uuid")) {
      const auto* ints = old->As<std::vector<int32_t>>();
      nbt::Compound player = data.GetCompound("Player");
      if (ints && ints->size() == 4 && player) {
        const std::string dir = base::JoinPath(base::DirName(path), "playerdata");
        std::string hex;
        for (int32_t v : *ints) hex += base::Sprintf("%08x", static_cast<uint32_t>(v));
        const std::string name = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" +
                                 hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" + hex.substr(20);
        const std::string file = base::JoinPath(dir, name + ".dat");
        if (!base::Exists(file)) {
          RETURN_IF_ERROR(base::MakeDirs(dir));
          RETURN_IF_ERROR(nbt::WriteFile(file, player, true));
        }
      }
    }
    data.Set("singleplayer_uuid", nbt::Ints(values));
    data.Delete("Player");
  } else {
    data.Set("singleplayer_uuid", nbt::Ints(values));
  }
  return nbt::WriteFile(path, level.root, level.gzip);
}

void App::ownPlayer(const std::string& folder, const std::string& account) {
  if (folder.empty() || account.empty()) return;
  auto accounts = pmc.ListAccounts(ctx.WithTimeout(10s));
  if (!accounts) return;
  std::string uuid;
  const std::string want = base::ToLowerASCII(account);
  for (const pmc::Account& a : *accounts)
    if (base::ToLowerASCII(a.Name) == want) uuid = a.UUID;
  if (uuid.empty()) return;
  auto ints = uuidInts(uuid);
  if (!ints) return;
  const std::string level = base::JoinPath(GameDir, "saves/" + folder + "/level.dat");
  if (base::Error err = setSingleplayer(level, *ints); !err.ok()) {
    logf("own player in %s: %s", folder.c_str(), err.text().c_str());
  }
}

}  // namespace app
