#include "mc/mc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/file.h"
#include "nbt/nbt.h"
#include "testing/fake_home.h"
#include "testing/temp_dir.h"

namespace mc {
namespace {

TEST(AddressTest, HostPort) {
  struct Case {
    std::string in, host;
    int port;
  } cases[] = {
      {"play.example.com", "play.example.com", 25565},
      {"  play.example.com:25570 ", "play.example.com", 25570},
      {"host:1", "host", 1},
      {"host:65535", "host", 65535},
      {"host:65536", "host:65536", 25565},
      {"host:0", "host:0", 25565},
      {"host:port", "host:port", 25565},
      {"host:", "host:", 25565},
      {":25565", ":25565", 25565},
      {"[2001:db8::1]:25570", "2001:db8::1", 25570},
      {"[2001:db8::1]", "2001:db8::1", 25565},
      {"[2001:db8::1]:", "2001:db8::1", 25565},
      {"[2001:db8::1]:+80", "2001:db8::1", 80},
      // A number outside the port range is no port.
      {"[2001:db8::1]:70000", "2001:db8::1", 25565},
      {"[2001:db8::1]:-1", "2001:db8::1", 25565},
      {"[2001:db8::1]:0", "2001:db8::1", 25565},
      {"[::1]x", "::1", 25565},
      {"2001:db8::1", "2001:db8::1", 25565},
      {"", "", 25565},
  };
  for (const Case& c : cases) {
    auto [host, port] = HostPort(c.in);
    EXPECT_EQ(host, c.host) << c.in;
    EXPECT_EQ(port, c.port) << c.in;
  }
}

TEST(AddressTest, SameAddress) {
  struct Case {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"Play.Example.com:25565", "play.example.COM", true},
      {"play.example.com:25565", "play.example.com:25566", false},
      {"[2001:DB8::1]", "[2001:db8::1]:25565", true},
      {"\xc3\x89t\xc3\xa9.example", "\xc3\xa9T\xc3\x89.EXAMPLE",
       true},  // non-ASCII letters fold too
      {"play.example.com", "play.example.co", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameAddress(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(AddressTest, Joinable) {
  struct Case {
    std::string address;
    bool joinable;
  } cases[] = {
      {"203.0.113.7", true},
      {"8.8.8.8:25570", true},
      {"mc.example.com", true},
      {"mc.example.com.", true},
      {"my_server.example-host.net:25570", true},
      {"[2606:4700::1111]:25565", true},
      {"", false},
      {std::string(250, 'a') + ".example.com", false},
      {"192.168.1.20", false},
      {"10.0.0.5:25565", false},
      {"172.20.0.1", false},
      {"100.64.1.1", false},
      {"100.127.255.255", false},
      {"127.0.0.1", false},
      {"0.0.0.0", false},
      {"255.255.255.255", false},
      {"224.0.0.1", false},
      {"169.254.3.4", false},
      {"::ffff:192.168.1.2", false},
      {"[::ffff:10.1.1.1]:25565", false},
      {"fe80::1%en0", false},
      {"[fe80::1]", false},
      {"fd00::1", false},
      {"::1", false},
      {"mypc", false},
      {"nas.local", false},
      {"NAS.LOCAL.", false},
      {"printer.home.arpa", false},
      {"box.tail1234.ts.net", false},
      {"-bad.example.com", false},
      {"bad-.example.com", false},
      {"a..example.com", false},
      {"mc.exa mple.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Joinable(c.address), c.joinable) << c.address;
}

TEST(AddressTest, ServerName) {
  struct Case {
    const char *address, *given, *want;
  } cases[] = {
      {"mc.hypixel.net", "", "Hypixel"},
      {"a.b.hypixel.net:25565", "Whatever", "Hypixel"},
      {"HYPIXEL.NET.", "", "Hypixel"},
      {"play.wynncraft.com", "", "Wynncraft"},
      {"nothypixel.net", "", "nothypixel.net"},  // only a whole label matches
      {"Play.Example.com", "Minecraft Server", "play.example.com"},
      {"Play.Example.com", "", "play.example.com"},
      {"play.example.com", "PLAY.example.com", "play.example.com"},
      {"play.example.com:25570", "play.example.com:25570", "play.example.com"},
      {"203.0.113.7", "", "Minecraft server"},
      {"[2001:db8::1]:25570", "  ", "Minecraft server"},
      {"203.0.113.7",
       "\xc2\xa7"
       "6Gold \xc2\xa7lCastle\xc2\xa7r ",
       "Gold Castle"},
      {"play.example.com",
       "\xc2\xa7"
       "a",
       "play.example.com"},
      {"play.example.com", "Friends", "Friends"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ServerName(c.address, c.given), c.want) << c.address << " / " << c.given;

  // 41 code points are cut to 40, and trimmed again.
  std::string long_name = "\xc3\xa9" + std::string(38, 'x') + " y";
  EXPECT_EQ(ServerName("play.example.com", long_name), "\xc3\xa9" + std::string(38, 'x'));
  std::string forty = std::string(39, 'x') + "\xc3\xa9";
  EXPECT_EQ(ServerName("play.example.com", forty), forty);
}

TEST(GameFolderTest, DefaultGameDir) {
  EXPECT_EQ(DefaultGameDir(), base::HomeDir() + "/Library/Application Support/minecraft");
}

std::vector<std::string> Folders(const std::vector<World>& worlds) {
  std::vector<std::string> out;
  for (const World& w : worlds) out.push_back(w.Folder);
  return out;
}

TEST(GameFolderTest, Worlds) {
  testkit::TempDir dir;
  testkit::FakeHome game(dir.path());
  EXPECT_TRUE(Worlds(game.home()).empty());

  game.JavaWorld("saves", "old", "Old Times", 1000);
  game.JavaWorld("saves", "new", "  New World ", 5000);
  game.JavaWorld("saves", "unplayed", "", 0);  // by the file's time
  game.JavaWorld("saves", "b-unplayed", "", 0);
  game.Put("saves/broken/level.dat", "not nbt");
  game.JavaWorld("saves", ".hidden", "Hidden", 9000);
  game.MakeDir("saves/nolevel/region");
  game.Put("saves/file", "x");
  game.Link("saves/link", game.Join("saves/new"));
  // level.dat times: the unplayed ones after every LastPlayed, in name order.
  for (const char* w : {"unplayed", "b-unplayed", "broken"}) {
    ASSERT_TRUE(base::SetMtime(game.Join(std::string("saves/") + w + "/level.dat"), 1000000).ok());
  }
  game.Put("saves/new/icon.png", "PNG");
  game.Put("saves/old/icon.png", std::string(1 << 20, 'x'));

  std::vector<World> worlds = Worlds(game.home());
  EXPECT_EQ(Folders(worlds),
            (std::vector<std::string>{"b-unplayed", "broken", "unplayed", "new", "old"}));
  ASSERT_EQ(worlds.size(), 5u);
  EXPECT_EQ(worlds[0].Name, "b-unplayed");
  EXPECT_EQ(worlds[0].LastPlayed, base::FromUnixMillis(1000000));
  EXPECT_EQ(worlds[1].Name, "broken");
  EXPECT_EQ(worlds[3].Name, "New World");
  EXPECT_EQ(worlds[3].LastPlayed, base::FromUnixMillis(5000));
  EXPECT_EQ(worlds[3].Icon, "PNG");
  EXPECT_EQ(worlds[4].Icon, "");  // 1 MiB is too big
}

TEST(GameFolderTest, Servers) {
  testkit::TempDir dir;
  EXPECT_TRUE(Servers(dir.path()).empty());

  nbt::List list = nbt::NewList(nbt::kCompound);
  auto entry = [&](std::vector<std::pair<std::string, nbt::Tag>> tags) {
    nbt::Compound c = nbt::NewCompound();
    for (auto& [k, v] : tags) c.Set(k, std::move(v));
    list.Add(nbt::Of(c));
  };
  entry({{"name", nbt::Str("Home")},
         {"ip", nbt::Str("home.example.com")},
         {"icon", nbt::Str("UE5H")}});
  entry(
      {{"name", nbt::Str("Hidden")}, {"ip", nbt::Str("h.example.com")}, {"hidden", nbt::Byte(1)}});
  entry({{"name", nbt::Str("No address")}});
  entry(
      {{"ip", nbt::Str("1.2.3.4")}, {"hidden", nbt::Byte(0)}, {"icon", nbt::Str("UE5HZm9v!!!!")}});
  entry({{"name", nbt::Int(5)}, {"ip", nbt::Str("x.example.com")}, {"icon", nbt::Str("QQ==")}});
  nbt::Compound root = nbt::NewCompound();
  root.Set("servers", nbt::Of(list));
  ASSERT_TRUE(nbt::WriteFile(dir.Join("servers.dat"), root, false).ok());

  EXPECT_EQ(Servers(dir.path()), (std::vector<Server>{{"Home", "home.example.com", "PNG"},
                                                      {"1.2.3.4", "1.2.3.4", "PNGfoo"},
                                                      {"x.example.com", "x.example.com", "A"}}));
}

class OptionsTest : public ::testing::Test {
 protected:
  std::string Options() { return *base::ReadFile(dir_.Join("options.txt")); }
  testkit::TempDir dir_;
};

TEST_F(OptionsTest, ChangesFirstLineOfAKeyAndAppendsTheRest) {
  dir_.Put("options.txt",
           "lang:en_us\r\nonboardAccessibility:true\r\nnote without colon\r\n"
           "onboardAccessibility:true\r\nfov:0.5");
  std::map<std::string, std::string> opts = {
      {"onboardAccessibility", "false"}, {"z", "1"}, {"a", "2"}};
  ASSERT_TRUE(SetOptions(dir_.path(), opts).ok());
  EXPECT_EQ(Options(),
            "lang:en_us\nonboardAccessibility:false\nnote without colon\n"
            "onboardAccessibility:true\nfov:0.5\na:2\nz:1\n");
  EXPECT_EQ(opts.size(), 3u);  // the caller's map is left alone
  struct stat st;
  ASSERT_EQ(::stat(dir_.Join("options.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(OptionsTest, WritesNothingWhenNothingChanges) {
  dir_.Put("options.txt", "lang:en_us\r\nfov:0.5\n");
  ASSERT_TRUE(base::SetMtime(dir_.Join("options.txt"), 1000).ok());
  ASSERT_TRUE(SetOptions(dir_.path(), {{"fov", "0.5"}}).ok());
  EXPECT_EQ(Options(), "lang:en_us\r\nfov:0.5\n");
  EXPECT_EQ(base::Stat(dir_.Join("options.txt"))->mtime_ms, 1000);

  // Keys and values are compared exactly.
  ASSERT_TRUE(SetOptions(dir_.path(), {{"fov", "0.50"}}).ok());
  EXPECT_EQ(Options(), "lang:en_us\nfov:0.50\n");
}

TEST_F(OptionsTest, SeedsFromModpackDefaults) {
  dir_.Put("config/modpack_defaults/options.txt", "fov:0.5\nlang:de_de\n");
  ASSERT_TRUE(SetOptions(dir_.path(), {{"fov", "0.5"}}).ok());
  EXPECT_FALSE(base::Exists(dir_.Join("options.txt")));  // the defaults already hold it

  ASSERT_TRUE(SetOptions(dir_.path(), {{"lang", "en_us"}}).ok());
  EXPECT_EQ(Options(), "fov:0.5\nlang:en_us\n");
}

TEST_F(OptionsTest, NewFolderAndFile) {
  std::string game = dir_.Join("new/game");
  ASSERT_TRUE(SetOptions(game, {{"b", "2"}, {"a", "1"}}).ok());
  EXPECT_EQ(*base::ReadFile(game + "/options.txt"), "a:1\nb:2\n");
}

TEST_F(OptionsTest, FailuresLeaveTheFile) {
  dir_.Put("options.txt", "x:" + std::string(1 << 20, 'a') + "\n");
  EXPECT_FALSE(SetOptions(dir_.path(), {{"y", "1"}}).ok());
  EXPECT_EQ(Options().size(), (1u << 20) + 3);

  if (::geteuid() != 0) {  // root reads any file
    dir_.Put("options.txt", "x:1\n");
    ASSERT_EQ(::chmod(dir_.Join("options.txt").c_str(), 0), 0);
    EXPECT_FALSE(SetOptions(dir_.path(), {{"y", "1"}}).ok());
    ASSERT_EQ(::chmod(dir_.Join("options.txt").c_str(), 0644), 0);
    EXPECT_EQ(Options(), "x:1\n");
  }
}

}  // namespace
}  // namespace mc
