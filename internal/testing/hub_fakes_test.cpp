#include "testing/hub_fakes.h"

#include <gtest/gtest.h>

#include "app/app.h"

namespace testkit {
namespace {

TEST(HubFakes, FillInOnlyTheAddressesLeftAtTheirDefaults) {
  HubFakes fakes;
  ASSERT_TRUE(fakes.Start().ok());
  app::App hub;
  hub.Endpoints.WorldStore = "http://127.0.0.1:1/store";  // a test's own store
  hub.Endpoints.Profiles = "http://127.0.0.1:1/faces";
  const app::Endpoints defaults;
  ASSERT_TRUE(fakes.Apply(hub).ok());

  const app::Endpoints& e = hub.Endpoints;
  EXPECT_EQ(e.WorldStore, "http://127.0.0.1:1/store");
  EXPECT_EQ(e.Profiles, "http://127.0.0.1:1/faces");
  EXPECT_EQ(e.Modrinth, fakes.modrinth.api());
  EXPECT_EQ(e.FabricMeta, fakes.modrinth.fabric_meta());
  EXPECT_EQ(e.MicrosoftLogin, fakes.identity.login());
  EXPECT_EQ(e.GameServices, fakes.identity.game());
  EXPECT_EQ(e.Textures, fakes.profiles.url());
  EXPECT_EQ(e.UpdateHost, fakes.maker.url());
  EXPECT_EQ(e.PublicBroker, fakes.maker.url() + "/nowhere");
  // Names that only look like addresses stay what the services expect.
  EXPECT_EQ(e.UserAuthParty, defaults.UserAuthParty);
  EXPECT_EQ(e.GameParty, defaults.GameParty);
  ASSERT_TRUE(hub.DriverImage.has_value());
  EXPECT_FALSE(hub.DriverImage->empty());
}

}  // namespace
}  // namespace testkit
