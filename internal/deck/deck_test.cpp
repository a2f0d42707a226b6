#include "deck/deck.h"

#include <gtest/gtest.h>

#include "testing/scoped_env.h"

namespace deck {
namespace {

TEST(FromSteam, TheVariablesSteamSets) {
  struct Case {
    const char *game, *app, *deck, *launch;
    bool steam;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, false}, {"", "", "", "", false},
      {"12345", nullptr, nullptr, nullptr, true},  {nullptr, "480", nullptr, nullptr, true},
      {nullptr, nullptr, "1", "1", true},          {nullptr, nullptr, "1", nullptr, false},
      {nullptr, nullptr, "1", "", false},          {nullptr, nullptr, nullptr, "1", false},
      {nullptr, nullptr, "1", "true", false},      {nullptr, nullptr, " 1", "1", false},
  };
  for (const Case& c : cases) {
    testkit::ScopedEnv env;
    env.Set("SteamGameId", c.game);
    env.Set("SteamAppId", c.app);
    env.Set("SteamDeck", c.deck);
    env.Set("SteamClientLaunch", c.launch);
    EXPECT_EQ(FromSteam(), c.steam)
        << (c.game ? c.game : "-") << " " << (c.app ? c.app : "-") << " " << (c.deck ? c.deck : "-")
        << " " << (c.launch ? c.launch : "-");
  }
}

}  // namespace
}  // namespace deck
