// The names, under the data folder, of what the game set-up keeps there.
#pragma once

#include <string_view>

namespace pack {

inline constexpr std::string_view kPackDir = "pack";                     // the modpack, below
inline constexpr std::string_view kStateFile = "state.json";             // the installed State
inline constexpr std::string_view kBadFile = "bad.json";                 // releases that failed
inline constexpr std::string_view kVersionsDir = "versions";             // <version id>.mrpack
inline constexpr std::string_view kModsDir = "mods";                     // the pack's mods
inline constexpr std::string_view kOurModCacheDir = "ourmod";            // <minecraft>.jar
inline constexpr std::string_view kOurModFile = "quillet-1.0.0.jar";     // in mods
inline constexpr std::string_view kGameAppDir = "game-app";              // the game's app bundle
inline constexpr std::string_view kInstancePacksDir = "instance-packs";  // launcher mod sets

}  // namespace pack
