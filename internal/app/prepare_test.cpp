#include <gtest/gtest.h>

#include <atomic>

#include "app/app.h"
#include "app/hub_fixture_test.h"
#include "base/datafiles.h"

namespace app {
namespace {

class PrepareTest : public HubTest {
 protected:
  // Installs the modpack as an earlier run would have.
  void InstallPackBefore() {
    pack::Installer in;
    in.Data = hub->Data;
    in.GameDir = hub->GameDir;
    in.API = modrinth.api();
    in.ModBase = modrinth.mod_base();
    ASSERT_TRUE(in.Ensure(base::Context::Background()).error.ok());
  }

  // A newer release whose pack file is no pack: the check fails and the
  // installed release stays.
  void BreakNewestRelease(testkit::FakeModrinth& modrinth) {
    testkit::AddPackReleases(modrinth);
    modrinth.AddVersion({{"id", "fo-broken"},
                         {"project_id", "fo-fake"},
                         {"version_number", "9.9"},
                         {"version_type", "release"},
                         {"loaders", {"fabric"}},
                         {"game_versions", {"26.2"}},
                         {"files", {modrinth.FileRecord("fo-broken.mrpack", "not a zip")}}});
  }

  // Runs one preparation to its end.
  app::Snapshot Prepare() {
    hub->startPrepare();
    EXPECT_TRUE(Eventually([&] {
      app::Snapshot s = hub->Snapshot();
      return !s.Preparing && (s.Ready || !s.PrepProblem.empty());
    }));
    return hub->Snapshot();
  }

  bool Offline() {
    std::lock_guard lock(hub->mu);
    return hub->offline;
  }
};

TEST_F(PrepareTest, Outcomes) {
  enum Java { kMissing, kPresent, kGone };
  struct Case {
    const char* what;
    bool installed;       // a modpack was installed by an earlier run
    bool ensure_ok;       // the modpack service answers
    std::string fail;     // the driver's install failure; empty: it works
    Java java;            // java.txt
    std::string problem;  // empty: ready
    bool offline;
  } cases[] = {
      {"a first run", false, true, "", kMissing, "", false},
      {"a first run without network", false, false, "", kMissing, std::string(kPrepOffline), false},
      {"a first install fails even with a java", false, true, "offline", kPresent,
       std::string(kPrepOffline), false},
      {"a later run offline plays the last install", true, true, "offline", kPresent, "", true},
      {"a remembered java that is gone", true, true, "offline", kGone, std::string(kPrepOffline),
       false},
      {"no remembered java", true, true, "offline", kMissing, std::string(kPrepOffline), false},
      {"a full disk", true, true, "no_space", kMissing, std::string(kPrepNoSpace), false},
      {"a driver failure that is not the network", true, true, "other", kMissing,
       std::string(kPrepAgain), false},
      {"a failed modpack check uses the installed one", true, false, "", kMissing, "", false},
      {"no modpack check and no install still plays", true, false, "no_space", kPresent, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir run;
    reports = std::make_shared<testkit::FakeReporter>();
    hub = std::make_unique<App>();
    OffTheNet(hub->Endpoints);
    hub->Data = run.Join("data");
    hub->GameDir = run.Join("game");
    hub->Report = reports;
    hub->World = side;
    hub->DriverImage = FakeDriverBytes();
    hub->Log = base::Logger::Discard();
    hub->Endpoints.Modrinth = c.ensure_ok || c.installed ? modrinth.api() : "http://127.0.0.1:1/v2";
    hub->Endpoints.ModBase = modrinth.mod_base();
    if (c.installed) InstallPackBefore();
    testkit::FakeModrinth broken;
    if (c.installed && !c.ensure_ok) {
      ASSERT_TRUE(broken.Start().ok());
      BreakNewestRelease(broken);
      hub->Endpoints.Modrinth = broken.api();
    }
    if (!c.fail.empty())
      run.Put("data/minecraft/fakedriver.json", base::DumpJson({{"install", {{"fail", c.fail}}}}));
    const std::string old_java = run.Join("old-java/bin/java");
    if (c.java == kPresent) run.Put("old-java/bin/java", "#!/bin/sh\n");
    if (c.java != kMissing) run.Put("data/java.txt", old_java + "\n");

    ASSERT_TRUE(hub->Start().ok());
    EXPECT_EQ(hub->Snapshot().FirstInstall, !c.installed);
    std::atomic<int> started{0};
    {
      std::lock_guard lock(hub->mu);
      hub->queued = [&] { started++; };
    }
    hub->update([](app::Snapshot& s) { s.Starting = "Alpha"; });

    app::Snapshot s = Prepare();
    EXPECT_EQ(s.PrepProblem, c.problem);
    EXPECT_EQ(s.Ready, c.problem.empty());
    EXPECT_EQ(hub->ready.Closed(), c.problem.empty());
    EXPECT_EQ(Offline(), c.offline);
    EXPECT_EQ(started.load(), c.problem.empty() ? 1 : 0);
    EXPECT_EQ(s.Starting, c.problem.empty() ? "Alpha" : "");
    if (c.problem.empty()) {
      EXPECT_FALSE(s.FirstInstall);
      EXPECT_EQ(s.PrepFraction, 1);
    }

    auto install = reports->WaitFor("install");
    ASSERT_TRUE(install);
    const base::Json& f = install->fields;
    EXPECT_EQ(f["ok"], c.problem.empty());
    EXPECT_EQ(f["full"], !c.installed);
    EXPECT_EQ(f["offline"], c.offline);
    EXPECT_EQ(f.contains("error"), !c.fail.empty() || (!c.ensure_ok && !c.installed));
    EXPECT_EQ(f.contains("lines"), !c.fail.empty());
    EXPECT_EQ(f["minecraft"], c.installed || c.ensure_ok ? "26.2" : "");
    if (c.fail.empty() && c.ensure_ok) {
      EXPECT_EQ(f["bytes"], 3000);
    }
    EXPECT_EQ(reports->Named("modpack_check_failed").size(), !c.ensure_ok && c.installed ? 1u : 0u);
    EXPECT_EQ(reports->SoonCount() > 0, !c.problem.empty() || !c.ensure_ok);

    // The driver's Java is remembered after a good install only.
    std::string java_txt = base::ReadFile(run.Join("data/java.txt")).value_or("");
    if (c.fail.empty() && (c.installed || c.ensure_ok)) {
      EXPECT_EQ(java_txt, run.Join("data/minecraft/fake-java/bin/java"));
      std::lock_guard lock(hub->mu);
      EXPECT_EQ(hub->java, java_txt);
    }
    hub.reset();
  }
}

TEST_F(PrepareTest, OneTaskPerRunAndOneAtATime) {
  ASSERT_TRUE(hub->Start().ok());
  std::atomic<int> started{0};
  {
    std::lock_guard lock(hub->mu);
    hub->queued = [&] { started++; };
  }
  hub->startPrepare();
  hub->startPrepare();
  ASSERT_TRUE(Eventually([&] { return hub->Snapshot().Ready; }));
  hub->startPrepare();  // once per run
  hub->RetryPrepare();
  hub->RetryPrepare();  // while the first retry runs
  ASSERT_TRUE(reports->WaitFor("install", 2));
  ASSERT_TRUE(Eventually([&] { return !hub->Snapshot().Preparing; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(reports->Named("install").size(), 2u);
  EXPECT_EQ(started.load(), 1);  // a later markReady finds nothing queued
  EXPECT_TRUE(hub->Snapshot().Ready);
}

TEST_F(PrepareTest, AfterAFailureOnlyARetryPrepares) {
  Driver({{"install", {{"fail", "offline"}}}});
  ASSERT_TRUE(hub->Start().ok());
  app::Snapshot s = Prepare();
  EXPECT_EQ(s.PrepProblem, kPrepOffline);
  hub->startPrepare();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(reports->Named("install").size(), 1u);
  Driver(base::Json::object());
  hub->RetryPrepare();
  ASSERT_TRUE(Eventually([&] { return hub->Snapshot().Ready; }));
  EXPECT_EQ(hub->Snapshot().PrepProblem, "");
}

TEST_F(PrepareTest, ProgressReachesTheSnapshot) {
  // Tasks still redraw while the hub closes, after this body and while the
  // fixture's pointer is already empty: the hook owns what it touches.
  struct Seen {
    std::mutex mu;
    std::vector<float> list;
  };
  auto seen = std::make_shared<Seen>();
  App* h = hub.get();
  hub->Changed = [seen, h] {
    float f = h->Snapshot().PrepFraction;
    std::lock_guard lock(seen->mu);
    if (seen->list.empty() || seen->list.back() != f) seen->list.push_back(f);
  };
  Driver(
      {{"install",
        {{"lines", {"download\t0/1\t0/0", "download\t1/3\t1000/3000", "download\t9/3\t9000/3000"}},
         {"then_default", true}}}});
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(Prepare().Ready);
  std::lock_guard lock(seen->mu);
  // A report without a total changes nothing; more than all shows 1.
  EXPECT_NE(std::find(seen->list.begin(), seen->list.end(), 1.0f / 3), seen->list.end());
  EXPECT_EQ(seen->list.back(), 1.0f);
}

TEST_F(PrepareTest, NoDriverInsideStillStarts) {
  hub->DriverImage = "";
  ASSERT_TRUE(hub->Start().ok());
  EXPECT_TRUE(Logged("game driver: "));
  app::Snapshot s = Prepare();
  EXPECT_EQ(s.PrepProblem, kPrepNoDriver);
  EXPECT_FALSE(s.Ready);
}

}  // namespace
}  // namespace app
