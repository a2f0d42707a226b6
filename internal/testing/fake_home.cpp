#include "testing/fake_home.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file.h"
#include "codec/gzip.h"

namespace testkit {

namespace {

void U16(std::string& b, size_t v) {
  b.push_back(static_cast<char>(v >> 8));
  b.push_back(static_cast<char>(v));
}
void Name(std::string& b, int type, std::string_view name) {
  b.push_back(static_cast<char>(type));
  U16(b, name.size());
  b.append(name);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const FakeWorld& w) {
  return os << "{" << w.Path << " | " << w.Name << " | " << w.Edition << " | " << w.Launcher
            << " | " << w.Instance << "}";
}

std::string LevelDat(std::string_view level_name, int64_t last_played_ms, bool gzip) {
  std::string b;
  Name(b, 10, "");
  Name(b, 10, "Data");
  Name(b, 8, "LevelName");
  U16(b, level_name.size());
  b.append(level_name);
  Name(b, 4, "LastPlayed");
  for (int shift = 56; shift >= 0; shift -= 8)
    b.push_back(static_cast<char>(last_played_ms >> shift));
  Name(b, 3, "version");
  b.append("\x00\x00\x4a\xbd", 4);  // 19133
  b.push_back(0);                   // end of Data
  b.push_back(0);                   // end of the root
  if (!gzip) return b;
  auto packed = codec::Gzip(b);
  return packed ? *packed : std::string();
}

FakeHome::FakeHome(std::string home) : home_(base::CleanPath(home)) {}

std::string FakeHome::AppSupport() const { return Join("Library/Application Support"); }

std::string FakeHome::Join(std::string_view rel) const {
  return rel.starts_with("/") ? base::CleanPath(rel) : base::JoinPath(home_, rel);
}

std::string FakeHome::Put(std::string_view path, std::string_view data) const {
  std::string p = Join(path);
  base::Error err = base::MakeDirs(base::DirName(p));
  if (err.ok()) err = base::WriteFileStraight(p, data);
  if (!err.ok()) ADD_FAILURE() << "put " << p << ": " << err.text();
  return p;
}

std::string FakeHome::MakeDir(std::string_view path) const {
  std::string p = Join(path);
  if (base::Error err = base::MakeDirs(p); !err.ok())
    ADD_FAILURE() << "mkdir " << p << ": " << err.text();
  return p;
}

void FakeHome::Link(std::string_view path, std::string_view target) const {
  std::string p = Join(path);
  IGNORE_ERROR(base::MakeDirs(base::DirName(p)));
  if (::symlink(std::string(target).c_str(), p.c_str()) != 0) {
    ADD_FAILURE() << "symlink " << p << ": " << std::strerror(errno);
  }
}

std::string FakeHome::JavaWorld(std::string_view saves, std::string_view folder,
                                std::string_view level_name, int64_t last_played_ms) const {
  std::string world = base::JoinPath(Join(saves), folder);
  Put(world + "/level.dat", LevelDat(level_name, last_played_ms));
  MakeDir(world + "/region");
  return world;
}

std::string FakeHome::BedrockWorld(std::string_view homes, std::string_view folder,
                                   std::string_view level_name) const {
  std::string world = base::JoinPath(Join(homes), folder);
  Put(world + "/level.dat", std::string("\x0a\x00\x00\x00\x08\x00\x00\x00\x0a\x00\x00\x00", 12));
  Put(world + "/levelname.txt", std::string(level_name) + "\n");
  MakeDir(world + "/db");
  return world;
}

void FakeHome::InstanceFiles(std::string_view game_dir,
                             const std::vector<std::pair<std::string, std::string>>& files) const {
  for (const auto& [rel, data] : files) Put(base::JoinPath(Join(game_dir), rel), data);
}

std::string FakeHome::MmcInstance(std::string_view dir, std::string_view name,
                                  std::string_view minecraft, std::string_view loader_uid,
                                  std::string_view loader_version,
                                  std::string_view game_dir) const {
  std::string d = Join(dir);
  Put(d + "/instance.cfg", "[General]\nInstanceType=OneSix\nname=" + std::string(name) + "\n");
  std::string pack =
      R"({"components": [{"uid": "net.minecraft", "version": ")" + std::string(minecraft) + R"("})";
  if (!loader_uid.empty()) {
    pack += R"(, {"uid": ")" + std::string(loader_uid) + R"(", "version": ")" +
            std::string(loader_version) + R"("})";
  }
  pack += R"(], "formatVersion": 1})";
  Put(d + "/mmc-pack.json", pack);
  return MakeDir(base::JoinPath(d, game_dir));
}

void FakeHome::LauncherBulk(std::string_view game_dir, int files) const {
  std::string g = Join(game_dir);
  for (int i = 0; i < files; i++) {
    std::string n = std::to_string(i);
    Put(g + "/mods/mod-" + n + ".jar", "PK");
    Put(g + "/libraries/org/lib" + n + "/core/" + n + ".0/lib-" + n + ".jar", "PK");
    Put(g + "/assets/objects/" + std::to_string(10 + i % 90) + "/asset" + n, "a");
    Put(g + "/logs/" + n + ".log.gz", "");
    Put(g + "/versions/1.21." + n + "/1.21." + n + ".json", "{}");
    Put(g + "/config/mod" + n + "/settings.toml", "x=1\n");
  }
}

std::vector<FakeWorld> FakeHome::AddEveryLauncher() const {
  const std::string as = AppSupport();
  std::vector<FakeWorld> want;
  auto java = [&](const std::string& saves, const std::string& folder, const std::string& name,
                  const std::string& launcher, const std::string& instance) {
    want.push_back(FakeWorld{JavaWorld(saves, folder, name), name, "java", launcher, instance});
  };

  // The official launcher: its own saves, a profile's game folder elsewhere
  // (and one naming the launcher's own folder again), and TLauncher's file.
  java(as + "/minecraft/saves", "New World", "Official World", "Minecraft", "");
  Put(as + "/minecraft/launcher_profiles.json",
      R"({"profiles": {"modded": {"name": "Modded", "gameDir": ")" + Join("Games/modded") +
          R"("}, "again": {"gameDir": ")" + as + "/minecraft" +
          R"("}, "plain": {"name": "Latest"}}})");
  java(Join("Games/modded/saves"), "Modded", "Modded World", "Minecraft", "");
  Put(as + "/.tlauncher/tlauncher-2.0.properties",
      "minecraft.gamedir=" + Join("Games/tl") + "\\:launcher\n");
  java(Join("Games/tl:launcher/saves"), "TL", "TL World", "TLauncher", "");

  // Prism: instances in its own folder (a relative InstanceDir), with and
  // without a name.
  Put(as + "/PrismLauncher/prismlauncher.cfg", "[General]\nInstanceDir=instances\n");
  java(MmcInstance(as + "/PrismLauncher/instances/fab", "Fabulous") + "/saves", "Island", "Island",
       "Prism", "Fabulous");
  std::string unnamed = as + "/PrismLauncher/instances/Unnamed";
  MmcInstance(unnamed, "");
  Put(unnamed + "/instance.cfg", "InstanceType=OneSix\n");
  java(unnamed + "/.minecraft/saves", "Cave", "Cave", "Prism", "Unnamed");

  // PolyMC with its instances elsewhere.
  Put(as + "/PolyMC/polymc.cfg", "InstanceDir = " + Join("Games/polymc") + "  \n");
  java(MmcInstance(Join("Games/polymc/poly"), "Poly Pack", "1.20.1", "net.minecraftforge",
                   "47.2.0") +
           "/saves",
       "Base", "Poly Base", "PolyMC", "Poly Pack");

  // MultiMC in the user's Applications folder.
  java(MmcInstance(Join("Applications/MultiMC.app/Data/instances/mmc"), "Multi") + "/saves", "Farm",
       "Farm", "MultiMC", "Multi");

  // CurseForge: the instance's name in minecraftinstance.json.
  std::string cf = Join("Documents/curseforge/minecraft/Instances/All the Mods");
  Put(cf + "/minecraftinstance.json", R"({"name": "All the Mods 9", "gameVersion": "1.21.1"})");
  java(cf + "/saves", "ATM", "ATM World", "CurseForge", "All the Mods 9");

  // Modrinth App: profiles named by their folders.
  java(as + "/ModrinthApp/profiles/Fabulously Optimized/saves", "Sky", "Sky", "Modrinth",
       "Fabulously Optimized");

  // GDLauncher: instance.json beside the "instance" game folder, and its
  // runtime folder moved elsewhere.
  std::string gd = as + "/gdlauncher_carbon/data/instances/Carbon";
  Put(gd + "/instance.json", R"({"name": "Carbon Pack"})");
  java(gd + "/instance/saves", "Carbon", "Carbon World", "GDLauncher", "Carbon Pack");
  Put(as + "/gdlauncher_carbon/runtime_path_override", Join("Games/gdl") + "\n");
  java(Join("Games/gdl/instances/G/instance/saves"), "G", "G World", "GDLauncher", "G");

  // FTB: an instance with instance.json, and instances moved elsewhere.
  Put(as + "/.ftba/instances/a1b2/instance.json", R"({"name": "FTB Skies"})");
  java(as + "/.ftba/instances/a1b2/saves", "Skies", "Skies", "FTB", "FTB Skies");
  Put(Join(".ftba/bin/settings.json"), R"({"instanceLocation": ")" + Join("Games/ftb") + R"("})");
  java(Join("Games/ftb/Stone/saves"), "Stone", "Stone Block", "FTB", "Stone");

  // Technic: its modpacks, and a directory (with blanks around it) elsewhere.
  java(as + "/technic/modpacks/tekkit/saves", "Tekkit", "Tekkit", "Technic", "tekkit");
  Put(as + "/technic/settings.json", R"({"directory": "  )" + Join("Games/technic") + R"( "})");
  java(Join("Games/technic/modpacks/hexxit/saves"), "Hex", "Hexxit", "Technic", "hexxit");

  java(as + "/ATLauncher/instances/Vanilla/saves", "Plain", "Plain", "ATLauncher", "Vanilla");
  java(Join(".lunarclient/offline/multiver/saves"), "Lunar", "Lunar World", "Lunar", "multiver");

  // Minecraft Education keeps Bedrock-format worlds.
  std::string edu = as + "/minecraftpe/games/com.mojang/minecraftWorlds";
  want.push_back(FakeWorld{BedrockWorld(edu, "AbCd=", "School World"), "School World", "education",
                           "Minecraft Education", ""});

  std::sort(want.begin(), want.end(),
            [](const FakeWorld& a, const FakeWorld& b) { return a.Path < b.Path; });
  return want;
}

std::vector<FakeWorld> FakeHome::AddPrismInstances(int n, int bulk) const {
  std::vector<FakeWorld> want;
  for (int i = 0; i < n; i++) {
    std::string name = "Pack " + std::to_string(i);
    std::string game =
        MmcInstance(AppSupport() + "/PrismLauncher/instances/pack" + std::to_string(i), name);
    LauncherBulk(game, bulk);
    for (const char* w : {"Alpha", "Beta"}) {
      want.push_back(FakeWorld{JavaWorld(game + "/saves", w, w), w, "java", "Prism", name});
    }
  }
  std::sort(want.begin(), want.end(),
            [](const FakeWorld& a, const FakeWorld& b) { return a.Path < b.Path; });
  return want;
}

}  // namespace testkit
