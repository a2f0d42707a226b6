#include "report/device.h"

#include <gtest/gtest.h>

#include "base/platform.h"

namespace report {
namespace {

TEST(Device, FactsAndRounding) {
  EXPECT_EQ(GB(17179869184), 16);
  EXPECT_EQ(GB(8000000000), 7.4);
  EXPECT_EQ(GB(1), 0);
  EXPECT_EQ(GB(UINT64_MAX), 17179869183.9);

  Fields all = DeviceFields({.cpus = 8,
                             .model = "ThinkPad",
                             .os_version = "Debian GNU/Linux 12 (bookworm)",
                             .memory_bytes = 17179869184,
                             .disk_free_bytes = 8000000000});
  EXPECT_EQ(all, (Fields{{"arch", base::kArch},
                         {"cpus", 8},
                         {"model", "ThinkPad"},
                         {"osVersion", "Debian GNU/Linux 12 (bookworm)"},
                         {"memoryGB", 16.0},
                         {"diskFreeGB", 7.4}}));
  // Unknown facts are left out; arch and cpus are always there.
  EXPECT_EQ(DeviceFields(Machine{
                .cpus = 2, .model = "", .os_version = "", .memory_bytes = 0, .disk_free_bytes = 0}),
            (Fields{{"arch", base::kArch}, {"cpus", 2}}));

  Fields here = Device("/");
  EXPECT_GT(here["cpus"].get<int>(), 0);
  EXPECT_GT(here["memoryGB"].get<double>(), 0);
  EXPECT_TRUE(here.contains("osVersion"));
  EXPECT_FALSE(here.contains("diskFreeGB") && here["diskFreeGB"].get<double>() < 0);
  EXPECT_FALSE(Device("/no/such/folder").contains("diskFreeGB"));
}

}  // namespace
}  // namespace report
