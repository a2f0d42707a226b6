// Lists the Minecraft worlds of every known launcher on this computer. It
// only reads, keeps no state and reports no errors: what cannot be read is
// passed over.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace finder {

// Editions of a world (and of a search root; Java roots carry an empty one).
inline constexpr const char* kJava = "java";
inline constexpr const char* kBedrock = "bedrock";
inline constexpr const char* kEducation = "education";

// Where to look. OS "darwin" selects the macOS folders; every fixed root is
// built on Home. AppData and LocalAppData reach no macOS root.
struct Places {
  std::string OS = {};
  std::string Home = {};
  std::string AppData = {};
  std::string LocalAppData = {};
  std::vector<std::string> Extra = {};  // more Java roots, launcher "Veltrin"
};

struct World {
  std::string Path = {};      // the world folder, cleaned
  std::string Name = {};      // level name, else the folder's name
  std::string Edition = {};   // "java", or the root's edition for Bedrock-format worlds
  std::string Launcher = {};  // e.g. "Prism"
  std::string Instance = {};  // the launcher instance holding the world, or empty

  // 24 lowercase hex digits: the first 12 bytes of the SHA-256 of the
  // cleaned path.
  std::string ID() const;

  bool operator==(const World&) const = default;
};

// Every world under the fixed roots, then the extra roots, then the roots
// the launchers' own settings name (and $THESEUS_CONFIG_DIR); each path
// once, the first root to reach it deciding its launcher and instance;
// sorted by path. Folders under this system's working names
// (".veltrin-part-", ".gravelin-part-") are no worlds.
std::vector<World> Find(const Places& places);

// The folders the search never enters (they never hold worlds but can be
// huge), lower-cased; names are compared lower-cased.
const std::unordered_set<std::string_view>& SkipDirs();

// A regular level.dat and one of region, dimensions, DIM-1, DIM1 (links
// followed).
bool IsJavaWorld(const std::string& folder);
// A regular level.dat and a folder db.
bool IsBedrockWorld(const std::string& folder);

// The minecraftWorlds folders under the fixed Bedrock roots (none on macOS).
std::vector<std::string> BedrockHomes(const Places& places);

}  // namespace finder
