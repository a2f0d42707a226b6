// Reads a MultiMC, Prism Launcher or PolyMC instance: the folder with
// mmc-pack.json and instance.cfg that holds one game install. Only reads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace instance {

extern const base::Error ErrNotInstance;   // "not in a launcher instance"
extern const base::Error ErrNoMinecraft;   // "the instance doesn't say which Minecraft it runs"
extern const base::Error ErrNoGameFolder;  // "the instance has no game folder"

// The settings folders of a game folder that belong with its mods.
inline constexpr std::array<std::string_view, 7> kSettingsFolders = {
    "config", "defaultconfigs", "kubejs", "scripts", "global_packs", "paxi", "openloader"};

// The value of `key` in the key=value text of an "instance.cfg" or
// "prismlauncher.cfg": that of the first trimmed line whose text before its
// first "=" is exactly the key (so "key =" is another key); empty when none.
std::string CfgValue(std::string_view text, std::string_view key);

// One file of an instance's game folder.
struct File {
  std::string Rel = {};   // relative to the game folder, "/" between elements
  std::string Path = {};  // full path
  int64_t Size = 0;

  bool operator==(const File&) const = default;
};

struct Instance {
  std::string Dir = {};        // the instance folder, as given
  std::string GameDir = {};    // Dir/minecraft, else Dir/.minecraft
  std::string Name = {};       // name= of instance.cfg, else the folder's name
  std::string Minecraft = {};  // version of the component net.minecraft
  std::string Loader = {};     // "neoforge", "forge", "quilt", "fabric" or empty
  std::string LoaderVer = {};

  // The jars in mods/, by name (no folders, no names starting with ".").
  std::vector<File> Mods() const;
  // The regular files (up to 64 MiB) below the settings folders (config,
  // defaultconfigs, kubejs, scripts, global_packs, paxi, openloader), hidden
  // files and folders left out, sorted by Rel.
  std::vector<File> Settings() const;
};

// The instance whose saves folder holds the world folder: for
// <instance>/<game>/saves/<world>, the folder <instance>. ErrNotInstance
// when the world's parent is not named exactly "saves".
base::Result<Instance> Of(const std::string& world);

// Reads the instance folder; ErrNotInstance without a readable
// mmc-pack.json, the JSON error for a malformed one.
base::Result<Instance> Read(const std::string& dir);

}  // namespace instance
