#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/folders_internal.h"
#include "app/hub_fixture_test.h"
#include "app/play_internal.h"
#include "codec/hash.h"
#include "pack/pack.h"
#include "testing/fake_java.h"
#include "testing/fake_store.h"

namespace app {
namespace {

struct stat StatOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

class PacksTest : public HubTest {
 protected:
  void SetUp() override {
    dir.Put(
        "data/portablemc_msa.json",
        R"({"accounts": [{"username": "Steve", "uuid": "00000001-0000-0002-0000-000300000004"}]})");
    dir.Put("data/settings.json", R"({"account": "Steve"})");
    ASSERT_TRUE(testkit::FakeJavaHome(dir.Join("jdk")).ok());
    Driver({{"java", dir.Join("jdk/bin/java")}});
    hub->packStall = 300ms;
    ASSERT_TRUE(hub->Start().ok());
    ASSERT_TRUE(Eventually([&] { return hub->Snapshot().Ready; }));
  }

  // A mod file the fake Modrinth serves.
  minipack::File Mod(const std::string& name, const std::string& bytes, bool sha256 = false) {
    minipack::File f;
    f.Slug = name;
    f.Title = name;
    f.Filename = name + ".jar";
    f.URL = modrinth.AddFile(f.Filename, bytes);
    f.SHA512 = codec::Sha512Hex(bytes);
    if (sha256) f.SHA256 = codec::Sha256Hex(bytes);
    f.Size = static_cast<int64_t>(bytes.size());
    f.Client = "required";
    return f;
  }

  minipack::Pack Set(std::vector<minipack::File> files, std::string loader = "fabric",
                     std::string minecraft = "26.2") {
    minipack::Pack p;
    p.Mod = "sodium";
    p.Title = "Sodium";
    p.Minecraft = std::move(minecraft);
    p.Loader = std::move(loader);
    p.LoaderVer = "0.17.2";
    p.Files = std::move(files);
    return p;
  }

  base::Result<App::PackGame> Ready(const minipack::Pack& p, const std::string& world = "",
                                    std::vector<float>* seen = nullptr) {
    return hub->readyPack(base::Context::Background().WithTimeout(30s), p, world, [seen](float f) {
      if (seen) seen->push_back(f);
    });
  }

  // The store the world side connects to.
  void UseStore() {
    ASSERT_TRUE(store.Start().ok());
    auto client = std::make_shared<worldsync::Client>();
    client->Server = store.url();
    client->Token = "t";
    side->client = client;
  }

  size_t Downloads(const std::string& name) {
    return modrinth.Requests("GET", "/files/" + name).size();
  }

  std::string JavaFor() { return hub->gameJava(dir.Join("jdk/bin/java")); }

  testkit::FakeStore store;
};

TEST_F(PacksTest, ReadyAgainAndOffline) {
  minipack::File u = Mod("server-only", "s");
  u.Client = "unsupported";
  const minipack::Pack p = Set({Mod("a", std::string(5000, 'a')), u});
  const std::string d = hub->packDir(p);
  EXPECT_EQ(d, dir.Join("data/packs/" + p.Key()));

  // First ready: the mods, the companion mod, the record and the Java.
  std::vector<float> seen;
  auto first = Ready(p, "", &seen);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->Java, JavaFor());
  EXPECT_FALSE(first->Offline);
  EXPECT_EQ(base::ReadFile(d + "/mods/a.jar").value_or(""), std::string(5000, 'a'));
  EXPECT_FALSE(base::Exists(d + "/mods/server-only.jar"));
  EXPECT_EQ(base::ReadFile(d + "/mods/quillet-veltrin.jar").value_or(""),
            std::string(*pack::HelperFor("fabric", "26.2")));
  EXPECT_EQ(base::ReadFile(d + "/java.txt").value_or(""), dir.Join("jdk/bin/java"));
  EXPECT_EQ(minipack::Load(d + "/pack.json").value_or(minipack::Pack{}), p);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 1.0f);
  EXPECT_TRUE(haveAllMods(d, p));  // the unsupported file is not needed

  // Again: nothing fetched, the companion jar untouched.
  struct stat helper = StatOf(d + "/mods/quillet-veltrin.jar");
  modrinth.ClearRequests();
  auto again = Ready(p);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_FALSE(again->Offline);
  EXPECT_EQ(Downloads("a.jar"), 0u);
  struct stat after = StatOf(d + "/mods/quillet-veltrin.jar");
  EXPECT_EQ(after.st_ino, helper.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, helper.st_mtim.tv_nsec);

  // Offline: the driver can't install, then a damaged mod can't be fetched
  // either; both start with what is there.
  Driver({{"java", dir.Join("jdk/bin/java")}, {"install", {{"fail", "offline"}}}});
  auto offline = Ready(p);
  ASSERT_TRUE(offline) << offline.error().text();
  EXPECT_TRUE(offline->Offline);
  EXPECT_EQ(offline->Java, JavaFor());
  EXPECT_TRUE(Logged("starting without checking"));
  dir.Put(base::JoinPath("data/packs/" + p.Key(), "mods/a.jar"), "damaged");
  modrinth.FailNext("GET", "/files/a.jar", 503, {}, 10);
  auto damaged = Ready(p);
  ASSERT_TRUE(damaged) << damaged.error().text();
  EXPECT_TRUE(damaged->Offline);
  EXPECT_TRUE(Logged("; starting with what's there"));

  // Never readied and offline: the launch gets the error.
  const minipack::Pack never = Set({Mod("b", "bb")});
  modrinth.FailNext("GET", "/files/b.jar", 503, {}, 10);
  EXPECT_FALSE(Ready(never));
  const minipack::Pack no_game = Set({Mod("c", "cc")});
  Driver({{"java", dir.Join("jdk/bin/java")}, {"install", {{"fail", "other"}}}});
  EXPECT_FALSE(Ready(no_game));
}

TEST_F(PacksTest, ModsComeFromTheWorldsCopiesThenDownloadsThenTheStore) {
  UseStore();
  const std::string bytes(3000, 'w');
  const minipack::Pack p = Set({Mod("w", bytes), Mod("s", "stored bytes", true)});
  store.PutBlob("stored bytes");
  dir.Put("game/saves/W/veltrin-pack/mods/w.jar", bytes);
  modrinth.FailNext("GET", "/files/s.jar", 500, {}, 10);
  auto got = Ready(p, dir.Join("game/saves/W"));
  ASSERT_TRUE(got) << got.error().text();
  const std::string d = hub->packDir(p);
  EXPECT_EQ(Downloads("w.jar"), 0u);
  EXPECT_EQ(StatOf(d + "/mods/w.jar").st_nlink, 2u);  // a link to the world's copy
  EXPECT_EQ(StatOf(d + "/mods/w.jar").st_ino,
            StatOf(dir.Join("game/saves/W/veltrin-pack/mods/w.jar")).st_ino);
  EXPECT_EQ(Downloads("s.jar"), 3u);  // every download failed first
  EXPECT_EQ(base::ReadFile(d + "/mods/s.jar").value_or(""), "stored bytes");

  // A world's copy with the wrong bytes is not taken.
  const minipack::Pack other = Set({Mod("x", "right")});
  dir.Put("game/saves/W/veltrin-pack/mods/x.jar", "wrong");
  ASSERT_TRUE(Ready(other, dir.Join("game/saves/W")));
  EXPECT_EQ(Downloads("x.jar"), 1u);
  EXPECT_EQ(base::ReadFile(hub->packDir(other) + "/mods/x.jar").value_or(""), "right");
}

TEST_F(PacksTest, KeptFilesFromTheWorldTheStoreOrNeither) {
  struct Case {
    const char* what;
    bool in_world, in_store;
    bool ok;
  } cases[] = {
      {"from the world", true, false, true},
      {"from the store", false, true, true},
      {"from neither", false, false, false},
  };
  UseStore();
  const minipack::File a = Mod("a", "aa");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.in_world && !c.in_store) side->client = nullptr;
    const std::string body = std::string("kept ") + c.what;
    minipack::Pack p = Set({a});
    p.Kept = {
        {"config/k.toml", codec::Sha256Hex(body), static_cast<int64_t>(body.size())},
        {"mods/own.jar", codec::Sha256Hex(body + "jar"), static_cast<int64_t>(body.size() + 3)}};
    const std::string world = dir.Join(std::string("game/saves/") + c.what);
    ASSERT_TRUE(base::MakeDirs(world).ok());
    if (c.in_world) {
      dir.Put(std::string("game/saves/") + c.what + "/veltrin-pack/config/k.toml", body);
      dir.Put(std::string("game/saves/") + c.what + "/veltrin-pack/mods/own.jar", body + "jar");
    }
    if (c.in_store) {
      store.PutBlob(body);
      store.PutBlob(body + "jar");
    }
    auto got = Ready(p, world);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().text());
    const std::string d = hub->packDir(p);
    if (c.ok) {
      EXPECT_EQ(base::ReadFile(d + "/config/k.toml").value_or(""), body);
      EXPECT_EQ(base::ReadFile(d + "/mods/own.jar").value_or(""), body + "jar");
      EXPECT_TRUE(haveAllMods(d, p));
    } else {
      EXPECT_NE(got.error().text().find("not in the world, and no world store to get it from"),
                std::string::npos)
          << got.error().text();
    }
  }
}

TEST_F(PacksTest, TheCompanionModWhereOneFits) {
  struct Case {
    std::string loader, minecraft;
    bool helper;
  } cases[] = {
      {"neoforge", "1.21.1", true},
      {"fabric", "26.2.1", true},
      {"fabric", "26.20", false},
  };
  const minipack::File a = Mod("a", "aa");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loader + " " + c.minecraft);
    const minipack::Pack p = Set({a}, c.loader, c.minecraft);
    ASSERT_TRUE(Ready(p));
    const std::string jar = hub->packDir(p) + "/mods/quillet-veltrin.jar";
    EXPECT_EQ(base::Exists(jar), c.helper);
    if (c.helper) {
      EXPECT_EQ(base::ReadFile(jar).value_or(""),
                std::string(*pack::HelperFor(c.loader, c.minecraft)));
    }
  }
  EXPECT_TRUE(Logged("no helper mod for fabric 26.20; friends can't join it"));
  EXPECT_FALSE(Logged("no helper mod for fabric 26.2.1"));
}

TEST_F(PacksTest, AStalledServerFailsItsTryAndTheStoreIsAskedAgain) {
  UseStore();
  const std::string bytes(200000, 'z');
  const minipack::Pack p = Set({Mod("z", bytes, true)});
  store.PutBlob(bytes);
  modrinth.StallBody("GET", "/files/z.jar", 3);
  store.StallBody("GET", "/v1/blobs/.*", 1);
  const auto began = std::chrono::steady_clock::now();
  auto got = Ready(p);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
  EXPECT_EQ(store.Requests("GET", "/v1/blobs/.*").size(), 2u);
  EXPECT_EQ(base::ReadFile(hub->packDir(p) + "/mods/z.jar").value_or(""), bytes);
  modrinth.ReleaseStalls();
  store.ReleaseStalls();
}

// --- Carrying mods, moving in and back ---

class PackWorldsTest : public PacksTest {
 protected:
  void SetUp() override {
    PacksTest::SetUp();
    minipack::File u = Mod("server-only", "s");
    u.Client = "unsupported";
    p = Set({Mod("a", "aaa"), u});
    ASSERT_TRUE(Ready(p));
    d = hub->packDir(p);
  }
  minipack::Pack p;
  std::string d;
};

TEST_F(PackWorldsTest, MovedInAndBackWithTheirMods) {
  struct Case {
    const char* what;
    bool exdev;
  } cases[] = {{"one file system", false}, {"another file system", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<internal::ScopedFolderOpsForTesting> cross;
    if (c.exdev) {
      cross.emplace([](const std::string& from, const std::string&) {
        return base::Error::FromErrno("rename " + from, EXDEV);
      });
    }
    ASSERT_TRUE(base::RemoveAll(dir.Join("game/saves")).ok());
    AddWorld("Castle", "Castle", 1);
    dir.Put("game/saves/Castle/veltrin-pack/mods/stray.jar", "x");
    dir.Put("game/saves/Castle/veltrin-pack/mods/folder/keep.txt", "x");
    ASSERT_TRUE(hub->moveIn(d, "Castle").ok());
    EXPECT_FALSE(base::Exists(dir.Join("game/saves/Castle")));
    ASSERT_TRUE(base::Exists(d + "/saves/Castle/level.dat"));
    // Meanwhile a world called Castle appeared, and the game made another.
    AddWorld("Castle", "Castle", 2);
    ASSERT_TRUE(base::MakeDirs(d + "/saves/Fresh").ok());
    ASSERT_TRUE(base::WriteFileAtomic(d + "/saves/Fresh/level.dat", "x").ok());
    ASSERT_TRUE(base::MakeDirs(d + "/saves/NoLevel").ok());
    ASSERT_EQ(::symlink(dir.Join("game/saves/Castle").c_str(), (d + "/saves/Link").c_str()), 0);

    auto moved = hub->bringBack(d, p);
    EXPECT_EQ(moved,
              (std::map<std::string, std::string>{{"Castle", "Castle (2)"}, {"Fresh", "Fresh"}}));
    const std::string back = dir.Join("game/saves/Castle (2)");
    EXPECT_TRUE(base::Exists(back + "/level.dat"));
    EXPECT_FALSE(base::Exists(back + "/veltrin-pack/mods/stray.jar"));
    EXPECT_TRUE(base::Exists(back + "/veltrin-pack/mods/folder/keep.txt"));
    EXPECT_EQ(base::ReadFile(back + "/veltrin-pack/mods/a.jar").value_or(""), "aaa");
    EXPECT_FALSE(base::Exists(back + "/veltrin-pack/mods/server-only.jar"));
    auto carried = minipack::Load(back + "/veltrin-pack.json");
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->Files[0].SHA256, codec::Sha256Hex("aaa"));  // computed and kept
    EXPECT_EQ(carried->Files[1].SHA256, "");
    EXPECT_TRUE(base::Exists(dir.Join("game/saves/Fresh/veltrin-pack.json")));
    EXPECT_EQ(hub->worldPack("Fresh")->Key(), p.Key());
    // A link and a folder without level.dat stay where they are.
    EXPECT_TRUE(base::Exists(d + "/saves/NoLevel"));
    EXPECT_TRUE(base::Exists(d + "/saves/Link"));
    ASSERT_TRUE(base::RemoveAll(d + "/saves").ok());
  }
}

TEST_F(PackWorldsTest, MoveInRefusesAWorldAlreadyThere) {
  AddWorld("Castle", "Castle", 1);
  ASSERT_TRUE(base::MakeDirs(d + "/saves/Castle").ok());
  base::Error err = hub->moveIn(d, "Castle");
  EXPECT_EQ(err.text(), "Castle is already in the pack's game");
  EXPECT_TRUE(base::Exists(dir.Join("game/saves/Castle/level.dat")));
}

TEST_F(PackWorldsTest, AWorldsLinkedModsFolderIsReplacedNotFollowed) {
  AddWorld("Castle", "Castle", 1);
  dir.Put("elsewhere/precious.txt", "keep me");
  ASSERT_TRUE(base::MakeDirs(dir.Join("game/saves/Castle/veltrin-pack")).ok());
  ASSERT_EQ(::symlink(dir.Join("elsewhere").c_str(),
                      dir.Join("game/saves/Castle/veltrin-pack/mods").c_str()),
            0);
  hub->carryMods(dir.Join("game/saves/Castle"), d, p);
  EXPECT_EQ(base::ReadFile(dir.Join("elsewhere/precious.txt")).value_or(""), "keep me");
  EXPECT_TRUE(base::Exists(dir.Join("game/saves/Castle/veltrin-pack/mods/a.jar")));
  EXPECT_FALSE(base::Exists(dir.Join("elsewhere/a.jar")));
}

TEST_F(PackWorldsTest, StartBringsBackWhatAnEarlierRunLeft) {
  AddWorld("Castle", "Castle", 1);
  ASSERT_TRUE(hub->moveIn(d, "Castle").ok());
  hub.reset();
  {
    std::lock_guard lock(log_mu);
    log.clear();
  }
  hub = std::make_unique<App>();
  OffTheNet(hub->Endpoints);
  hub->Data = dir.Join("data");
  hub->GameDir = dir.Join("game");
  hub->Log = base::Logger::CaptureForTesting([this](const std::string& line) {
    std::lock_guard lock(log_mu);
    log.push_back(line);
  });
  hub->World = side;
  hub->DriverImage = FakeDriverBytes();
  hub->Endpoints.Modrinth = modrinth.api();
  ASSERT_TRUE(hub->Start().ok());
  EXPECT_TRUE(base::Exists(dir.Join("game/saves/Castle/veltrin-pack.json")));
  EXPECT_FALSE(base::Exists(d + "/saves/Castle"));
  EXPECT_TRUE(Logged("moved Castle back from " + p.Key() + " as Castle"));
}

// --- Packs of the world store ---

TEST_F(PacksTest, StorePacks) {
  minipack::Pack p = Set({Mod("a", "aa")});
  auto parsed = base::ParseJson(p.Encode());
  ASSERT_TRUE(parsed);
  base::Json strange = *parsed;
  strange["Files"][0]["Filename"] = "../../escape.jar";
  {
    std::lock_guard lock(hub->mu);
    std::vector<worldsync::WorldInfo> list(4);
    list[0].ID = "good";
    list[0].Pack = *parsed;
    list[1].ID = "none";
    list[2].ID = "strange";
    list[2].Pack = strange;
    list[3].ID = "text";
    list[3].Pack = p.Encode();
    hub->storeWorlds = list;
  }
  EXPECT_EQ(hub->storePack("good").value_or(minipack::Pack{}), p);
  EXPECT_EQ(hub->storePack("text").value_or(minipack::Pack{}), p);
  EXPECT_FALSE(hub->storePack("none"));
  EXPECT_FALSE(hub->storePack(""));
  EXPECT_FALSE(hub->storePack("missing"));
  EXPECT_FALSE(hub->storePack("strange"));
  EXPECT_TRUE(Logged("world strange's mods: "));
  // A world's own record: none without one, or with a damaged one.
  AddWorld("Castle", "Castle", 1);
  EXPECT_FALSE(hub->worldPack("Castle"));
  dir.Put("game/saves/Castle/veltrin-pack.json", "{damaged");
  EXPECT_FALSE(hub->worldPack("Castle"));
  ASSERT_TRUE(p.Save(dir.Join("game/saves/Castle/veltrin-pack.json")).ok());
  EXPECT_EQ(hub->worldPack("Castle").value_or(minipack::Pack{}), p);
  EXPECT_FALSE(hub->worldPack(""));
}

// --- The launch with a pack, end to end ---

class PackPlayTest : public PacksTest {
 protected:
  void SetUp() override {
    PacksTest::SetUp();
    hub->Endpoints.FabricMeta = modrinth.fabric_meta();
    hub->Endpoints.NeoForgeMaven = modrinth.neoforge_maven();
    modrinth.SetFabricLoaders(
        "26.2", base::Json::array({{{"loader", {{"version", "0.17.2"}, {"stable", true}}}}}));
    modrinth.AddMod("sodium-id", "sodium", {{"title", "Sodium"}});
    modrinth.AddModVersion({.id = "sodium-v",
                            .project = "sodium-id",
                            .games = {"26.2"},
                            .filename = "sodium-1.0.jar"});
  }

  // The pack folder of the one set played.
  std::string PackFolder() {
    auto entries = base::ReadDir(dir.Join("data/packs"));
    if (!entries || entries->size() != 1) return "";
    return dir.Join("data/packs/" + (*entries)[0].name);
  }
};

TEST_F(PackPlayTest, AWorldFromAModLinkPlaysInItsPackAndComesBackWithItsMods) {
  side->name = {"Castle", ""};
  hub->StartNewWorld("Castle", "creative", "https://modrinth.com/mod/sodium", false);
  auto end = reports->WaitFor("game_end");
  ASSERT_TRUE(end);
  EXPECT_EQ(end->fields["what"], "new_world");
  auto readied = reports->Named("mod_pack");
  ASSERT_EQ(readied.size(), 1u);
  EXPECT_EQ(readied[0].fields["ok"], true);
  EXPECT_EQ(readied[0].fields["mod"], "sodium");
  EXPECT_EQ(reports->Named("game_start").at(0).fields["mod"], "sodium");
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(hub->mu);
    return !hub->launching;
  }));
  const std::string d = PackFolder();
  ASSERT_FALSE(d.empty());
  EXPECT_TRUE(Logged("pack for https://modrinth.com/mod/sodium: fabric:26.2:0.17.2"));
  EXPECT_TRUE(Logged("new sodium world Castle"));
  // The game ran in the pack's folder; the new world is back in saves.
  auto calls = base::ReadFile(dir.Join("data/minecraft/fakedriver-calls.jsonl")).value_or("");
  EXPECT_NE(calls.find(R"("start","--mc-dir",")" + d + "\""), std::string::npos) << calls;
  EXPECT_NE(calls.find("-XX:SharedArchiveFile=" + d + "/game.jsa"), std::string::npos);
  EXPECT_EQ(calls.find("-Dfabric.modsFolder=" + dir.Join("data/pack/mods")), std::string::npos);
  EXPECT_FALSE(base::Exists(d + "/saves/Castle"));
  EXPECT_TRUE(base::Exists(dir.Join("game/saves/Castle/level.dat")));
  EXPECT_TRUE(base::Exists(dir.Join("game/saves/Castle/veltrin-pack/mods/sodium-1.0.jar")));
  ASSERT_TRUE(hub->worldPack("Castle"));
  EXPECT_EQ(hub->packDir(*hub->worldPack("Castle")), d);

  // Played again, its mods fail to load: the game is stopped once.
  ASSERT_TRUE(
      base::WriteFileAtomic(
          d + "/fakegame.json",
          R"({"lines": ["Mod loading has failed", "Mod loading has failed"], "delayMs": 8000})")
          .ok());
  What w;
  w.World = "Castle";
  w.Label = "Castle";
  hub->Play(w);
  auto second = reports->WaitFor("game_end", 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->fields["ok"], false);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(hub->mu);
    return !hub->launching;
  }));
  EXPECT_EQ(hub->Snapshot().Notice,
            "Sodium crashed Minecraft while loading. Try again in a few days, or try a different "
            "mod.");
  int stops = 0;
  {
    std::lock_guard lock(log_mu);
    for (const std::string& l : log) stops += l.find("the mods didn't load:") != std::string::npos;
  }
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(base::Exists(dir.Join("game/saves/Castle/level.dat")));
  EXPECT_FALSE(base::Exists(d + "/saves/Castle"));
}

TEST_F(PackPlayTest, LinkProblemsShowOnTheForm) {
  struct Case {
    std::string link, want;
  } cases[] = {
      {"https://modrinth.com/mod/nowhere", "That link isn't a Minecraft mod."},
      {"https://modrinth.com/mod/oldmod",
       "That mod doesn't work with Veltrin yet. Try a different mod."},
  };
  modrinth.AddMod("oldmod-id", "oldmod");
  modrinth.AddModVersion({.id = "old-v", .project = "oldmod-id", .type = "alpha"});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    hub->StartNewWorld("Castle", "creative", c.link, false);
    ASSERT_TRUE(reports->WaitFor("mod_link", ++n));
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(hub->mu);
      return !hub->launching;
    }));
    app::Snapshot s = hub->Snapshot();
    EXPECT_EQ(s.Starting, "");
    EXPECT_EQ(s.Screen, ScreenNewWorld);
    EXPECT_EQ(s.NewWorld.LinkProblem, c.want);
    EXPECT_EQ(reports->Named("mod_link").back().fields["ok"], false);
  }
  // Without a name the problem is a notice.
  What w;
  w.NewWorld = true;
  w.Link = "https://modrinth.com/mod/nowhere";
  hub->Play(w);
  ASSERT_TRUE(
      Eventually([&] { return hub->Snapshot().Notice == "That link isn't a Minecraft mod."; }));
  EXPECT_TRUE(reports->Named("game_start").empty());
}

TEST_F(PackPlayTest, APackThatCantBeReadiedIsNotPlayed) {
  minipack::Pack p = Set({Mod("gone", "gone")});
  modrinth.FailNext("GET", "/files/gone.jar", 404, {}, 10);
  AddWorld("Castle", "Castle", 1);
  ASSERT_TRUE(p.Save(dir.Join("game/saves/Castle/veltrin-pack.json")).ok());
  What w;
  w.World = "Castle";
  w.Label = "Castle";
  hub->Play(w);
  auto readied = reports->WaitFor("mod_pack");
  ASSERT_TRUE(readied);
  EXPECT_EQ(readied->fields["ok"], false);
  ASSERT_TRUE(Eventually([&] { return !hub->Snapshot().Notice.empty(); }));
  EXPECT_EQ(hub->Snapshot().Notice,
            "Couldn't download Sodium. Check that this computer is online, then try again.");
  EXPECT_TRUE(reports->Named("game_start").empty());
  EXPECT_TRUE(base::Exists(dir.Join("game/saves/Castle/level.dat")));
}

TEST_F(PackPlayTest, ASharedWorldWithAStorePackHostsPlanFirstInItsPack) {
  ASSERT_TRUE(hub->pack->HasOurMod());  // the wait path would apply without the pack
  minipack::Pack p = Set({Mod("shared", "shared mod")});
  p.From = "prism";
  auto record = base::ParseJson(p.Encode());
  ASSERT_TRUE(record);
  {
    std::lock_guard lock(hub->mu);
    worldsync::WorldInfo info;
    info.ID = "id-castle";
    info.Pack = *record;
    hub->storeWorlds = std::vector<worldsync::WorldInfo>{info};
  }
  AddWorld("Castle", "Castle", 1);
  auto run = std::make_shared<HostingRun>();
  run->World = "id-castle";
  run->Claim = "c1";
  side->plan = {.Hosting = run};
  What w;
  w.World = "Castle";
  w.Label = "Castle";
  w.Shared = "id-castle";
  hub->Play(w);
  auto start = reports->WaitFor("game_start");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->fields["what"], "shared_host");
  EXPECT_EQ(start->fields["mod"], "sodium");
  ASSERT_TRUE(side->WaitFor("hostStopped id-castle"));
  auto calls = base::ReadFile(dir.Join("data/minecraft/fakedriver-calls.jsonl")).value_or("");
  EXPECT_NE(calls.find(R"("start","--mc-dir",")" + hub->packDir(p) + "\""), std::string::npos);
  EXPECT_EQ(calls.find("-Ddovrel.wait=true"), std::string::npos);
  EXPECT_NE(calls.find("-Ddovrel.host=true"), std::string::npos);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(hub->mu);
    return !hub->launching;
  }));
  EXPECT_TRUE(base::Exists(dir.Join("game/saves/Castle/veltrin-pack/mods/shared.jar")));
  EXPECT_EQ(side->Count("release"), 0);

  // When the pack can't be readied the claim is given back.
  minipack::Pack gone = Set({Mod("gone", "gone")});
  gone.From = "prism";
  modrinth.FailNext("GET", "/files/gone.jar", 404, {}, 10);
  ASSERT_TRUE(gone.Save(dir.Join("game/saves/Castle/veltrin-pack.json")).ok());
  hub->Play(w);
  ASSERT_TRUE(side->WaitFor("release id-castle"));
  ASSERT_TRUE(Eventually([&] {
    return hub->Snapshot().Notice ==
           "Couldn't download the mods for Castle. Check that this computer is online, then try "
           "again.";
  }));
  EXPECT_EQ(reports->Named("game_start").size(), 1u);
}

}  // namespace
}  // namespace app
