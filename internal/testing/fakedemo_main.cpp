// fakedemo DIR: lays out a household to try the program on (scripts/fakes):
//
//   DIR/accounts.json    the world store's accounts: you (Alex) and four others
//   DIR/seed.json        the store's worlds with their versions (DIR/versions/),
//                        friends, a friend request, groups and who is playing
//   DIR/game/saves/      your own worlds, in the game folder
//   DIR/home/            a home folder with another launcher's world
//   DIR/data/            the data folder; the fake driver signs in as Alex
//
// and prints the environment that points the program at them, one
// NAME=VALUE a line (the store's and services' addresses are not known
// here). DIR must not exist yet, or be empty.
#include <cstdio>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "testing/world_tree.h"

namespace {

using base::Json;

constexpr const char* kToken = "demo-alex";

struct Person {
  const char* name;
  int64_t id;
  const char* uuid;
};
constexpr Person kPeople[] = {
    {"Alex", 11, "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9"},
    {"Sam", 12, "1b2c3d4e-5f60-4182-93a4-b5c6d7e8f90a"},
    {"Robin", 13, "2c3d4e5f-6071-4293-a4b5-c6d7e8f90a1b"},
    {"Jo", 14, "3d4e5f60-7182-43a4-b5c6-d7e8f90a1b2c"},
    {"Kit", 15, "4e5f6071-8293-44b5-c6d7-e8f90a1b2c3d"},
};

// A small world: enough files to back up and fetch in a moment.
base::Error World(const std::string& root, const std::string& name, uint64_t seed) {
  testkit::WorldTreeOptions o;
  o.regions = 2;
  o.region_blocks = 8;
  o.small_files = 4;
  o.oddities = false;
  o.seed = seed;
  o.name = name;
  auto made = testkit::WorldTree::Make(root, o);
  return made ? base::Error() : made.error();
}

base::Error Lay(const std::string& dir) {
  RETURN_IF_ERROR(base::MakeDirs(base::JoinPath(dir, "data/minecraft")));
  Json accounts = Json::array();
  for (const Person& p : kPeople) {
    // "demo-" and the name in lower case: Alex's is kToken.
    accounts.push_back(
        {{"token", "demo-" + base::ToLowerASCII(p.name)}, {"name", p.name}, {"id", p.id}});
  }
  RETURN_IF_ERROR(base::WriteFileAtomic(base::JoinPath(dir, "accounts.json"),
                                        base::DumpJson(accounts, base::JsonStyle::kIndented)));

  // Stored worlds, each version a folder of its own.
  struct Stored {
    const char* id;
    const char* name;
    const char* owner;
    int versions;
    std::vector<std::string> people;
  };
  const Stored stored[] = {
      {"own-0d3e0a1b2c3d4e5f60718293", "Castle", "Alex", 3, {"Sam", "Robin"}},
      {"own-1e4f1b2c3d4e5f6071829304", "Sam's island", "Sam", 1, {"Alex"}},
      {"own-2f502c3d4e5f607182930415", "Robin's farm", "Robin", 2, {"Alex", "Jo"}},
  };
  Json worlds = Json::array();
  uint64_t seed = 1;
  for (const Stored& s : stored) {
    Json versions = Json::array();
    for (int v = 1; v <= s.versions; ++v) {
      const std::string folder = std::string(s.id) + "-" + std::to_string(v);
      RETURN_IF_ERROR(World(base::JoinPath(dir, "versions/" + folder), s.name, seed++));
      versions.push_back("versions/" + folder);
    }
    worlds.push_back({{"id", s.id},
                      {"name", s.name},
                      {"owner", s.owner},
                      {"versions", versions},
                      {"people", s.people}});
  }
  const Json store = {
      {"worlds", worlds},
      {"friends", Json::array({{"Alex", "Sam"}, {"Alex", "Robin"}, {"Alex", "Jo"}})},
      {"asks", Json::array({{"Kit", "Alex"}})},
      {"groups", Json::array({{{"owner", "Alex"}, {"name", "Family"}, {"people", {"Sam", "Robin"}}},
                              {{"owner", "Alex"}, {"name", "Cousins"}, {"people", {"Jo"}}}})},
      {"presence", Json::array({{{"name", "Sam"}, {"state", "playing"}, {"world", stored[1].id}},
                                {{"name", "Robin"}, {"state", "online"}}})},
  };
  RETURN_IF_ERROR(base::WriteFileAtomic(base::JoinPath(dir, "seed.json"),
                                        base::DumpJson(store, base::JsonStyle::kIndented)));

  // Worlds on this computer: two in the game folder, one of another launcher.
  RETURN_IF_ERROR(World(base::JoinPath(dir, "game/saves/Meadow"), "Meadow", seed++));
  RETURN_IF_ERROR(World(base::JoinPath(dir, "game/saves/Quarry"), "Quarry", seed++));
  RETURN_IF_ERROR(
      World(base::JoinPath(dir,
                           "home/Library/Application Support/ModrinthApp/profiles/Cosy pack/saves/"
                           "Cosy hills"),
            "Cosy hills", seed++));

  // The fake driver signs in as Alex.
  const Person& me = kPeople[0];
  const Json driver = {{"account", {{"name", me.name}, {"uuid", me.uuid}}}};
  return base::WriteFileAtomic(base::JoinPath(dir, "data/minecraft/fakedriver.json"),
                               base::DumpJson(driver, base::JsonStyle::kIndented));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !*argv[1]) {
    std::fprintf(stderr, "usage: fakedemo DIR\n");
    return 2;
  }
  const std::string dir = base::CleanPath(argv[1]);
  if (auto entries = base::ReadDir(dir); entries && !entries->empty()) {
    std::fprintf(stderr, "fakedemo: %s is not empty\n", dir.c_str());
    return 1;
  }
  if (base::Error err = Lay(dir); !err.ok()) {
    std::fprintf(stderr, "fakedemo: %s\n", err.text().c_str());
    return 1;
  }
  std::printf("SKERROW_DATA=%s/data\n", dir.c_str());
  std::printf("SKERROW_GAME_DIR=%s/game\n", dir.c_str());
  std::printf("VELTRIN_FIND_HOME=%s/home\n", dir.c_str());
  std::printf("SKERROW_WORLDS_TOKEN=%s\n", kToken);
  return 0;
}
