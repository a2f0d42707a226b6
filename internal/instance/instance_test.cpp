#include "instance/instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/fake_home.h"
#include "testing/temp_dir.h"

namespace instance {
namespace {

class InstanceTest : public ::testing::Test {
 protected:
  InstanceTest() : home_(dir_.path()) {}
  testkit::TempDir dir_;
  testkit::FakeHome home_;
};

TEST_F(InstanceTest, OfAWorld) {
  std::string game =
      home_.MmcInstance("inst/Pack", "My Pack", "1.21.1", "net.neoforged", "21.1.77");
  std::string world = home_.JavaWorld(game + "/saves", "w", "W");
  auto in = Of(world + "/");
  ASSERT_TRUE(in) << in.error().text();
  EXPECT_EQ(in->Dir, home_.Join("inst/Pack"));
  EXPECT_EQ(in->GameDir, game);
  EXPECT_EQ(in->Name, "My Pack");
  EXPECT_EQ(in->Minecraft, "1.21.1");
  EXPECT_EQ(in->Loader, "neoforge");
  EXPECT_EQ(in->LoaderVer, "21.1.77");

  std::string other_case = home_.JavaWorld(game + "/Saves", "w", "W");
  EXPECT_TRUE(Of(other_case).error().Is(ErrNotInstance));
  EXPECT_TRUE(Of(home_.Join("inst/saves/w")).error().Is(ErrNotInstance));  // no mmc-pack.json
  EXPECT_EQ(Of(home_.Join("w")).error().text(), "not in a launcher instance");
}

TEST_F(InstanceTest, ReadRules) {
  struct Case {
    const char* what;
    std::string pack;               // mmc-pack.json, or none when empty
    std::string cfg;                // instance.cfg
    std::vector<std::string> dirs;  // folders made in the instance
    std::string want_error;
    Instance want = {};
  } cases[] = {
      {"later loader wins",
       R"({"Components": [{"UID": "net.minecraft", "version": "1.20.1"},
           {"uid": "net.fabricmc.fabric-loader", "version": "0.15.0"},
           {"uid": "org.quiltmc.quilt-loader", "version": "0.26.0"},
           {"uid": "net.fabricmc.intermediary", "version": "1.20.1"}]})",
       "name=  Quilted  \n",
       {".minecraft"},
       "",
       {.GameDir = ".minecraft",
        .Name = "Quilted",
        .Minecraft = "1.20.1",
        .Loader = "quilt",
        .LoaderVer = "0.26.0"}},
      {"minecraft preferred over .minecraft; no loader",
       R"({"components": [{"uid": "net.minecraft", "version": "1.21.4"}]})",
       "",
       {"minecraft", ".minecraft"},
       "",
       {.GameDir = "minecraft", .Name = "X", .Minecraft = "1.21.4"}},
      {"a space before = is another key",
       R"({"components": [{"uid": "net.minecraft", "version": "1"}]})",
       "\r\n  name = Spaced\nother=1\r\n",
       {".minecraft"},
       "",
       {.GameDir = ".minecraft", .Name = "X", .Minecraft = "1"}},
      {"name= alone gives the folder's name",
       R"({"components": [{"uid": "net.minecraft", "version": "1"}]})",
       "name=\nname=Second\n",
       {".minecraft"},
       "",
       {.GameDir = ".minecraft", .Name = "X", .Minecraft = "1"}},
      {"no game component",
       R"({"components": [{"uid": "net.fabricmc.fabric-loader", "version": "1"}]})",
       "",
       {".minecraft"},
       "the instance doesn't say which Minecraft it runs"},
      {"no game folder",
       R"({"components": [{"uid": "net.minecraft", "version": "1"}]})",
       "",
       {},
       "the instance has no game folder"},
      {"no mmc-pack.json", "", "name=A\n", {".minecraft"}, "not in a launcher instance"},
      {"components of the wrong kind",
       R"({"components": {"uid": "net.minecraft"}})",
       "",
       {".minecraft"},
       "mmc-pack.json: components is not a list"},
      {"uid of the wrong kind",
       R"({"components": [{"uid": 5}]})",
       "",
       {".minecraft"},
       "mmc-pack.json: component uid is not a text"},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    testkit::FakeHome home(dir.path());
    if (!c.pack.empty()) home.Put("X/mmc-pack.json", c.pack);
    if (!c.cfg.empty()) home.Put("X/instance.cfg", c.cfg);
    for (const std::string& d : c.dirs) home.MakeDir("X/" + d);
    auto in = Read(home.Join("X"));
    if (!c.want_error.empty()) {
      EXPECT_EQ(in ? "" : in.error().text(), c.want_error) << c.what;
      continue;
    }
    ASSERT_TRUE(in) << c.what << ": " << in.error().text();
    EXPECT_EQ(in->Dir, home.Join("X")) << c.what;
    EXPECT_EQ(in->GameDir, home.Join("X/" + c.want.GameDir)) << c.what;
    EXPECT_EQ(in->Name, c.want.Name) << c.what;
    EXPECT_EQ(in->Minecraft, c.want.Minecraft) << c.what;
    EXPECT_EQ(in->Loader, c.want.Loader) << c.what;
    EXPECT_EQ(in->LoaderVer, c.want.LoaderVer) << c.what;
  }

  // Invalid JSON gives the JSON reader's error.
  home_.Put("bad/mmc-pack.json", "{");
  home_.MakeDir("bad/.minecraft");
  auto bad = Read(home_.Join("bad"));
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().Is(ErrNotInstance));

  // A plain file named minecraft is passed over for the .minecraft folder.
  home_.Put("f/mmc-pack.json", R"({"components": [{"uid": "net.minecraft", "version": "1"}]})");
  home_.Put("f/minecraft", "");
  home_.MakeDir("f/.minecraft");
  EXPECT_EQ(Read(home_.Join("f"))->GameDir, home_.Join("f/.minecraft"));
}

TEST_F(InstanceTest, Mods) {
  std::string game = home_.MmcInstance("i", "I");
  home_.Put(game + "/mods/b.jar", "12345");
  home_.Put(game + "/mods/A.JAR", "1");
  home_.Put(game + "/mods/c.jar.disabled", "1");
  home_.Put(game + "/mods/.hidden.jar", "1");
  home_.MakeDir(game + "/mods/folder.jar");
  home_.Put(game + "/mods/readme.txt", "1");
  Instance in = *Read(home_.Join("i"));
  EXPECT_EQ(in.Mods(), (std::vector<File>{{"mods/A.JAR", game + "/mods/A.JAR", 1},
                                          {"mods/b.jar", game + "/mods/b.jar", 5}}));
  EXPECT_TRUE(Read(home_.Join("i"))->Settings().empty());
}

TEST_F(InstanceTest, Settings) {
  std::string game = home_.MmcInstance("i", "I", "1.21.1", "", "", "minecraft");
  home_.Put(game + "/config/b.toml", "b");
  home_.Put(game + "/config/sub/a.json", "aa");
  home_.Put(game + "/config/.hidden", "x");
  home_.Put(game + "/config/.cache/deep/x.toml", "x");
  home_.Put(game + "/config/sub/.dot/x", "x");
  home_.Link(game + "/config/link.toml", game + "/config/b.toml");
  home_.Put(game + "/kubejs/startup_scripts/s.js", "s");
  home_.Put(game + "/openloader/data/pack.zip", "z");
  home_.Put(game + "/defaultconfigs/d.toml", "d");
  home_.Put(game + "/scripts/x.zs", "x");
  home_.Put(game + "/global_packs/g.zip", "g");
  home_.Put(game + "/paxi/p.json", "p");
  home_.Put(game + "/mods/m.jar", "m");
  // Files at the size limit are kept, one byte more is left out (sparse).
  home_.Put(game + "/config/big", "");
  home_.Put(game + "/config/bigger", "");
  ASSERT_EQ(::truncate((game + "/config/big").c_str(), 64 << 20), 0);
  ASSERT_EQ(::truncate((game + "/config/bigger").c_str(), (64 << 20) + 1), 0);

  std::vector<std::string> rels;
  for (const File& f : Read(home_.Join("i"))->Settings()) {
    rels.push_back(f.Rel);
    EXPECT_EQ(f.Path, game + "/" + f.Rel);
  }
  EXPECT_EQ(rels, (std::vector<std::string>{
                      "config/b.toml", "config/big", "config/sub/a.json", "defaultconfigs/d.toml",
                      "global_packs/g.zip", "kubejs/startup_scripts/s.js",
                      "openloader/data/pack.zip", "paxi/p.json", "scripts/x.zs"}));
}

}  // namespace
}  // namespace instance
