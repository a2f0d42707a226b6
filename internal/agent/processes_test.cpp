#include "agent/processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "agent/login_item.h"
#include "agent/processes_internal.h"
#include "base/file.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

// A home folder of the test's own: the login item, the Trash and the
// service manager all look there.
class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
      ::unsetenv(name);
    }
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override {
    for (auto& [name, v] : saved_) {
      if (v) {
        ::setenv(name.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  testkit::TempDir home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(LoginItem, PropertyListByteForByte) {
  EXPECT_EQ(
      LaunchdPlist("app.veltrin.skerrow", "/Apps/A&B 'x' <y> \"z\".app/Contents/MacOS/skerrow"),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key><string>app.veltrin.skerrow</string>\n"
      "\t<key>ProgramArguments</key>\n"
      "\t<array><string>/Apps/A&amp;B &#39;x&#39; &lt;y&gt; &#34;z&#34;.app/Contents/MacOS/"
      "skerrow</string><string>-background</string></array>\n"
      "\t<key>RunAtLoad</key><true/>\n"
      "\t<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>\n"
      "\t<key>ProcessType</key><string>Background</string>\n"
      "</dict>\n"
      "</plist>\n");
}

TEST(LoginItem, UnitQuotesTheProgram) {
  std::string unit = SystemdUnit("/opt/my \"app\"/50%$HOME\\x");
  EXPECT_NE(unit.find("\nExecStart=\"/opt/my \\\"app\\\"/50%%$$HOME\\\\x\" -background\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos);
  EXPECT_NE(unit.find("\nKillMode=process\n"), std::string::npos);  // what it starts outlives it
  EXPECT_NE(unit.find("\nWantedBy=default.target\n"), std::string::npos);
}

TEST_F(HomeTest, StartWithComputerWritesOnlyWhatChanged) {
  std::string item = LoginItemPath(home_.path());
  ASSERT_TRUE(StartWithComputer("/opt/a&b/skerrow").ok());
  auto first = base::Lstat(item);
  ASSERT_TRUE(first) << item;
  EXPECT_EQ(*base::ReadFile(item), SystemdUnit("/opt/a&b/skerrow"));
  std::string link =
      base::JoinPath(base::DirName(item), "default.target.wants/" + base::BaseName(item));
  auto linked = base::Stat(link);  // follows the enable link to the unit
  ASSERT_TRUE(linked) << link;
  EXPECT_TRUE(linked->is_regular());

  ASSERT_TRUE(base::SetMtime(item, 1000).ok());
  ASSERT_TRUE(StartWithComputer("/opt/a&b/skerrow").ok());
  EXPECT_EQ(base::Lstat(item)->mtime_ms, 1000);  // same text: left alone

  ASSERT_TRUE(StartWithComputer("/opt/new/skerrow").ok());
  EXPECT_EQ(*base::ReadFile(item), SystemdUnit("/opt/new/skerrow"));
  EXPECT_FALSE(base::Exists(item + ".tmp"));
}

TEST_F(HomeTest, StopStartingWithComputerRemovesTheItem) {
  EXPECT_TRUE(StopStartingWithComputer().ok());  // nothing there is no failure
  ASSERT_TRUE(StartWithComputer("/opt/skerrow").ok());
  ASSERT_TRUE(StopStartingWithComputer().ok());
  std::string item = LoginItemPath(home_.path());
  EXPECT_FALSE(base::Exists(item));
  EXPECT_FALSE(base::Exists(
      base::JoinPath(base::DirName(item), "default.target.wants/" + base::BaseName(item))));
}

TEST(Processes, BundleAndWindowCommand) {
  testkit::TempDir dir;
  dir.Put("open", "");
  const std::string opener = dir.Join("open");
  struct Case {
    std::string program, bundle;
    std::vector<std::string> window;
  } cases[] = {
      {"/Applications/Veltrin.app/Contents/MacOS/skerrow",
       "/Applications/Veltrin.app",
       {opener, "-n", "/Applications/Veltrin.app"}},
      {"/opt/veltrin/bin/skerrow", "", {"/opt/veltrin/bin/skerrow"}},
      {"/Veltrin.apps/Contents/MacOS/skerrow", "", {"/Veltrin.apps/Contents/MacOS/skerrow"}},
      {"skerrow", "", {"skerrow"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bundleOf(c.program), c.bundle) << c.program;
    EXPECT_EQ(windowCommand(c.program, opener), c.window) << c.program;
  }
  // Without the opener the program is started directly.
  const std::string in_bundle = cases[0].program;
  EXPECT_EQ(windowCommand(in_bundle, dir.Join("missing")), std::vector<std::string>{in_bundle});
  EXPECT_EQ(windowCommand(in_bundle, ""), std::vector<std::string>{in_bundle});
}

TEST(Processes, WindowOpenerLogsAFailedStart) {
  testkit::TempDir dir;
  auto log = base::Logger::Open(dir.Join("background.log"), false);
  ASSERT_TRUE(log);
  WindowOpener(dir.Join("no-such-program"), *log)();  // returns at once either way
  WindowOpener("/bin/true", *log)();
  std::string text = *base::ReadFile(dir.Join("background.log"));
  EXPECT_NE(text.find(" open window: "), std::string::npos) << text;
  EXPECT_EQ(text.find("open window", text.find("open window") + 1), std::string::npos) << text;
  WindowOpener(dir.Join("no-such-program"), nullptr)();  // no log: nothing to say
}

TEST(Processes, StartTrashWatchOutsideABundleStartsNothing) {
  EXPECT_TRUE(StartTrashWatch("/nonexistent/bin/skerrow").ok());
  // Inside one, a program that is not there is a failure to start.
  EXPECT_FALSE(StartTrashWatch("/nonexistent/Veltrin.app/Contents/MacOS/skerrow").ok());
}

TEST(Processes, RunningFollowsTheLock) {
  testkit::TempDir data;
  EXPECT_FALSE(Running(data.path()));
  {
    base::FileLock lock = lockOnce(data.Join("background.lock"));
    ASSERT_TRUE(lock.held());
    EXPECT_TRUE(Running(data.path()));
    EXPECT_FALSE(lockOnce(data.Join("background.lock")).held());
  }
  EXPECT_FALSE(Running(data.path()));
  EXPECT_TRUE(Running(data.Join("missing/folder")));  // cannot be opened
}

TEST_F(HomeTest, TrashFolders) {
  struct Case {
    std::string path;
    bool trash;
  } cases[] = {
      {"/Users/a/.Trash/Veltrin.app", true},
      {"/Volumes/USB/.Trashes/501/Veltrin.app", true},
      {"/media/usb/.Trash-1000/files/Veltrin.app", true},
      {home_.Join(".local/share/Trash/files/Veltrin.app"), true},
      {"/media/usb/.Trash-x/files/Veltrin.app", false},
      {"/Users/a/Trash/Veltrin.app", false},
      {"/Applications/Veltrin.app", false},
  };
  for (const Case& c : cases) EXPECT_EQ(InTrash(c.path), c.trash) << c.path;
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_TRUE(InTrash("/data/Trash/files/Veltrin.app"));
}

// A bundle with the program inside, a data directory and a login item.
class TrashTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    home_.Put("Applications/Veltrin.app/Contents/MacOS/skerrow", "");
    ASSERT_TRUE(base::MakeDirs(data_).ok());
    ASSERT_TRUE(StartWithComputer(program_).ok());
  }
  bool ItemThere() { return base::Exists(LoginItemPath(home_.path())); }
  void MoveTo(const std::string& rel) {
    std::string to = home_.Join(rel);
    ASSERT_TRUE(base::MakeDirs(base::DirName(to)).ok());
    ASSERT_TRUE(base::Rename(bundle_, to).ok());
  }

  std::string bundle_ = home_.Join("Applications/Veltrin.app");
  std::string program_ = bundle_ + "/Contents/MacOS/skerrow";
  std::string data_ = home_.Join("data");
};

TEST_F(TrashTest, RuleFollowsTheOpenBundle) {
  struct Case {
    const char* name;
    std::function<void()> act;
    bool trashed;
  } cases[] = {
      {"to the Trash", [&] { MoveTo(".local/share/Trash/files/Veltrin.app"); }, true},
      {"elsewhere", [&] { MoveTo("Desktop/Veltrin.app"); }, false},
      {"deleted", [&] { ASSERT_TRUE(base::RemoveAll(bundle_).ok()); }, true},
  };
  for (const Case& c : cases) {
    home_.Put("Applications/Veltrin.app/Contents/MacOS/skerrow", "");
    testkit::FakeClock clock;
    base::Context ctx = base::Context::Background().WithClock(clock);
    std::atomic<bool> result{!c.trashed};
    base::Task watch([&] { result = trashed(ctx, bundle_, data_); });
    ASSERT_TRUE(clock.WaitForTimers(1));  // it looked, found the bundle, and waits
    c.act();
    clock.Advance(2s);
    watch.Join();
    EXPECT_EQ(result, c.trashed) << c.name;
    IGNORE_ERROR(base::RemoveAll(home_.Join(".local")));
    IGNORE_ERROR(base::RemoveAll(home_.Join("Desktop")));
  }
}

TEST_F(TrashTest, WatcherEndsWhenAnAgentRunsOrTimeRunsOut) {
  testkit::FakeClock clock;
  base::Context ctx = base::Context::Background().WithClock(clock);
  {
    base::FileLock agent = lockOnce(base::JoinPath(data_, "background.lock"));
    EXPECT_FALSE(trashed(ctx, bundle_, data_));
  }
  std::atomic<bool> result{true};
  base::Task watch([&] { result = trashed(ctx, bundle_, data_); });
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(2s);
  }
  watch.Join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(trashed(ctx, "", data_));
}

TEST_F(TrashTest, BundleMovedToTheTrashRemovesTheLoginItem) {
  testkit::FakeClock clock;
  base::Context ctx = base::Context::Background().WithClock(clock);
  base::Task watch([&] { watchTrash(ctx, program_, data_); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  {
    base::FileLock second = lockOnce(base::JoinPath(data_, "trash-watch.lock"));
    EXPECT_FALSE(second.held());  // one watcher at a time
  }
  watchTrash(ctx, program_, data_);  // a second watcher returns at once
  MoveTo(".local/share/Trash/files/Veltrin.app");
  clock.Advance(2s);
  watch.Join();
  EXPECT_FALSE(ItemThere());
  EXPECT_TRUE(lockOnce(base::JoinPath(data_, "trash-watch.lock")).held());  // released
}

TEST_F(TrashTest, BundleMovedElsewhereKeepsTheLoginItem) {
  testkit::FakeClock clock;
  base::Context ctx = base::Context::Background().WithClock(clock);
  base::Task watch([&] { watchTrash(ctx, program_, data_); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  MoveTo("Desktop/Veltrin.app");
  clock.Advance(2s);
  watch.Join();
  EXPECT_TRUE(ItemThere());
}

}  // namespace
}  // namespace agent
