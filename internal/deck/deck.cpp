#include "deck/deck.h"

#include <cstdlib>
#include <string_view>

namespace deck {
namespace {

std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

}  // namespace

bool FromSteam() {
  if (!Env("SteamGameId").empty() || !Env("SteamAppId").empty()) return true;
  return Env("SteamDeck") == "1" && Env("SteamClientLaunch") == "1";
}

}  // namespace deck
