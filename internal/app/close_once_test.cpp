// Close from two tasks at once (the update keeper's switch-over and the
// window task): it runs once, and the second call returns only once the
// first is done.
#include <thread>

#include "app/hub_fixture_test.h"

namespace app {
namespace {

TEST_F(HubTest, ASecondCloseWaitsForTheFirst) {
  ASSERT_TRUE(hub->Start().ok());
  side->Delay("finishChanges", 300ms);
  std::thread first([&] { hub->Close(); });
  ASSERT_TRUE(side->WaitFor("finishChanges"));
  hub->Close();
  // Back from the second call: the first has gone past the changes and the
  // presence.
  EXPECT_EQ(side->Count("sayOff"), 1);
  first.join();
  hub->Close();  // and once more, after both: nothing more happens
  EXPECT_EQ(side->Count("finishChanges"), 1);
  EXPECT_EQ(side->Count("sayOff"), 1);
}

}  // namespace
}  // namespace app
