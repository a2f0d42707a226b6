// The outside services a game install talks to, as settings with their
// defaults; callers and tests set their own addresses where they differ.
#pragma once

#include <string_view>

namespace minipack {

// The Modrinth API, version 2.
inline constexpr std::string_view kModrinthAPI = "https://api.modrinth.com/v2";
// The Fabric meta service (".../v2/versions/loader/<minecraft>").
inline constexpr std::string_view kFabricMeta = "https://meta.fabricmc.net";
// The NeoForge Maven repository (".../releases/net/neoforged/neoforge/...").
inline constexpr std::string_view kNeoForgeMaven = "https://maven.neoforged.net";
// The maker's companion-mod download base, ending in "/mod/". A placeholder
// until the service has its address.
inline constexpr std::string_view kModBase = "https://veltrin.invalid/mod/";

// The User-Agent of every request the program makes to these services.
inline constexpr std::string_view kUserAgent = "skerrow/0.1";

}  // namespace minipack
