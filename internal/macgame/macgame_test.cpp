#include "macgame/macgame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "codec/hash.h"
#include "proc/proc.h"
#include "testing/temp_dir.h"

namespace macgame {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string Read(const std::string& path) { return base::ReadFile(path).value_or("<missing>"); }

std::string LinkOf(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "<not a link>" : std::string(buf, static_cast<size_t>(n));
}

void Script(const std::string& path, const std::string& body) {
  ASSERT_TRUE(base::MakeDirs(base::DirName(path)).ok());
  ASSERT_TRUE(base::WriteFileAtomic(path, "#!/bin/sh\n" + body + "\n", 0755).ok());
}

class WrapTest : public ::testing::Test {
 protected:
  WrapTest() {
    MakeHome("home", "exit 0");
    folder_ = dir_.Join("data/game-app");
  }

  // A fake Java home whose launcher is a script.
  std::string MakeHome(const std::string& rel, const std::string& java_body,
                       bool with_release = true) {
    std::string home = dir_.Join(rel);
    Script(home + "/bin/java", java_body);
    dir_.Put(rel + "/" + std::string(kLauncherLibrary), "lib");
    dir_.Put(rel + "/conf/security", "c");
    dir_.Put(rel + "/legal/x", "l");
    if (with_release) dir_.Put(rel + "/release", "JAVA_VERSION=\"17\"");
    return home + "/bin/java";
  }

  std::string Wrap(const std::string& java, std::string_view icon = "ICON") {
    return wrapper_.Wrap(folder_, "Veltrin", "dovrel.minecraft.game", icon, java);
  }
  std::string App(const std::string& rel = "") {
    return base::JoinPath(folder_ + "/Veltrin.app/Contents", rel);
  }

  testkit::TempDir dir_;
  std::string folder_;
  Wrapper wrapper_{""};
};

TEST(Plist, GoldenText) {
  EXPECT_EQ(Plist("A&B <x>", "id.\"q\""),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>CFBundleExecutable</key><string>java</string>\n"
            "\t<key>CFBundleIdentifier</key><string>id.\"q\"</string>\n"
            "\t<key>CFBundleName</key><string>A&amp;B &lt;x&gt;</string>\n"
            "\t<key>CFBundleDisplayName</key><string>A&amp;B &lt;x&gt;</string>\n"
            "\t<key>CFBundleIconFile</key><string>app.icns</string>\n"
            "\t<key>CFBundlePackageType</key><string>APPL</string>\n"
            "\t<key>CFBundleShortVersionString</key><string>1.0</string>\n"
            "\t<key>LSApplicationCategoryType</key><string>public.app-category.games</string>\n"
            "\t<key>LSSupportsGameMode</key><true/>\n"
            "\t<key>NSHighResolutionCapable</key><true/>\n"
            "</dict>\n"
            "</plist>\n");
}

TEST_F(WrapTest, BuildsTheBundle) {
  std::string java = dir_.Join("home/bin/java");
  EXPECT_EQ(Wrap(java), App("MacOS/java"));
  EXPECT_EQ(Read(App("MacOS/java")), Read(java));
  EXPECT_EQ(base::Stat(App("MacOS/java"))->mode & 0777, 0755u);
  EXPECT_EQ(Read(App("Info.plist")), Plist("Veltrin", "dovrel.minecraft.game"));
  EXPECT_EQ(base::Stat(App("Info.plist"))->mode & 0777, 0644u);
  EXPECT_EQ(Read(App("Resources/app.icns")), "ICON");
  for (const char* entry : {"lib", "conf", "legal", "release"}) {
    EXPECT_EQ(LinkOf(App(entry)), dir_.Join("home") + "/" + entry) << entry;
  }
  EXPECT_EQ(Read(folder_ + "/Veltrin.java-source"), codec::Sha256Hex(Read(java)));
}

TEST_F(WrapTest, ASecondCallWritesNothing) {
  std::string java = dir_.Join("home/bin/java");
  ASSERT_EQ(Wrap(java), App("MacOS/java"));
  auto snapshot = [&] {
    std::vector<std::pair<std::string, int64_t>> out;
    EXPECT_TRUE(base::Walk(folder_, [&](const std::string& rel, const base::FileInfo& info) {
                  out.emplace_back(rel, info.mtime_ns);
                  return base::WalkStep::kContinue;
                }).ok());
    return out;
  };
  auto before = snapshot();
  ::usleep(20000);
  EXPECT_EQ(Wrap(java), App("MacOS/java"));
  EXPECT_EQ(snapshot(), before);

  // No icon: none written, and an old one stays.
  EXPECT_EQ(Wrap(java, ""), App("MacOS/java"));
  EXPECT_EQ(Read(App("Resources/app.icns")), "ICON");

  // A new runtime replaces the launcher.
  std::string other = MakeHome("home2", "echo other; exit 0");
  EXPECT_EQ(Wrap(other), App("MacOS/java"));
  EXPECT_EQ(Read(App("MacOS/java")), Read(other));
  EXPECT_EQ(LinkOf(App("lib")), dir_.Join("home2/lib"));

  // A launcher deleted from the bundle comes back.
  ASSERT_EQ(::unlink(App("MacOS/java").c_str()), 0);
  EXPECT_EQ(Wrap(other), App("MacOS/java"));
  EXPECT_EQ(Read(App("MacOS/java")), Read(other));
}

TEST_F(WrapTest, LinksAreMadeRight) {
  // A release-less home links the other three only.
  std::string java = MakeHome("bare", "exit 0", /*with_release=*/false);
  ASSERT_TRUE(base::MakeDirs(App("lib/sub")).ok());  // a real folder where the link goes
  dir_.Put("data/game-app/Veltrin.app/Contents/lib/sub/f", "x");
  ASSERT_EQ(::symlink(dir_.Join("elsewhere").c_str(), App("conf").c_str()), 0);
  EXPECT_EQ(Wrap(java), App("MacOS/java"));
  EXPECT_EQ(LinkOf(App("lib")), dir_.Join("bare/lib"));
  EXPECT_EQ(LinkOf(App("conf")), dir_.Join("bare/conf"));
  EXPECT_EQ(LinkOf(App("legal")), dir_.Join("bare/legal"));
  EXPECT_FALSE(base::Exists(App("release")));
}

TEST_F(WrapTest, FailuresGiveThePathBack) {
  EXPECT_EQ(Wrap(""), "");
  EXPECT_FALSE(base::Exists(folder_));

  // No launcher library: not a Java home, and no bundle.
  Script(dir_.Join("nojli/bin/java"), "exit 0");
  EXPECT_EQ(Wrap(dir_.Join("nojli/bin/java")), dir_.Join("nojli/bin/java"));
  EXPECT_FALSE(base::Exists(folder_));

  // A wrapped launcher that doesn't run.
  std::string broken = MakeHome("broken", "exit 3");
  EXPECT_EQ(Wrap(broken), broken);
  EXPECT_EQ(Wrap(dir_.Join("missing/bin/java")), dir_.Join("missing/bin/java"));
}

TEST_F(WrapTest, SignsOnlyWhenVerificationFails) {
  std::string java = dir_.Join("home/bin/java");
  std::string calls = dir_.Join("calls");
  struct Row {
    std::string name, body;
    std::vector<std::string> calls;
    bool wrapped;
  };
  const Row rows[] = {
      {"verified", "exit 0", {"--verify"}, true},
      {"signed",
       R"([ "$1" = --verify ] && exit 1; exit 0)",
       {"--verify", "--force --sign -"},
       true},
      {"unsignable", "exit 1", {"--verify", "--force --sign -"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ::unlink(calls.c_str());
    // Records its arguments without the bundle's path, which comes last.
    Script(dir_.Join("codesign"), "args=\"$*\"; echo \"${args% *}\" >> " + calls + "\n" + row.body);
    wrapper_.Codesign = dir_.Join("codesign");
    EXPECT_EQ(Wrap(java), row.wrapped ? App("MacOS/java") : java);
    std::vector<std::string> lines;
    std::string text = Read(calls);
    for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      lines.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    EXPECT_EQ(lines, row.calls);
  }
}

TEST_F(WrapTest, WrapsTheRealRuntime) {
  const std::string java = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";
  if (!base::Exists(java)) GTEST_SKIP() << "no JDK 17 here";
  std::string wrapped = Wrap(java);
  ASSERT_EQ(wrapped, App("MacOS/java"));
  auto out = proc::Run(base::Context::Background(), {wrapped, "-version"});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(out->ok());
  EXPECT_THAT(out->err, HasSubstr("17"));
}

}  // namespace
}  // namespace macgame
