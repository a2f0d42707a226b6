// The resolver's records and pure steps, for its own files and tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "minipack/minipack.h"

namespace minipack {

extern const base::Error errNotFound;  // "not found": a Modrinth 404

// The built-in extras, in order, and the loaders a build may target.
const std::vector<Extra>& builtInExtras();
inline constexpr std::string_view supportedLoaders[] = {"fabric", "neoforge"};
// The mod ids that never need a mod file.
inline constexpr std::string_view alwaysProvided[] = {"minecraft",     "java",     "fabricloader",
                                                      "fabric-loader", "neoforge", "forge",
                                                      "mixinextras",   "javafml",  "lowcodefml"};

// A Modrinth project.
struct project {
  std::string id, slug, title, project_type, client_side, server_side;
};

struct dependency {
  std::string version_id, project_id, dependency_type;
};

struct versionFile {
  std::string url = {}, filename = {};
  bool primary = false;
  std::map<std::string, std::string> hashes = {};
  int64_t size = 0;
};

// A Modrinth version.
struct version {
  std::string id, project_id, version_number, version_type;
  std::vector<std::string> game_versions, loaders;
  std::string date_published;
  std::vector<dependency> dependencies;
  std::vector<versionFile> files;
};

struct target {
  std::string Minecraft, Loader;
  bool operator==(const target&) const = default;
};
struct cand {
  minipack::target target;
  bool release = false;
};

// Decoding Modrinth's answers: missing fields are empty, fields of another
// type an error.
base::Result<project> parseProject(const base::Json& j);
base::Result<version> parseVersion(const base::Json& j);

// The game versions a version names in its number and file names.
std::vector<std::string> namedFor(const version& v);
// Drops game versions a newer version of the same line took back.
void dropTakenBack(std::vector<version>& newest_first);
// Whether release-like a is newer than b (first three parts).
bool newer(std::string_view a, std::string_view b);
// The first release, else the first beta, for the game and loader.
const version* best(const std::vector<version>& versions, std::string_view minecraft,
                    std::string_view loader);
// The targets to try, best first.
std::vector<cand> targets(const std::vector<version>& versions);
// The set's file for a project at a version.
File fileOf(const project& p, const version& v, const std::string& reason);

// One build's working state.
struct buildState {
  std::string minecraft, loader;
  std::set<std::string> have;                             // project ids in the set
  std::map<std::string, std::string> banned;              // project id -> slug that bans it
  std::map<std::string, std::vector<std::string>> needs;  // project id -> ids it needs
};
// Raises the sides of needed mods to "required" where a needing mod runs.
void followNeeds(Pack& pack, const std::map<std::string, std::vector<std::string>>& needs);

// --- Jar metadata ---

struct clash {
  std::string ID;
  std::string Versions;  // a predicate or range; empty: every version
  bool operator==(const clash&) const = default;
};

struct jarInfo {
  std::vector<std::string> Provides;
  std::vector<std::string> Needs;
  std::map<std::string, std::string> Versions;
  std::vector<clash> Breaks;
};

struct fileClash {
  size_t By = 0;    // the file whose jar breaks the other
  size_t With = 0;  // the file that provides the broken id
  std::string Why;
  bool Sure = false;
  bool operator==(const fileClash&) const = default;
};

// Reads what a jar says (nested jars up to three levels down); never fails,
// and reads at most `budget` bytes of entries across all levels.
jarInfo readJar(std::string bytes, uint64_t budget = uint64_t{256} << 20);
int compareVersions(std::string_view a, std::string_view b);
struct inResult {
  bool in = false, understood = false;
  bool operator==(const inResult&) const = default;
};
inResult versionIn(std::string_view v, std::string_view predicate);
std::vector<fileClash> clashes(const std::vector<File>& files, const std::vector<jarInfo>& infos);
std::vector<std::string> slugsFor(std::string_view id);

// What a Builder keeps for its whole life.
struct Builder::Caches {
  std::map<std::string, minipack::project> projects;     // id, slug or key
  std::map<std::string, std::vector<version>> versions;  // project id, sorted
  std::map<std::string, jarInfo> jars;                   // file SHA-512
  // Addresses that answered 404, and the answers kept by address: a
  // version fetched by id, a search, the Fabric loaders of a game.
  std::set<std::string> missing;
  std::map<std::string, base::Json> answers;
  std::optional<std::vector<std::string>> neoforge;  // the Maven's versions
};

// --- Instances ---

// SHA-1, SHA-256 and SHA-512 of a file, from one read.
struct digests {
  std::string SHA1, SHA256, SHA512;
};
base::Result<digests> hashFile(const std::string& path);
// The 24-digit cache key of an instance and its files as they are now.
std::string fingerprint(const instance::Instance& inst, const std::vector<instance::File>& files);

}  // namespace minipack
