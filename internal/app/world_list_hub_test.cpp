// Bringing a copy back on a started hub: the work runs as a hub task.
#include <gtest/gtest.h>

#include "agent/processes.h"
#include "app/hub_fixture_test.h"
#include "app/store_side.h"
#include "copies/copies.h"
#include "copies/store_lock.h"
#include "finder/finder.h"
#include "testing/fake_home.h"

namespace app {
namespace {

class BringBackHubTest : public HubTest {};

TEST_F(BringBackHubTest, RestoringShowsWhileACopyComesBack) {
  auto worlds = std::make_shared<StoreSide>(*hub);
  hub->World = worlds;
  ASSERT_TRUE(hub->Start().ok());

  testkit::FakeHome home(dir.path());
  const std::string path = home.JavaWorld("w/saves", "Isle", "Isle");
  const std::string id = finder::World{.Path = path}.ID();
  copies::Info info;
  info.Name = "Isle";
  info.Path = path;
  info.Edition = "java";
  info.Launcher = "Minecraft";
  auto taken =
      copies::Store(agent::CopiesDir(hub->Data)).Take(base::Context::Background(), id, info, false);
  ASSERT_TRUE(taken.has_value());

  {
    // The store's lock held: the restore waits, Restoring shows.
    auto held = copies::LockStore(base::Context::Background(), agent::CopiesDir(hub->Data));
    ASSERT_TRUE(held.has_value());
    worlds->BringBack(id, base::Time(std::chrono::milliseconds(taken->copy.Taken)));
    EXPECT_TRUE(hub->Snapshot().Restoring);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(hub->Snapshot().Restoring);
    EXPECT_EQ(hub->Snapshot().Notice, "");
  }
  EXPECT_TRUE(Eventually([&] { return hub->Snapshot().Notice.ends_with(", next to Isle."); }))
      << hub->Snapshot().Notice;
  EXPECT_TRUE(Eventually([&] { return !hub->Snapshot().Restoring; }));
}

// Closing while a restore waits for the store: the task ends with the hub.
TEST_F(BringBackHubTest, CloseWhileACopyWaits) {
  auto worlds = std::make_shared<StoreSide>(*hub);
  hub->World = worlds;
  ASSERT_TRUE(hub->Start().ok());
  testkit::FakeHome home(dir.path());
  const std::string path = home.JavaWorld("w/saves", "Isle", "Isle");
  const std::string id = finder::World{.Path = path}.ID();
  copies::Info info;
  info.Name = "Isle";
  info.Path = path;
  info.Edition = "java";
  auto taken =
      copies::Store(agent::CopiesDir(hub->Data)).Take(base::Context::Background(), id, info, false);
  ASSERT_TRUE(taken.has_value());
  auto held = copies::LockStore(base::Context::Background(), agent::CopiesDir(hub->Data));
  ASSERT_TRUE(held.has_value());
  worlds->BringBack(id, base::Time(std::chrono::milliseconds(taken->copy.Taken)));
  const auto start = std::chrono::steady_clock::now();
  hub->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(hub->Snapshot().Restoring);
  EXPECT_FALSE(base::Exists(dir.Join("w/saves/Isle 2")));
}

}  // namespace
}  // namespace app
