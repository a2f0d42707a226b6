#include "app/endpoints.h"

#include <string_view>
#include <utility>

#include "app/face.h"
#include "mc/mc.h"
#include "minipack/services.h"
#include "storage/storage.h"

namespace app {
namespace {

// Each field with its key in a settings file.
template <class Fn>
void EachField(Endpoints& e, Fn fn) {
  std::pair<const char*, std::string*> fields[] = {
      {"modrinth", &e.Modrinth},
      {"fabricMeta", &e.FabricMeta},
      {"neoForgeMaven", &e.NeoForgeMaven},
      {"modBase", &e.ModBase},
      {"microsoftLogin", &e.MicrosoftLogin},
      {"xboxUserAuth", &e.XboxUserAuth},
      {"xsts", &e.XSTS},
      {"gameServices", &e.GameServices},
      {"userAuthSite", &e.UserAuthSite},
      {"userAuthParty", &e.UserAuthParty},
      {"gameParty", &e.GameParty},
      {"clientId", &e.ClientID},
      {"defaultLinkText", &e.DefaultLinkText},
      {"xboxSite", &e.XboxSite},
      {"profiles", &e.Profiles},
      {"textures", &e.Textures},
      {"updateHost", &e.UpdateHost},
      {"worldStore", &e.WorldStore},
      {"publicBroker", &e.PublicBroker},
      {"builtinServer", &e.BuiltinServer},
  };
  for (auto& [key, field] : fields) fn(key, *field);
}

}  // namespace

Endpoints::Endpoints()
    : Modrinth(minipack::kModrinthAPI),
      FabricMeta(minipack::kFabricMeta),
      NeoForgeMaven(minipack::kNeoForgeMaven),
      ModBase(minipack::kModBase),
      MicrosoftLogin("https://login.live.com"),
      XboxUserAuth("https://user.auth.xboxlive.com"),
      XSTS("https://xsts.auth.xboxlive.com"),
      GameServices("https://api.minecraftservices.com"),
      UserAuthSite("user.auth.xboxlive.com"),
      UserAuthParty("http://auth.xboxlive.com"),
      GameParty("rp://api.minecraftservices.com/"),
      ClientID(VELTRIN_CLIENT_ID),
      DefaultLinkText(VELTRIN_LINK_TEXT),
      XboxSite(VELTRIN_XBOX_SITE),
      Profiles(kProfileBase),
      Textures(kTextureBase),
      UpdateHost(VELTRIN_UPDATE_HOST),
      WorldStore(storage::kDefaultServer),
      PublicBroker(VELTRIN_PUBLIC_BROKER),
      BuiltinServer(mc::kMakerServerHost) {}

Endpoints EndpointsFrom(const base::Json& overrides) {
  Endpoints e;
  if (!overrides.is_object()) return e;
  EachField(e, [&](const char* key, std::string& field) {
    if (const base::Json* v = base::Field(overrides, key); v && v->is_string())
      field = v->get<std::string>();
  });
  return e;
}

base::Json ToJson(const Endpoints& e) {
  base::Json out = base::Json::object();
  Endpoints copy = e;
  EachField(copy, [&](const char* key, std::string& field) { out[key] = field; });
  return out;
}

}  // namespace app
