// Where the program was started from, as the environment tells.
#pragma once

namespace deck {

// Whether Steam started the program: SteamGameId or SteamAppId is set, or
// SteamDeck and SteamClientLaunch are both "1".
bool FromSteam();

}  // namespace deck
