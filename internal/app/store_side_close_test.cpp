// A started hub with the real world side, closed while its store calls are
// held by the fake store: the close must end them and the App must go
// cleanly (run under AddressSanitizer too).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "app/hub_fixture_test.h"
#include "app/store_side.h"
#include "testing/fake_store.h"

namespace app {
namespace {

using StoreSideClose = HubTest;

TEST_F(StoreSideClose, AHubClosedWhileCallsAreHeldEndsCleanly) {
  testkit::FakeStore store;
  ASSERT_TRUE(store.Start().ok());
  store.AddGameToken("game-token", "k-alex");
  hub->Endpoints.WorldStore = store.url();
  hub->Env = std::map<std::string, std::string>{};
  // Only the close can end the held calls before these run out.
  hub->Times.Request = hub->Times.List = std::chrono::minutes(5);
  auto world = std::make_shared<StoreSide>(*hub);
  hub->World = world;
  StoreSide* real = world.get();
  world.reset();  // the App owns it
  {
    std::lock_guard lock(hub->mu);
    hub->set.Account = "Alex";
    hub->set.WorldKeys["Alex"] = "k-alex";
  }
  auto list = store.Block("GET", "/v1/folders");
  auto loop_list = store.Block("GET", "/v1/folders");  // the store loop's first round
  auto signin = store.Block("POST", "/v1/signin/minecraft");
  ASSERT_TRUE(hub->Start().ok());
  hub->go([real](const base::Context& ctx) { real->refreshWorldList(ctx); });
  hub->go([real](const base::Context& ctx) { (void)real->storeSignIn(ctx, "game-token"); });
  ASSERT_TRUE(list->WaitArrived(std::chrono::seconds(10)));
  ASSERT_TRUE(loop_list->WaitArrived(std::chrono::seconds(10)));
  ASSERT_TRUE(signin->WaitArrived(std::chrono::seconds(10)));

  auto began = std::chrono::steady_clock::now();
  hub.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_FALSE(base::Exists(dir.Join("data/store-worlds/Alex.json"))) << "nothing cached";
  list->Let();
  loop_list->Let();
  signin->Let();
}

}  // namespace
}  // namespace app
