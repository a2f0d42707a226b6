// The outside services the hub talks to, as one record of settings with
// their defaults. Public services default to their real addresses; the
// maker's own ones to placeholders a build for people replaces (build
// settings, see internal/app/CMakeLists.txt). Tests fill in loopback fakes.
#pragma once

#include <string>

#include "base/json.h"

namespace app {

struct Endpoints {
  Endpoints();

  // Game setup.
  std::string Modrinth;       // the Modrinth API, version 2
  std::string FabricMeta;     // the Fabric meta service
  std::string NeoForgeMaven;  // the NeoForge Maven repository
  std::string ModBase;        // the companion-mod download base, ending in "/mod/"

  // Microsoft sign-in and the game's services.
  std::string MicrosoftLogin;   // the account login service
  std::string XboxUserAuth;     // Xbox Live user authentication
  std::string XSTS;             // Xbox Live security tokens
  std::string GameServices;     // the game's own services
  std::string UserAuthSite;     // "SiteName" of the user-authentication request
  std::string UserAuthParty;    // "RelyingParty" of the user token
  std::string GameParty;        // "RelyingParty" of the XSTS token
  std::string ClientID;         // the default sign-in client id
  std::string DefaultLinkText;  // the device-login page as the sign-in page prints it
  std::string XboxSite;         // where a player makes an Xbox profile
  std::string Profiles;         // the game's public profile service (player faces)
  std::string Textures;         // the game's texture host, the only place skins come from

  // The maker's services.
  std::string UpdateHost;     // the sign-in setting is UpdateHost + "/update/signin.json"
  std::string WorldStore;     // the world store's base address
  std::string PublicBroker;   // the relay mod's public broker
  std::string BuiltinServer;  // the server row the list always offers

  // The sign-in setting's address.
  std::string SignInSetting() const { return UpdateHost + "/update/signin.json"; }
};

// The defaults with each field the object names (by its camel-case name,
// "modrinth", "worldStore", ...) replaced; other keys are ignored.
Endpoints EndpointsFrom(const base::Json& overrides);
base::Json ToJson(const Endpoints& e);

}  // namespace app
