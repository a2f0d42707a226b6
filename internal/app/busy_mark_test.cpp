#include "app/busy_mark.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "app/app.h"

namespace app {
namespace {

// A hub that is never started: the mark only needs its mutex, its snapshot
// and its redraw hook.
class HubBusyMark : public ::testing::Test {
 protected:
  HubBusyMark() {
    hub.Changed = [this] { redraws++; };
  }
  App hub;
  std::atomic<int> redraws = 0;
};

TEST_F(HubBusyMark, SetsAndClearsOnEveryWayOut) {
  // Each kind of mark, left by a plain return and by an exception.
  for (bool thrown : {false, true}) {
    SCOPED_TRACE(thrown ? "thrown" : "returned");
    redraws = 0;
    auto run = [&](auto make, auto check) {
      try {
        auto mark = make();
        EXPECT_TRUE(check()) << "set inside the scope";
        if (thrown) throw std::runtime_error("out");
      } catch (const std::runtime_error&) {
      }
      EXPECT_FALSE(check()) << "cleared after it";
    };
    run([&] { return std::make_unique<BusyMark>(hub, &App::checking); },
        [&] { return hub.Busy(); });
    run([&] { return std::make_unique<BusyMark>(hub, &Snapshot::Restoring); },
        [&] { return hub.Snapshot().Restoring; });
    run([&] { return std::make_unique<BusyMark>(hub, &Snapshot::Saving, "Castle"); },
        [&] { return hub.Busy() && hub.Snapshot().Saving == "Castle"; });
    EXPECT_EQ(redraws, 6) << "one redraw when set, one when cleared";
  }
}

TEST_F(HubBusyMark, ALaterLabelStays) {
  auto first = std::make_unique<BusyMark>(hub, &Snapshot::Copying, "Castle");
  hub.update([](Snapshot& s) { s.Copying = "Farm"; });
  first.reset();
  EXPECT_EQ(hub.Snapshot().Copying, "Farm");
  { BusyMark nested(hub, &Snapshot::Copying, "Farm"); }
  EXPECT_EQ(hub.Snapshot().Copying, "");
}

}  // namespace
}  // namespace app
