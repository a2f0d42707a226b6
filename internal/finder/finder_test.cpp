#include "finder/finder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "testing/fake_home.h"
#include "testing/temp_dir.h"

namespace finder {
namespace {

using testkit::FakeHome;
using testkit::FakeWorld;

std::vector<FakeWorld> Found(const Places& places) {
  std::vector<FakeWorld> out;
  for (const World& w : Find(places))
    out.push_back(FakeWorld{w.Path, w.Name, w.Edition, w.Launcher, w.Instance});
  return out;
}

// Unsets an environment variable for the test, putting it back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(FindTest, EveryLauncher) {
  ScopedEnv theseus("THESEUS_CONFIG_DIR", nullptr);
  testkit::TempDir dir;
  FakeHome home(dir.path());
  std::vector<FakeWorld> want = home.AddEveryLauncher();
  std::vector<FakeWorld> got = Found(Places{.OS = "darwin", .Home = home.home()});
  EXPECT_EQ(got, want);
  EXPECT_TRUE(Found(Places{.OS = "linux", .Home = home.home()}).empty());
}

// One small tree per case, built under a fresh home; the worlds the search
// must report, with paths relative to the home.
struct Case {
  const char* what;
  std::function<void(const FakeHome&)> build;
  std::vector<FakeWorld> want;
  std::vector<std::string> extra = {};
};

const std::string kMc = "Library/Application Support/minecraft";
const std::string kPrism = "Library/Application Support/PrismLauncher";
const std::string kEdu = "Library/Application Support/minecraftpe/games/com.mojang";

FakeWorld J(std::string path, std::string name, std::string launcher = "Minecraft",
            std::string instance = "") {
  return FakeWorld{std::move(path), std::move(name), "java", std::move(launcher),
                   std::move(instance)};
}

TEST(FindTest, Rules) {
  const Case cases[] = {
      {"saves in any letter case",
       [](const FakeHome& h) {
         h.JavaWorld(kMc + "/Saves", "a", "A");
         h.JavaWorld(kMc + "/sub/SAVES", "b", "B");
       },
       {J(kMc + "/Saves/a", "A"), J(kMc + "/sub/SAVES/b", "B", "Minecraft", "sub")}},
      {"minecraftWorlds only in its exact case",
       [](const FakeHome& h) {
         h.BedrockWorld(kEdu + "/MinecraftWorlds", "x", "X");
         h.BedrockWorld(kEdu + "/deep/minecraftWorlds", "y", " ");
       },
       {FakeWorld{kEdu + "/deep/minecraftWorlds/y", "y", "education", "Minecraft Education", ""}}},
      {"a Java root looks only for saves, the education root only for minecraftWorlds",
       [](const FakeHome& h) {
         h.BedrockWorld(kMc + "/minecraftWorlds", "b", "B");
         h.JavaWorld(kEdu + "/saves", "j", "J");
         h.BedrockWorld(kEdu + "/saves/minecraftWorlds", "e", "E");
       },
       {FakeWorld{kEdu + "/saves/minecraftWorlds/e", "E", "education", "Minecraft Education", ""}}},
      {"links are not followed inside a root",
       [](const FakeHome& h) {
         std::string real = h.JavaWorld("elsewhere/saves", "real", "Real");
         h.Link(kMc + "/saves/linked", real);
         h.Link(kMc + "/inst/saves", h.Join("elsewhere/saves"));
         h.Link(kMc + "/deeper", h.Join("elsewhere"));
         // A level.dat that is a link to a regular file counts.
         h.MakeDir(kMc + "/saves/viaLink/region");
         h.Link(kMc + "/saves/viaLink/level.dat", real + "/level.dat");
       },
       {J(kMc + "/saves/viaLink", "Real")}},
      {"what a killed restore or fetch left in a saves folder is no world",
       [](const FakeHome& h) {
         h.JavaWorld(kMc + "/saves", "Island", "Island");
         h.JavaWorld(kMc + "/saves", ".veltrin-part-1l2k3j4h5g", "Island");
         h.JavaWorld(kMc + "/saves", ".gravelin-part-aside", "Island");
         h.BedrockWorld(kEdu + "/minecraftWorlds", ".veltrin-part-9z8y", "Lesson");
       },
       {J(kMc + "/saves/Island", "Island")}},
      {"a root that is a link is followed",
       [](const FakeHome& h) {
         h.JavaWorld("Data/mc/saves", "w", "W");
         h.Link(kMc, h.Join("Data/mc"));
       },
       {J(kMc + "/saves/w", "W")}},
      {"world folders need level.dat and a dimension folder",
       [](const FakeHome& h) {
         h.Put(kMc + "/saves/bare/level.dat", testkit::LevelDat("Bare"));
         h.Put(kMc + "/saves/dim1/level.dat", testkit::LevelDat("Dim1"));
         h.MakeDir(kMc + "/saves/dim1/DIM1");
         h.Put(kMc + "/saves/dims/level.dat", testkit::LevelDat("Dims"));
         h.MakeDir(kMc + "/saves/dims/dimensions");
         h.MakeDir(kMc + "/saves/dirlevel/level.dat");
         h.MakeDir(kMc + "/saves/dirlevel/region");
         h.Put(kMc + "/saves/file", "x");
       },
       {J(kMc + "/saves/dim1", "Dim1"), J(kMc + "/saves/dims", "Dims")}},
      {"level name falls back to the folder",
       [](const FakeHome& h) {
         h.JavaWorld(kMc + "/saves", "blank", " \t ");
         h.JavaWorld(kMc + "/saves", "padded", "  My World \n");
         h.JavaWorld(kMc + "/saves", "broken", "x");
         h.Put(kMc + "/saves/broken/level.dat", "not nbt");
         h.JavaWorld(kMc + "/saves", "plain", "x");
         h.Put(kMc + "/saves/plain/level.dat", testkit::LevelDat("Plain NBT", 0, false));
       },
       {J(kMc + "/saves/blank", "blank"), J(kMc + "/saves/broken", "broken"),
        J(kMc + "/saves/padded", "My World"), J(kMc + "/saves/plain", "Plain NBT")}},
      {"depth: six folders deep is read, seven is not",
       [](const FakeHome& h) {
         h.JavaWorld(kMc + "/1/2/3/4/5/6/saves", "deep", "Deep");
         h.JavaWorld(kMc + "/1/2/3/4/5/6/7/saves", "deeper", "Deeper");
       },
       {J(kMc + "/1/2/3/4/5/6/saves/deep", "Deep", "Minecraft", "6")}},
      {"skipped folders at any depth",
       [](const FakeHome& h) {
         h.JavaWorld(kMc + "/mods/saves", "m", "M");
         h.JavaWorld(kMc + "/a/Backups/saves", "b", "B");
         h.JavaWorld(kMc + "/a/b/Config/saves", "c", "C");
         h.JavaWorld(kMc + "/a/modsx/saves", "d", "D");
       },
       {J(kMc + "/a/modsx/saves/d", "D", "Minecraft", "modsx")}},
      {"instance names",
       [](const FakeHome& h) {
         // A game folder directly in the root belongs to no instance.
         h.JavaWorld(kPrism + "/.minecraft/saves", "root", "Root");
         h.MmcInstance(kPrism + "/instances/X", "  Named  ");
         h.JavaWorld(kPrism + "/instances/X/.minecraft/saves", "w", "W");
         h.MmcInstance(kPrism + "/instances/Y", "");
         h.Put(kPrism + "/instances/Y/instance.cfg", "name =\n");
         h.JavaWorld(kPrism + "/instances/Y/minecraft/saves", "w", "W");
         h.JavaWorld(kPrism + "/instances/Z/saves", "w", "W");
         h.Put(kPrism + "/instances/Z/instance.json", R"({"Name": "From JSON"})");
       },
       {J(kPrism + "/.minecraft/saves/root", "Root", "Prism"),
        J(kPrism + "/instances/X/.minecraft/saves/w", "W", "Prism", "Named"),
        J(kPrism + "/instances/Y/minecraft/saves/w", "W", "Prism", "Y"),
        J(kPrism + "/instances/Z/saves/w", "W", "Prism", "From JSON")}},
      {"custom roots: absolute InstanceDir, a .cfg keeps backslashes, Technic portable",
       [](const FakeHome& h) {
         h.Put(kPrism + "/prismlauncher.cfg", "InstanceDir=" + h.Join("P") + "\n");
         h.Put(kPrism + "/multimc.cfg", "InstanceDir=" + h.Join("M\\:x") + "\n");
         h.JavaWorld("P/i/.minecraft/saves", "w", "W");
         h.JavaWorld("M\\:x/i/.minecraft/saves", "w", "W");
         h.JavaWorld("M:x/i/.minecraft/saves", "w", "W");
         h.Put("Library/Application Support/technic/settings.json", R"({"directory": "portable"})");
       },
       {J("M\\:x/i/.minecraft/saves/w", "W", "Prism", "i"),
        J("P/i/.minecraft/saves/w", "W", "Prism", "i")}},
      {"a settings line over 64 KiB ends the reading of its file",
       [](const FakeHome& h) {
         h.Put(kPrism + "/prismlauncher.cfg",
               std::string(70000, '#') + "\nInstanceDir=" + h.Join("P") + "\n");
         h.Put(kPrism + "/polymc.cfg", "# short\r\nInstanceDir=" + h.Join("Q") + "\r\n");
         h.JavaWorld("P/i/.minecraft/saves", "w", "W");
         h.JavaWorld("Q/i/.minecraft/saves", "w", "W");
       },
       {J("Q/i/.minecraft/saves/w", "W", "Prism", "i")}},
      {"a profile naming the launcher's own folder lists its worlds once",
       [](const FakeHome& h) {
         h.JavaWorld(kMc + "/saves", "w", "W");
         h.Put(kMc + "/launcher_profiles.json", R"({"profiles": {"a": {"gameDir": ")" +
                                                    h.Join(kMc) +
                                                    R"(/"}, "b": {"gameDir": "relative"}}})");
         h.Put("Library/Application Support/.tlauncher/tlauncher-2.0.properties",
               "minecraft.gamedir=" + h.Join(kMc) + "\n");
       },
       {J(kMc + "/saves/w", "W")}},
      {"extra roots follow the fixed ones",
       [](const FakeHome& h) {
         h.JavaWorld("Game/saves", "w", "W");
         h.JavaWorld(kMc + "/saves", "v", "V");
       },
       {J("Game/saves/w", "W", "Veltrin"), J(kMc + "/saves/v", "V")},
       {"Game/", kMc}},
  };
  ScopedEnv theseus("THESEUS_CONFIG_DIR", nullptr);
  for (const Case& c : cases) {
    testkit::TempDir dir;
    FakeHome home(dir.path());
    c.build(home);
    std::vector<FakeWorld> want = c.want;
    for (FakeWorld& w : want) w.Path = home.Join(w.Path);
    Places places{.OS = "darwin", .Home = home.home()};
    for (const std::string& e : c.extra) places.Extra.push_back(home.Join(e));
    EXPECT_EQ(Found(places), want) << c.what;
  }
}

TEST(FindTest, TheseusConfigDir) {
  testkit::TempDir dir;
  FakeHome home(dir.path());
  home.JavaWorld("theseus/profiles/p/saves", "w", "W");
  Places places{.OS = "darwin", .Home = home.home()};
  {
    ScopedEnv env("THESEUS_CONFIG_DIR", ("  " + home.Join("theseus") + " ").c_str());
    EXPECT_EQ(
        Found(places),
        (std::vector<FakeWorld>{J(home.Join("theseus/profiles/p/saves/w"), "W", "Modrinth", "p")}));
  }
  ScopedEnv env("THESEUS_CONFIG_DIR", "theseus");
  EXPECT_TRUE(Found(places).empty());
}

TEST(WorldTest, ID) {
  World w{.Path = "/Users/kim/Library/Application Support/minecraft/saves/New World"};
  EXPECT_EQ(w.ID(), "5ed3f9d67cbb900dac280eb1");
  for (const char* same :
       {"/Users/kim/Library/Application Support/minecraft/saves/New World/",
        "/Users//kim/./Library/Application Support/minecraft/x/../saves/New World"}) {
    EXPECT_EQ(World{.Path = same}.ID(), w.ID()) << same;
  }
  EXPECT_NE(World{.Path = "/users/kim/Library/Application Support/minecraft/saves/New World"}.ID(),
            w.ID());
}

TEST(WorldTest, Kinds) {
  testkit::TempDir dir;
  FakeHome home(dir.path());
  std::string java = home.JavaWorld("saves", "j", "J");
  std::string bedrock = home.BedrockWorld("homes", "b", "B");
  EXPECT_TRUE(IsJavaWorld(java));
  EXPECT_FALSE(IsBedrockWorld(java));
  EXPECT_TRUE(IsBedrockWorld(bedrock));
  EXPECT_FALSE(IsJavaWorld(bedrock));
  EXPECT_FALSE(IsJavaWorld(home.Join("missing")));
  home.AddEveryLauncher();
  EXPECT_TRUE(BedrockHomes(Places{.OS = "darwin", .Home = home.home()}).empty());
}

}  // namespace
}  // namespace finder
