#include "app/records.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(MomentKey, NamesEachKind) {
  Moment now, live, version, copy;
  now.Now = true, now.Version = 4;
  live.Live = true, live.Version = 4;
  version.Version = 7;
  copy.Taken = 1766743200000;
  EXPECT_EQ(Key(now), "now");
  EXPECT_EQ(Key(live), "live");
  EXPECT_EQ(Key(version), "7.0");
  EXPECT_EQ(Key(copy), "0.1766743200000");
}

}  // namespace
}  // namespace app
