// Mod sets: the list of mod files (with the game version and loader) that one
// game install needs, its file format, its fingerprint and driver target,
// installing its files into a game folder, building one from a Modrinth mod
// link (Builder), and the mod sets of launcher instances that travel with
// their worlds' copies (BackupExtras).
//
//   ASSIGN_OR_RETURN(minipack::Pack p, minipack::Load(path));
//   RETURN_IF_ERROR(p.InstallFrom(ctx, game_dir, {.UserAgent = "skerrow/0.1"}));
//
//   minipack::Builder b;
//   b.UserAgent = "skerrow/0.1";
//   ASSIGN_OR_RETURN(minipack::Pack set, b.Build(ctx, "https://modrinth.com/mod/sodium", true));
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "instance/instance.h"
#include "web/http.h"

namespace minipack {

// One mod file from Modrinth.
struct File {
  std::string Project = {};   // Modrinth project id
  std::string Slug = {};      // project slug
  std::string Title = {};     // project title
  std::string Version = {};   // Modrinth version id
  std::string Number = {};    // version number as the author wrote it
  std::string Filename = {};  // file name inside the mods folder
  std::string URL = {};       // download address
  std::string SHA512 = {};    // lowercase hex
  std::string SHA1 = {};      // lowercase hex
  std::string SHA256 = {};    // lowercase hex; set when a copy is stored with a world
  int64_t Size = 0;           // bytes
  std::string Client = {};    // client side as Modrinth states it ("unsupported" is acted on)
  std::string Server = {};    // server side
  std::string Why = {};       // why the file is in the set
  bool operator==(const File&) const = default;
};

// A file that is not on Modrinth and travels with the set.
struct Kept {
  std::string Path;    // relative to the game folder: mods/x.jar, config/x.toml
  std::string SHA256;  // 64 lowercase hex digits
  int64_t Size = 0;
  bool operator==(const Kept&) const = default;
};

// A settings file written once for a mod.
struct Setting {
  std::string Path;  // relative to the game folder
  std::string Body;
  bool operator==(const Setting&) const = default;
};

struct InstallOptions {
  // None: the shared client, with no overall time-out.
  web::Client* HTTP = nullptr;
  std::string UserAgent;  // sent with every download
  // A file in mods that stays although no file of the set has its name.
  std::function<bool(const std::string& name)> Keep;
  // Bytes done and in all; called from several threads at once.
  std::function<void(int64_t done, int64_t total)> Progress;
  // Places a local copy of the file at the destination; whether it did.
  std::function<bool(const File& file, const std::string& dest)> Local;
  // Fetches a copy stored with a world into the destination.
  std::function<base::Error(const File& file, const std::string& dest)> Stored;
  // A download that receives nothing for this long fails its attempt.
  base::Duration StallTimeout = std::chrono::seconds(60);
};

// One mod set.
struct Pack {
  std::string Mod;        // slug of the Modrinth mod it was built for; empty for an instance's
  std::string Title;      // that mod's title, or the instance's name
  std::string Minecraft;  // game version
  std::string Loader;     // "fabric", "neoforge", another loader, or empty for the plain game
  std::string LoaderVer;  // may be empty
  std::vector<File> Files;
  std::vector<std::string> Left;  // one note per optional mod left out
  std::vector<minipack::Kept> Kept;
  std::string From;  // "prism" for a launcher instance

  bool operator==(const Pack&) const = default;

  // Writes the file format to path + ".tmp" (mode 0644) and renames it over path.
  base::Error Save(const std::string& path) const;
  // The file format: JSON with the field names as keys, two-space indent, no
  // final line feed, lists never filled as null, "<", ">" and "&" escaped.
  std::string Encode() const;
  // 12 lowercase hex digits naming the set's contents.
  std::string Key() const;
  // The game driver's version argument.
  std::string Target() const;
  // The names of kept files directly in "mods".
  std::set<std::string> KeptMods() const;
  // The built-in settings files of the set's mods, in file order.
  std::vector<Setting> Settings() const;

  // Installs the set's mods into game/mods: present files are kept, others
  // fetched (6 at once) or placed from a local or stored copy; files that
  // don't belong are removed and settings files written once.
  base::Error InstallFrom(const base::Context& ctx, const std::string& game,
                          const InstallOptions& opts) const;
  // Places every kept file, fetching those that are not there yet.
  base::Error InstallKept(const std::string& game,
                          const std::function<base::Error(const minipack::Kept& kept,
                                                          const std::string& dest)>& fetch) const;
};

// Reads a mod-set file (64 MiB at most) and hands it to Parse.
base::Result<Pack> Load(const std::string& path);
// Decodes leniently (key names regardless of case, unknown keys ignored) and
// checks the record.
base::Result<Pack> Parse(std::string_view bytes);

// Whether a relative path may be used inside a game or world folder: clean,
// not absolute, not leaving the folder, without "\" or ":".
bool SafePath(std::string_view path);

// Copies a file's bytes into dest (created or truncated, mode 0666 before
// the umask). No temporary file.
base::Error CopyFile(const std::string& source, const std::string& dest);
// The lowercase hex SHA-256 of a file's content.
base::Result<std::string> SHA256Of(const std::string& path);

// --- Building a mod set from a Modrinth mod ---

extern const base::Error ErrNotModLink;  // "that link isn't a mod on Modrinth"
extern const base::Error ErrNoVersion;   // "no version of this mod that Veltrin can run"

// An optional mod: the slug to try first, then the alternates in order.
struct Extra {
  std::string Slug;
  std::vector<std::string> Alt;
};

// One file of an instance with its digests (lowercase hex).
struct Local {
  std::string Rel = {};
  std::string Path = {};
  int64_t Size = 0;
  std::string SHA1 = {}, SHA256 = {}, SHA512 = {};
};

// The Modrinth records and the build's working state (minipack_internal.h).
struct project;
struct version;
struct jarInfo;
struct buildState;

// Turns a Modrinth mod link (or a bare slug) into a complete mod set: picks
// the game version and loader, walks required dependencies, honours
// declared incompatibilities, adds extras (rolled back when one does not
// fit), reads the jars for unlisted needs and clashes when it can fetch
// them, and finds the loader version. Projects, version lists and jar facts
// are fetched once per Builder. One task at a time.
class Builder {
 public:
  web::Client* HTTP = nullptr;                        // none: the shared client
  base::Duration Timeout = std::chrono::seconds(60);  // bounds each request
  std::string API;                                    // the Modrinth API; empty: kModrinthAPI
  std::string FabricMeta;                             // empty: kFabricMeta
  std::string NeoForgeMaven;                          // empty: kNeoForgeMaven
  std::string UserAgent;                              // empty: "veltrin-minipack/0.1"
  std::shared_ptr<base::Logger> Log;                  // null: no log lines
  // A file's jar bytes; when set, every build reads the jars of its set.
  std::function<base::Result<std::string>(const base::Context&, const File&)> Fetch;
  std::vector<minipack::Extra> Always;  // added to every build, after the built-in extras

  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Builds the set for a link or slug; with `extras`, the built-in extras
  // too. Tries the six best targets, answering the first that works.
  base::Result<Pack> Build(const base::Context& ctx, std::string_view link, bool extras);

  // --- The resolver's steps (their records are in minipack_internal.h) ---

  // A Modrinth, Fabric meta or Maven request with rate-limit waits: the body
  // of a 200 answer; 404 is errNotFound.
  base::Result<std::string> request(const base::Context& ctx, const std::string& method,
                                    const std::string& url, const base::Json* body);
  // A GET of JSON. A 404 is remembered for the Builder's life, and so is
  // the answer when `keep` (for answers not cached in another form).
  base::Result<base::Json> getJSON(const base::Context& ctx, const std::string& url,
                                   bool keep = false);
  base::Result<minipack::project> project(const base::Context& ctx, const std::string& key);
  base::Result<std::vector<minipack::version>> versionsOf(const base::Context& ctx,
                                                          const std::string& id);
  base::Result<std::string> loaderVersion(const base::Context& ctx, const std::string& minecraft,
                                          const std::string& loader);
  // The facts of a file's jar, fetched through Fetch when not cached.
  base::Result<minipack::jarInfo> jarOf(const base::Context& ctx, const File& file);
  // SHA-512 -> the Modrinth file of an instance's mod.
  base::Result<std::map<std::string, File>> byHash(const base::Context& ctx,
                                                   const std::vector<Local>& files);
  // The mod set of an instance, and whether the Modrinth lookup answered.
  base::Result<std::pair<Pack, bool>> fromInstance(const base::Context& ctx,
                                                   const instance::Instance& inst);

  // The build for one target, the add step, extras and unlisted needs.
  base::Result<Pack> buildFor(const base::Context& ctx, const minipack::project& p,
                              const std::vector<minipack::version>& versions,
                              const std::string& minecraft, const std::string& loader, bool extras);
  base::Error add(const base::Context& ctx, Pack& pack, minipack::buildState& st,
                  const minipack::project& p, const minipack::version& v, const std::string& reason,
                  int depth);
  void addExtra(const base::Context& ctx, Pack& pack, minipack::buildState& st,
                const minipack::Extra& extra);
  base::Result<std::optional<std::pair<minipack::project, minipack::version>>> findMod(
      const base::Context& ctx, const std::string& id, const std::string& minecraft,
      const std::string& loader, const std::string& needing, std::set<std::string>& tried);
  base::Error addUnlisted(const base::Context& ctx, Pack& pack, minipack::buildState& st);

  void logf(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));

  struct Caches;

 private:
  std::unique_ptr<Caches> caches_;
};

// The slug of a Modrinth mod link ("https://modrinth.com/mod/<slug>...")
// or of a bare slug; ErrNotModLink otherwise.
base::Result<std::string> SlugFromLink(std::string_view text);
// The NeoForge version for a Minecraft version among the listed ones: the
// last without "-" of its line, else the last with one.
base::Result<std::string> NeoForgeFor(std::string_view minecraft,
                                      const std::vector<std::string>& versions);

// --- Mod sets of launcher instances ---

// The mod set's name in a world folder or copy; its files go below
// "veltrin-pack/".
inline constexpr std::string_view kWorldPackFile = "veltrin-pack.json";

// Gathers the mod set of the launcher instance a world lives in, for copies
// of that world: the record (cached by the instance's fingerprint) and the
// instance's mod jars and settings files. Calls run one at a time, so one
// BackupExtras may serve several tasks.
class BackupExtras {
 public:
  minipack::Builder Builder;          // Modrinth lookups and extras
  std::string Cache;                  // the folder of cached records
  std::string PackFile;               // the record's name in a copy ("veltrin-pack.json")
  std::shared_ptr<base::Logger> Log;  // null: none
  // Records neither written nor read for this long are removed, at most
  // once a day.
  base::Duration KeepFor = std::chrono::hours(24 * 90);

  // Name in the copy -> local file to add. Empty when the world is not in an
  // instance or anything fails (the copy is then made without the set).
  std::map<std::string, std::string> For(const base::Context& ctx, const std::string& world);

 private:
  void sweep(base::Time now);
  std::mutex mu_;
  std::optional<base::Time> swept_;
};

}  // namespace minipack
