// The outside services a hub calls, served in-process on 127.0.0.1 for runs
// of the whole program on one machine (hubwatch --fakes, skerrow_fakes):
// Modrinth with the loaders' services and the modpack's releases, the
// maker's update host (no sign-in setting, so the driver signs in),
// Microsoft's sign-in services and the game's profile and texture hosts;
// and the fake driver as the hub's driver image.
//
//   testkit::HubFakes fakes;
//   if (base::Error err = fakes.Start(); !err.ok()) ...
//   if (base::Error err = fakes.Apply(hub); !err.ok()) ...
//
// Apply replaces only addresses still at their defaults, so an address set
// before it (the world store of a test) stays; the maker's services that
// have no fake here answer 404 from "/nowhere" on the maker's fake.
#pragma once

#include "app/app.h"
#include "base/error.h"
#include "testing/fake_identity.h"
#include "testing/fake_maker.h"
#include "testing/fake_modrinth.h"
#include "testing/fake_profiles.h"

namespace testkit {

class HubFakes {
 public:
  base::Error Start();
  base::Error Apply(app::App& hub);

  FakeModrinth modrinth;
  FakeMaker maker;
  FakeIdentity identity;
  FakeProfiles profiles;
};

}  // namespace testkit
