#include "testing/hub_fakes.h"

#include <string>

#include "base/file.h"
#include "testing/fake_pack_releases.h"

namespace testkit {

base::Error HubFakes::Start() {
  RETURN_IF_ERROR(base::Wrap(modrinth.Start(), "fake Modrinth"));
  AddPackReleases(modrinth);
  RETURN_IF_ERROR(base::Wrap(maker.Start(), "fake update service"));
  RETURN_IF_ERROR(base::Wrap(identity.Start(), "fake sign-in"));
  RETURN_IF_ERROR(base::Wrap(profiles.Start(), "fake profiles"));
  return {};
}

base::Error HubFakes::Apply(app::App& hub) {
  const app::Endpoints defaults;
  app::Endpoints& e = hub.Endpoints;
  auto point = [](std::string& field, const std::string& was, std::string to) {
    if (field == was) field = std::move(to);
  };
  point(e.Modrinth, defaults.Modrinth, modrinth.api());
  point(e.FabricMeta, defaults.FabricMeta, modrinth.fabric_meta());
  point(e.NeoForgeMaven, defaults.NeoForgeMaven, modrinth.neoforge_maven());
  point(e.ModBase, defaults.ModBase, modrinth.mod_base());
  point(e.MicrosoftLogin, defaults.MicrosoftLogin, identity.login());
  point(e.XboxUserAuth, defaults.XboxUserAuth, identity.user_auth());
  point(e.XSTS, defaults.XSTS, identity.xsts());
  point(e.GameServices, defaults.GameServices, identity.game());
  point(e.Profiles, defaults.Profiles, profiles.url());
  point(e.Textures, defaults.Textures, profiles.url());
  point(e.UpdateHost, defaults.UpdateHost, maker.url());
  const std::string nowhere = maker.url() + "/nowhere";
  point(e.WorldStore, defaults.WorldStore, nowhere);
  point(e.PublicBroker, defaults.PublicBroker, nowhere);

  auto driver = base::ReadFile(FAKEDRIVER_PROGRAM, 256 << 20);
  if (!driver) return base::Wrap(driver.error(), "fake driver");
  hub.DriverImage = std::move(*driver);
  return {};
}

}  // namespace testkit
