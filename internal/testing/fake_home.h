// A fake home folder with the game folders of the launchers the world
// finder knows, their settings files and small Java worlds.
//
//   testkit::TempDir dir;
//   testkit::FakeHome home(dir.path());
//   auto want = home.AddEveryLauncher();   // the worlds a search must find
//   finder::Places places{.OS = "darwin", .Home = home.home()};
//
// Worlds are the least the finder accepts: a gzip level.dat whose
// Data/LevelName is the world's name (and Data/LastPlayed), and a region
// folder. Every path it returns is absolute and clean.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit {

// A world the fake home holds, as a search should report it.
struct FakeWorld {
  std::string Path;
  std::string Name;
  std::string Edition;
  std::string Launcher;
  std::string Instance;

  bool operator==(const FakeWorld&) const = default;
};
std::ostream& operator<<(std::ostream& os, const FakeWorld& w);

// The bytes of a gzip level.dat holding Data/LevelName and Data/LastPlayed,
// built by hand (not with the NBT encoder).
std::string LevelDat(std::string_view level_name, int64_t last_played_ms = 0, bool gzip = true);

class FakeHome {
 public:
  explicit FakeHome(std::string home);

  const std::string& home() const { return home_; }
  // home/Library/Application Support
  std::string AppSupport() const;
  // home joined with a relative path.
  std::string Join(std::string_view rel) const;

  // Writes a file below home (absolute paths are taken as they are),
  // making its folders; returns its path. Fails the test when it cannot.
  std::string Put(std::string_view path, std::string_view data) const;
  std::string MakeDir(std::string_view path) const;
  // A symbolic link at path pointing to target.
  void Link(std::string_view path, std::string_view target) const;

  // A Java world folder `folder` in the saves folder `saves`.
  std::string JavaWorld(std::string_view saves, std::string_view folder,
                        std::string_view level_name, int64_t last_played_ms = 0) const;
  // A Bedrock-format world (level.dat, db/, levelname.txt) in `homes`.
  std::string BedrockWorld(std::string_view homes, std::string_view folder,
                           std::string_view level_name) const;
  // A MultiMC/Prism/PolyMC instance folder `dir`: instance.cfg with the
  // name, mmc-pack.json with the game and loader, and the game folder
  // (game_dir, ".minecraft" by default). Returns the game folder.
  std::string MmcInstance(std::string_view dir, std::string_view name,
                          std::string_view minecraft = "1.21.1",
                          std::string_view loader_uid = "net.fabricmc.fabric-loader",
                          std::string_view loader_version = "0.16.9",
                          std::string_view game_dir = ".minecraft") const;
  // Files in an instance's game folder by relative path: mod jars
  // ("mods/a.jar", for example from JarBuilder) and settings files
  // ("config/a.toml").
  void InstanceFiles(std::string_view game_dir,
                     const std::vector<std::pair<std::string, std::string>>& files) const;
  // Bulk that launchers keep beside worlds: mods, libraries, assets, logs,
  // versions and config, `files` files each.
  void LauncherBulk(std::string_view game_dir, int files) const;

  // One sub-tree per known launcher, each with worlds (also in instances,
  // in folders named by the launchers' own settings files and in Minecraft
  // Education); returns every world a search must report, sorted by path.
  std::vector<FakeWorld> AddEveryLauncher() const;

  // n Prism instances, each with two worlds and `bulk` files of each kind
  // of launcher bulk; returns their worlds.
  std::vector<FakeWorld> AddPrismInstances(int n, int bulk) const;

 private:
  std::string home_;
};

}  // namespace testkit
