#include <gtest/gtest.h>

#include <string>

#include "worldstore/ids_internal.h"

namespace worldsync {
namespace {

TEST(WorldIDTest, Rule) {
  const std::string too_long = "world id must be 1-64 characters";
  const std::string bad_char = "world id may only hold letters, digits, - and _";
  struct Case {
    std::string id, want;
  } cases[] = {
      {"own-0a1b_C", ""}, {std::string(64, 'a'), ""}, {std::string(65, 'a'), too_long},
      {"", too_long},     {"a b", bad_char},          {"caf\xc3\xa9", bad_char},
      {"../x", bad_char},
  };
  for (const auto& c : cases) EXPECT_EQ(checkWorldID(c.id).text(), c.want) << c.id;
}

}  // namespace
}  // namespace worldsync
