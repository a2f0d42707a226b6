#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/file.h"
#include "base/json.h"
#include "base/platform.h"
#include "codec/hash.h"
#include "selfup/files_internal.h"
#include "selfup/selfup.h"
#include "testing/fake_updates.h"
#include "testing/temp_dir.h"

namespace selfup {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kA[] = "2026.12.17-118";
constexpr char kB[] = "2026.12.18-1";
constexpr char kC[] = "2026.12.19-4";

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(updates.Start().ok());
    ASSERT_TRUE(base::MakeDirs(dir.Join("bin")).ok());
    ASSERT_TRUE(base::MakeDirs(dir.Join("data")).ok());
    program = dir.Join("bin/skerrow");
    build_a = testkit::MakeBuild(program, kA);
    up = For(kA);
  }

  Updater For(const std::string& version) {
    return Updater{.Base = updates.base(),
                   .Version = version,
                   .Data = dir.Join("data"),
                   .HTTP = nullptr,
                   .Log = nullptr,
                   .Exe = program,
                   .OnSwap = nullptr,
                   .OnFail = nullptr};
  }
  // Offers a build answering `says` as version `offered`.
  std::string Offer(const std::string& offered, const std::string& says) {
    std::string bytes = testkit::MakeBuild(dir.Join("served-" + says), says);
    updates.PutBuild(offered, bytes);
    updates.SetRecord(updates.Record(offered, offered, bytes));
    return bytes;
  }
  std::string File(const std::string& path) { return base::ReadStateFile(path, 256 << 20); }
  State Now() { return ReadState(dir.Join("data")); }
  std::string Hit() { return updates.record_path(); }

  testkit::TempDir dir;
  testkit::FakeUpdates updates;
  std::string program, build_a;
  Updater up;
};

TEST_F(UpdaterTest, PutsANewerBuildInPlace) {
  std::string b = Offer(kB, kB);
  std::vector<std::string> swapped;
  up.OnSwap = [&](const std::string& v) { swapped.push_back(v); };
  auto got = up.Check(base::Context::Background());
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, kB);
  EXPECT_EQ(swapped, std::vector<std::string>{kB});
  EXPECT_EQ(File(program), b);
  EXPECT_EQ(File(program + ".prev"), build_a);
  EXPECT_FALSE(base::Exists(program + ".new"));
  EXPECT_EQ(base::Stat(program).value().mode, 0755u);
  EXPECT_EQ(Now(),
            (State{.Trying = kB, .Previous = kA, .Attempts = 0, .Bad = {}, .RolledBack = ""}));
  EXPECT_EQ(VersionOf(base::Context::Background(), program).value(), kB);

  // The waiting build is seen, and not fetched again.
  EXPECT_EQ(up.Pending(), kB);
  EXPECT_EQ(up.Check(base::Context::Background()).value(), "");
  EXPECT_EQ(updates.Hits("/builds/" + std::string(kB)), 1);
}

TEST_F(UpdaterTest, ChecksThatChangeNothing) {
  // A build without updates never asks.
  for (const char* v : {"", "dev"}) {
    Updater dev = For(v);
    EXPECT_EQ(dev.Check(base::Context::Background()).value(), "");
  }
  Updater no_base = For(kA);
  no_base.Base = "";
  EXPECT_EQ(no_base.Check(base::Context::Background()).value(), "");
  EXPECT_EQ(updates.Hits(Hit()), 0);

  // No record; the same version; an older one; one given up before.
  EXPECT_EQ(up.Check(base::Context::Background()).value(), "");
  Offer(kA, kA);
  EXPECT_EQ(up.Check(base::Context::Background()).value(), "");
  Offer("2026.12.1-5", "2026.12.1-5");
  EXPECT_EQ(up.Check(base::Context::Background()).value(), "");
  ASSERT_TRUE(
      WriteState(dir.Join("data"),
                 State{.Trying = "", .Previous = "", .Attempts = 0, .Bad = {kB}, .RolledBack = ""})
          .ok());
  Offer(kB, kB);
  EXPECT_EQ(up.Check(base::Context::Background()).value(), "");
  EXPECT_EQ(updates.Hits("/builds/" + std::string(kB)), 0);
  EXPECT_EQ(File(program), build_a);

  // A folder we cannot write (a system install) is left alone.
  Updater system = For(kA);
  system.Exe = "/proc/skerrow";
  ASSERT_TRUE(WriteState(dir.Join("data"), State{}).ok());
  int hits = updates.Hits(Hit());
  EXPECT_EQ(system.Check(base::Context::Background()).value(), "");
  EXPECT_EQ(updates.Hits(Hit()), hits);
}

TEST_F(UpdaterTest, BadRecordsFailAndChangeNothing) {
  std::string b = testkit::MakeBuild(dir.Join("b"), kB);
  updates.PutBuild("b", b);
  const std::string url = updates.build_url("b"), sha = codec::Sha256Hex(b);
  auto record = [&](const std::string& u, const std::string& digest, int64_t size) {
    base::Json j = {{"Version", kB}, {"URL", u}, {"Sha256", digest}, {"SIZE", size}};
    return base::DumpJson(j, base::JsonStyle::kCompact);
  };
  const std::string odd = std::string("odd release {Version:") + kB + " URL:";
  struct Case {
    std::string record;
    std::string error;  // the start of the error
  };
  const Case cases[] = {
      {"not json", "json: "},
      {"[1,2]", "update record is not a JSON object"},
      {"{\"version\":\"" + std::string(kB) + "\",\"pad\":\"" + std::string(70 << 10, 'x') + "\"}",
       "json: "},
      {R"({"version":")" + std::string(kB) + R"(","size":"5"})",
       "update record: size is not a whole number"},
      {R"({"version":")" + std::string(kB) + R"(","size":5.5})",
       "update record: size is not a whole number"},
      {R"({"version":5})", "update record: version is not a text"},
      {record(url, sha, 0), odd + url + " SHA256:" + sha + " Size:0}"},
      {record(url, sha, (int64_t{512} << 20) + 1), odd},
      {record(url, sha.substr(1), static_cast<int64_t>(b.size())), odd},
      {record(url, std::string(64, 'g'), static_cast<int64_t>(b.size())), odd},
      {record("http://127.0.0.1.evil.example/b", sha, static_cast<int64_t>(b.size())), odd},
      {record("http://127.0.0.1@evil.example/b", sha, static_cast<int64_t>(b.size())), odd},
      {record("http://updates.example/b", sha, static_cast<int64_t>(b.size())), odd},
      {record(url, sha, static_cast<int64_t>(b.size()) - 1),
       base::Sprintf("got %zu bytes, want %zu", b.size(), b.size() - 1)},
      {record(url, std::string(64, 'a'), static_cast<int64_t>(b.size())),
       "download doesn't match its checksum"},
      {record(updates.build_url("missing"), sha, static_cast<int64_t>(b.size())),
       updates.build_url("missing") + ": 404 Not Found"},
  };
  for (const Case& c : cases) {
    updates.SetRecord(c.record);
    auto got = up.Check(base::Context::Background());
    ASSERT_FALSE(got.has_value()) << c.record.substr(0, 200);
    EXPECT_THAT(got.error().text(), HasSubstr(c.error)) << c.record.substr(0, 200);
    EXPECT_EQ(File(program), build_a);
    EXPECT_FALSE(base::Exists(program + ".new"));
    EXPECT_FALSE(base::Exists(program + ".prev"));
    EXPECT_EQ(Now(), State{});
  }
  // "%s: %s" of the missing build names its address; a plain 404 of the
  // record is no record at all.
  updates.SetRecordStatus(500);
  auto got = up.Check(base::Context::Background());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(),
            updates.base() + base::kOS + "-" + base::kArch + ".json: 500 Internal Server Error");
  updates.SetRecordStatus(302);
  EXPECT_THAT(up.Check(base::Context::Background()).error().text(), HasSubstr("302 Found"));
  updates.SetRecordStatus(404);
  EXPECT_EQ(up.Check(base::Context::Background()).value(), "");

  // A base that could be anyone's.
  Updater bad = For(kA);
  bad.Base = "http://127.0.0.1.evil.example/update/";
  EXPECT_EQ(bad.Check(base::Context::Background()).error().text(),
            "update base \"http://127.0.0.1.evil.example/update/\" is neither https nor 127.0.0.1");
}

TEST_F(UpdaterTest, AnUppercaseDigestIsTheSame) {
  std::string b = testkit::MakeBuild(dir.Join("b"), kB);
  updates.PutBuild("b", b);
  std::string upper = codec::Sha256Hex(b);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  base::Json j = {
      {"version", kB}, {"url", updates.build_url("b")}, {"sha256", upper}, {"size", b.size()}};
  updates.SetRecord(base::DumpJson(j));
  EXPECT_EQ(up.Check(base::Context::Background()).value(), kB);
}

TEST_F(UpdaterTest, ABuildThatDoesNotSayItsVersionIsGivenUp) {
  Offer(kB, kC);
  auto got = up.Check(base::Context::Background());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(),
            std::string("new build ") + kB + " didn't run: says it's \"" + kC + "\"");
  EXPECT_EQ(File(program), build_a);
  EXPECT_FALSE(base::Exists(program + ".new"));
  EXPECT_EQ(Now().Bad, std::vector<std::string>{kB});
  // Never fetched again; a later one is.
  EXPECT_EQ(up.Check(base::Context::Background()).value(), "");
  EXPECT_EQ(updates.Hits("/builds/" + std::string(kB)), 1);

  // A file that does not run at all.
  updates.PutBuild(kC, "#!/no/such/interpreter\n");
  base::Json j = {{"version", kC},
                  {"url", updates.build_url(kC)},
                  {"sha256", codec::Sha256Hex("#!/no/such/interpreter\n")},
                  {"size", 23}};
  updates.SetRecord(base::DumpJson(j));
  got = up.Check(base::Context::Background());
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().text(), StartsWith(std::string("new build ") + kC + " didn't run: "));
  EXPECT_EQ(Now().Bad, (std::vector<std::string>{kB, kC}));
}

TEST_F(UpdaterTest, AManualInstallOverATrialClearsIt) {
  ASSERT_TRUE(
      WriteState(dir.Join("data"),
                 State{.Trying = kB, .Previous = kA, .Attempts = 2, .Bad = {}, .RolledBack = ""})
          .ok());
  Updater later = For(kC);
  EXPECT_EQ(later.Check(base::Context::Background()).value(), "");
  EXPECT_EQ(Now().Trying, "");
  EXPECT_EQ(Now().Attempts, 0);

  // A trial whose file is gone (something else replaced it) is dropped too.
  ASSERT_TRUE(
      WriteState(dir.Join("data"),
                 State{.Trying = kB, .Previous = kA, .Attempts = 1, .Bad = {}, .RolledBack = ""})
          .ok());
  EXPECT_EQ(up.Pending(), "");  // the program says it is A
  EXPECT_EQ(up.Check(base::Context::Background()).value(), "");
  EXPECT_EQ(Now().Trying, "");
}

TEST_F(UpdaterTest, GuardCountsStartsAndGoesBackAtTheFourth) {
  std::string b = Offer(kB, kB);
  ASSERT_EQ(up.Check(base::Context::Background()).value(), kB);
  Updater trial = For(kB);
  for (int start = 1; start <= 3; start++) {
    EXPECT_EQ(trial.Guard(), "") << start;
    EXPECT_EQ(Now().Attempts, start);
  }
  EXPECT_EQ(trial.Guard(), program);
  EXPECT_EQ(File(program), build_a);
  EXPECT_EQ(File(program + ".bad"), b);
  EXPECT_FALSE(base::Exists(program + ".prev"));
  EXPECT_EQ(Now(),
            (State{.Trying = "", .Previous = kA, .Attempts = 0, .Bad = {kB}, .RolledBack = kB}));
  EXPECT_EQ(up.TakeRolledBack(), kB);
  EXPECT_EQ(up.TakeRolledBack(), "");
  EXPECT_EQ(Now().RolledBack, "");
  // Another build's starts are not counted.
  EXPECT_EQ(up.Guard(), "");
  EXPECT_EQ(Now().Attempts, 0);
}

TEST_F(UpdaterTest, GuardWithoutAPreviousFileKeepsCounting) {
  ASSERT_TRUE(
      WriteState(
          dir.Join("data"),
          State{.Trying = kA, .Previous = "2026.1.1-1", .Attempts = 0, .Bad = {}, .RolledBack = ""})
          .ok());
  for (int start = 1; start <= 6; start++) {
    EXPECT_EQ(up.Guard(), "");
    EXPECT_EQ(Now().Attempts, start);
  }
  EXPECT_EQ(File(program), build_a);
  // Confirmed: counting ends and the bad file goes.
  dir.Put("bin/skerrow.bad", "old");
  up.MarkGood();
  EXPECT_EQ(
      Now(),
      (State{.Trying = "", .Previous = "2026.1.1-1", .Attempts = 0, .Bad = {}, .RolledBack = ""}));
  EXPECT_FALSE(base::Exists(program + ".bad"));
  up.MarkGood();  // nothing to confirm
  EXPECT_EQ(Now().Previous, "2026.1.1-1");
}

TEST_F(UpdaterTest, CorruptStateReadsEmpty) {
  dir.Put("data/update.json", "{\"trying\": ");
  EXPECT_EQ(Now(), State{});
  EXPECT_EQ(up.Guard(), "");
  dir.Put("data/update.json", R"({"Trying":"x","ATTEMPTS":"2","bad":["a",3]})");
  EXPECT_EQ(Now(),
            (State{.Trying = "x", .Previous = "", .Attempts = 0, .Bad = {"a"}, .RolledBack = ""}));

  // Written in the record's order, empty members left out.
  ASSERT_TRUE(
      WriteState(dir.Join("data"),
                 State{.Trying = kB, .Previous = kA, .Attempts = 2, .Bad = {kC}, .RolledBack = ""})
          .ok());
  EXPECT_EQ(File(dir.Join("data/update.json")),
            std::string("{\n  \"trying\": \"") + kB + "\",\n  \"previous\": \"" + kA +
                "\",\n  \"attempts\": 2,\n  \"bad\": [\n    \"" + kC + "\"\n  ]\n}\n");
}

TEST_F(UpdaterTest, TheProgramPathIsNeverMissing) {
  // Two builds swapped in and rolled back many times while another thread
  // looks at the program path.
  std::string b = testkit::MakeBuild(dir.Join("b"), kB);
  std::atomic<bool> stop = false;
  std::atomic<int> missing = 0, looks = 0;
  std::thread watcher([&] {
    while (!stop) {
      struct stat st;
      if (::stat(program.c_str(), &st) != 0) missing++;
      looks++;
    }
  });
  for (int i = 0; i < 200; i++) {
    ASSERT_TRUE(base::WriteFileStraight(program + ".new", b, 0755).ok());
    ASSERT_TRUE(internal::SwapIn(program).ok());
    ASSERT_EQ(File(program), b);
    ASSERT_TRUE(internal::GoBack(program).ok());
    ASSERT_EQ(File(program), build_a);
  }
  stop = true;
  watcher.join();
  EXPECT_EQ(missing, 0);
  EXPECT_GT(looks, 200);

  // A failed swap leaves the program and no stray link.
  ::unlink((program + ".new").c_str());
  EXPECT_FALSE(internal::SwapIn(program).ok());
  EXPECT_EQ(File(program), build_a);
  EXPECT_FALSE(base::Exists(program + ".prev"));
  EXPECT_FALSE(internal::GoBack(program).ok());
  EXPECT_EQ(File(program), build_a);
  EXPECT_FALSE(base::Exists(program + ".bad"));
}

TEST_F(UpdaterTest, RunReplacesTheProcessWithNothingInherited) {
  const std::string out = dir.Join("run.out");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A socket and a file opened without close-on-exec, as a library might.
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    int file = ::open(program.c_str(), O_RDONLY);
    (void)sock;
    (void)file;
    ::setenv("FAKEBUILD_OUT", out.c_str(), 1);
    char a0[] = "skerrow", a1[] = "-background", a2[] = "two words";
    char* argv[] = {a0, a1, a2, nullptr};
    AtStart(3, argv);
    selfup::Run(program);
    _exit(99);  // Run returned
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(File(out),
            "arg\t" + program + "\narg\t-background\narg\ttwo words\nfd\t0\nfd\t1\nfd\t2\n");

  // A program that is not there: Run returns.
  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    selfup::Run(dir.Join("missing"));
    _exit(7);
  }
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST_F(UpdaterTest, VersionOfKeepsOnlySomeOutput) {
  EXPECT_EQ(VersionOf(base::Context::Background(), program).value(), kA);
  dir.Put("chatty", "#!/bin/sh\nhead -c 10000000 /dev/zero | tr '\\0' x\n");
  ASSERT_EQ(::chmod(dir.Join("chatty").c_str(), 0755), 0);
  auto got = VersionOf(base::Context::Background(), dir.Join("chatty"));
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->size(), size_t{64} << 10);
  dir.Put("fails", "#!/bin/sh\necho 1.2.3-4; exit 3\n");
  ASSERT_EQ(::chmod(dir.Join("fails").c_str(), 0755), 0);
  EXPECT_EQ(VersionOf(base::Context::Background(), dir.Join("fails")).error().text(),
            "exit status 3");
  EXPECT_FALSE(VersionOf(base::Context::Background(), dir.Join("missing")).has_value());
}

TEST_F(UpdaterTest, LifeOfOneUpdateAndARollBack) {
  // A puts B in place; B starts three times and is confirmed.
  std::string b = Offer(kB, kB);
  ASSERT_EQ(up.Check(base::Context::Background()).value(), kB);
  EXPECT_EQ(VersionOf(base::Context::Background(), program).value(), kB);
  EXPECT_EQ(VersionOf(base::Context::Background(), program + ".prev").value(), kA);
  Updater run_b = For(kB);
  for (int start = 1; start <= 3; start++) EXPECT_EQ(run_b.Guard(), "");
  EXPECT_EQ(Now().Attempts, 3);
  run_b.MarkGood();
  EXPECT_EQ(Now(),
            (State{.Trying = "", .Previous = kA, .Attempts = 0, .Bad = {}, .RolledBack = ""}));
  EXPECT_EQ(File(program), b);
  EXPECT_EQ(File(program + ".prev"), build_a);

  // B puts C in place; C never gets confirmed and goes at its fourth start.
  std::string c = Offer(kC, kC);
  ASSERT_EQ(run_b.Check(base::Context::Background()).value(), kC);
  EXPECT_EQ(File(program + ".prev"), b);
  Updater run_c = For(kC);
  EXPECT_EQ(run_c.Pending(), "");  // C itself runs: nothing waits
  EXPECT_EQ(run_b.Pending(), kC);
  for (int start = 1; start <= 3; start++) EXPECT_EQ(run_c.Guard(), "");
  EXPECT_EQ(run_c.Guard(), program);
  EXPECT_EQ(VersionOf(base::Context::Background(), program).value(), kB);
  EXPECT_EQ(File(program + ".bad"), c);
  EXPECT_FALSE(base::Exists(program + ".prev"));
  EXPECT_EQ(run_b.TakeRolledBack(), kC);
  EXPECT_EQ(Now(),
            (State{.Trying = "", .Previous = kB, .Attempts = 0, .Bad = {kC}, .RolledBack = ""}));
  // C is never fetched again.
  EXPECT_EQ(run_b.Check(base::Context::Background()).value(), "");
  EXPECT_EQ(updates.Hits("/builds/" + std::string(kC)), 1);
}

TEST_F(UpdaterTest, CancelStopsASlowDownload) {
  std::string big = testkit::MakeBuild(dir.Join("b"), kB) + std::string(4 << 20, 'z');
  updates.PutBuild("slow", big);
  base::Json j = {{"version", kB},
                  {"url", updates.build_url("slow")},
                  {"sha256", codec::Sha256Hex(big)},
                  {"size", big.size()}};
  updates.SetRecord(base::DumpJson(j));
  updates.SetSlow(true);
  base::Context ctx = base::Context::Background().WithTimeout(std::chrono::milliseconds(300));
  auto got = up.Check(ctx);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(base::ErrDeadlineExceeded)) << got.error().text();
  EXPECT_FALSE(base::Exists(program + ".new"));
  EXPECT_EQ(File(program), build_a);
}

}  // namespace
}  // namespace selfup
