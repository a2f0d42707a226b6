// Keeps one fixed Fabric modpack installed and current: the newest release
// of the Modrinth project "fabulously-optimized" that has not been marked
// bad. The pack's mods go to <data>/pack/mods, every other file of the pack
// to the game folder; the companion mod goes into the mods folder too.
//
//   pack::Installer in;
//   in.Data = data;
//   in.GameDir = game;
//   auto [state, err] = in.Ensure(ctx, progress);
//   if (state.valid()) ... launch state.Target() with in.ModsDir() ...
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "web/http.h"

namespace pack {

// The Modrinth project of the pack.
inline constexpr std::string_view kProject = "fabulously-optimized";
// The companion mod's file in the mods folder.
inline constexpr std::string_view kOurModFile = "quillet-1.0.0.jar";

// Bytes done and bytes in all; may be called from several threads at once.
using Progress = std::function<void(int64_t done, int64_t total)>;

// The installed pack, as <data>/pack/state.json keeps it.
struct State {
  std::string Version;    // "version": the release's version number
  std::string VersionID;  // "versionId": the release's Modrinth version id
  std::string Minecraft;  // "minecraft"
  std::string Loader;     // "loader": the Fabric loader version
  std::string Overrides;  // "overrides": the version whose overrides were last copied

  bool valid() const { return !Minecraft.empty(); }
  // The game driver's version target: "fabric:<minecraft>:<loader>".
  std::string Target() const { return "fabric:" + Minecraft + ":" + Loader; }
  bool operator==(const State&) const = default;
};

// What Ensure leaves in force, and why it is not the newest when it isn't.
struct Ensured {
  State state;
  base::Error error;
};

class Installer {
 public:
  std::string Data;     // the data folder; the pack lives in <Data>/pack
  std::string GameDir;  // receives the pack's files outside mods/ and its overrides
  // Used for every request; none: the shared client, each request bounded
  // to 300 s.
  web::Client* HTTP = nullptr;
  std::string API;  // the Modrinth API base; empty: the public one
  // Where log lines go (one line, without a line feed); none: nowhere.
  std::function<void(std::string_view line)> Log;
  // The companion-mod download base, ending in "/mod/"; empty: no
  // published companion mod.
  std::string ModBase;

  // The installed state, when there is a valid one.
  std::optional<State> Installed() const;
  // Installs or updates the pack. Returns the new state after a complete
  // install or update; after a failure, the state installed before (empty
  // when none was) with the error. Calls run one at a time.
  Ensured Ensure(const base::Context& ctx, const Progress& progress = nullptr);
  // Whether the companion mod is in the mods folder.
  bool HasOurMod() const;
  // Records a release that failed, so that Ensure passes over it.
  base::Error MarkBad(const std::string& version_id);
  std::string ModsDir() const;

 private:
  struct Release;
  struct Job;
  std::string dir() const;
  void logf(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  base::Result<std::unique_ptr<web::Response>> get(const base::Context& ctx,
                                                   const std::string& url) const;
  base::Result<Release> latest(const base::Context& ctx) const;
  Ensured ensureLocked(const base::Context& ctx, const Progress& progress);
  base::Error download(const base::Context& ctx, const Job& job, const Progress& progress) const;
  base::Error downloadOnce(const base::Context& ctx, const std::string& url, const Job& job,
                           const Progress& progress, int64_t& counted) const;
  base::Error fetchAll(const base::Context& ctx, const std::vector<Job>& jobs, int64_t total,
                       const Progress& progress) const;
  base::Error copyOverrides(const std::string& archive) const;
  base::Error ensureOurMod(const base::Context& ctx, const std::string& minecraft) const;
  base::Result<std::string> publishedMod(const base::Context& ctx,
                                         const std::string& minecraft) const;
  void removeLeftOut() const;

  std::mutex ensure_mu_;  // one Ensure at a time
};

// Whether the built-in Fabric companion mod fits the Minecraft version:
// "26.2" or "26.2.<patch>".
bool OurModFits(std::string_view minecraft);
// The built-in companion archive for a loader and Minecraft version: the
// NeoForge build for "neoforge" on 1.21.1, the Fabric build for "fabric"
// where OurModFits holds; otherwise none.
std::optional<std::string_view> HelperFor(std::string_view loader, std::string_view minecraft);
// Whether a mod file of the pack is never installed.
bool LeftOut(std::string_view filename);

}  // namespace pack
