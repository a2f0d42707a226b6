// The game folder's own files (saves, servers.dat, options.txt) and the
// rules for server addresses.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace mc {

inline constexpr int kDefaultPort = 25565;

// The host of the maker's own game server, a row of the known servers.
inline constexpr const char* kMakerServerHost = "play.dovrel.net";

// A single-player world of the game folder's saves.
struct World {
  std::string Folder = {};  // folder name under saves
  std::string Name = {};    // level name, else the folder name
  base::Time LastPlayed = {};
  std::string Icon = {};  // PNG bytes of icon.png; empty when none
};

// A visible entry of servers.dat.
struct Server {
  std::string Name = {};
  std::string Address = {};  // as written in servers.dat
  std::string Icon = {};     // PNG bytes; may be empty

  bool operator==(const Server&) const = default;
};

// The worlds of <game>/saves, last played first. Never fails.
std::vector<World> Worlds(const std::string& game);

// The visible entries of <game>/servers.dat in file order. Never fails.
std::vector<Server> Servers(const std::string& game);

// Makes <game>/options.txt hold each key with its value ("key:value"
// lines), seeding a missing file from config/modpack_defaults/options.txt.
// The first line of a key is changed, keys not there are appended in byte
// order; the file is written (through a temporary file and a rename) only when that
// changed something.
base::Error SetOptions(const std::string& game, const std::map<std::string, std::string>& options);

// The host and port of an address: "host:port", "[v6]:port" or a bare
// host; the port is kDefaultPort when missing or outside 1..65535.
std::pair<std::string, int> HostPort(std::string_view address);

// The same host (ignoring letter case) and the same port.
bool SameAddress(std::string_view a, std::string_view b);

// Whether the address names a server on the public internet: a global
// unicast IP outside the private and shared ranges, or a host name of two
// or more labels outside the local suffixes.
bool Joinable(std::string_view address);

// The name to show for a server: a well-known server's name, else the
// given name without formatting codes (when it says more than the
// address), else the host, else "Minecraft server" for an IP address.
std::string ServerName(std::string_view address, std::string_view given);

// <home>/Library/Application Support/minecraft.
std::string DefaultGameDir();

}  // namespace mc
