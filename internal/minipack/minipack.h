// Mod sets: the list of mod files (with the game version and loader) that one
// game install needs, its file format, its fingerprint and driver target, and
// installing its files into a game folder.
//
//   ASSIGN_OR_RETURN(minipack::Pack p, minipack::Load(path));
//   RETURN_IF_ERROR(p.InstallFrom(ctx, game_dir, {.UserAgent = "skerrow/0.1"}));
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "web/http.h"

namespace minipack {

// One mod file from Modrinth.
struct File {
  std::string Project;   // Modrinth project id
  std::string Slug;      // project slug
  std::string Title;     // project title
  std::string Version;   // Modrinth version id
  std::string Number;    // version number as the author wrote it
  std::string Filename;  // file name inside the mods folder
  std::string URL;       // download address
  std::string SHA512;    // lowercase hex
  std::string SHA1;      // lowercase hex
  std::string SHA256;    // lowercase hex; set when a copy is stored with a world
  int64_t Size = 0;      // bytes
  std::string Client;    // client side as Modrinth states it ("unsupported" is acted on)
  std::string Server;    // server side
  std::string Why;       // why the file is in the set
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

}  // namespace minipack
