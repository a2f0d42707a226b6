#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/endpoints.h"
#include "base/file.h"
#include "base/json.h"
#include "finder/finder.h"
#include "proc/proc.h"
#include "testing/fake_home.h"
#include "testing/temp_dir.h"
#include "watch.h"

namespace hubwatch {
namespace {

std::vector<base::Json> Lines(const std::string& out) {
  std::vector<base::Json> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    auto json = base::ParseJson(out.substr(start, end - start));
    EXPECT_TRUE(json) << out.substr(start, end - start);
    if (json) lines.push_back(*json);
    start = end + 1;
  }
  return lines;
}

TEST(Hubwatch, RunsTheHubWithTheFakes) {
  testkit::TempDir dir;
  proc::Options opts;
  opts.input = "show 1\nshow 2\nbogus\nquit\n";
  opts.timeout = std::chrono::seconds(120);
  auto run = proc::Run(base::Context::Background(),
                       {HUBWATCH_PROGRAM, "--fakes", "--data", dir.Join("data")}, opts);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  std::vector<base::Json> lines = Lines(run->out);
  ASSERT_FALSE(lines.empty());
  // The first line is the whole start snapshot.
  EXPECT_TRUE(lines[0].contains("Screen"));
  EXPECT_TRUE(lines[0].contains("Servers"));
  EXPECT_EQ(lines[0]["LinkText"], app::Endpoints().DefaultLinkText);
  // Lines carry what changed since the last one printed, so "show 1" may
  // be folded into "show 2"; the screen ends at the last one shown.
  base::Json screen;
  for (const base::Json& l : lines) {
    if (l.contains("Screen")) screen = l["Screen"];
  }
  EXPECT_EQ(screen, 2) << run->out;
  EXPECT_NE(run->err.find("unknown action bogus"), std::string::npos);
  EXPECT_FALSE(base::Exists(dir.Join("data/running.port")));
}

TEST(Hubwatch, PlayAndCancelAStart) {
  testkit::TempDir dir;
  proc::Options opts;
  // No account: the start waits until it is cancelled.
  opts.input = "play Castle\ncancel-start\nnew-world Castle\nquit\n";
  opts.timeout = std::chrono::seconds(120);
  auto run = proc::Run(base::Context::Background(),
                       {HUBWATCH_PROGRAM, "--fakes", "--data", dir.Join("data")}, opts);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  bool starting = false, cleared = false;
  for (const base::Json& l : Lines(run->out)) {
    if (l.contains("Starting") && l["Starting"] == "Castle") starting = true;
    if (starting && l.contains("Starting") && l["Starting"] == "") cleared = true;
  }
  EXPECT_TRUE(cleared) << run->out;
  EXPECT_NE(run->err.find("new-world NAME MODE [LINK]"), std::string::npos) << run->err;
}

// A world of the game folder the keeper has not reported yet is a row of
// the worlds list, and its row plays it.
TEST(Hubwatch, PlayARow) {
  testkit::TempDir dir;
  dir.Put("data/game/saves/Castle/level.dat", testkit::LevelDat("Castle"));
  const std::string id = finder::World{.Path = dir.Join("data/game/saves/Castle")}.ID();
  proc::Options opts;
  opts.input = "show 2\nplay-row " + id + "\nplay-row nope\nquit\n";
  opts.timeout = std::chrono::seconds(120);
  auto run = proc::Run(base::Context::Background(),
                       {HUBWATCH_PROGRAM, "--fakes", "--data", dir.Join("data")}, opts);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  bool listed = false, starting = false;
  for (const base::Json& l : Lines(run->out)) {
    if (l.contains("Backups") && l["Backups"].dump().find(id) != std::string::npos) listed = true;
    if (l.contains("Starting") && l["Starting"] == "Castle") starting = true;
  }
  EXPECT_TRUE(listed) << run->out;
  EXPECT_TRUE(starting) << run->out;
  EXPECT_NE(run->err.find("no row nope"), std::string::npos) << run->err;
}

TEST(Hubwatch, SignInActions) {
  testkit::TempDir dir;
  proc::Options opts;
  opts.input =
      "add-account\ncancel-add\nswitch Kid\nnot-prism\nretry-signin\nuse-prism Nobody\nquit\n";
  opts.timeout = std::chrono::seconds(120);
  auto run = proc::Run(base::Context::Background(),
                       {HUBWATCH_PROGRAM, "--fakes", "--data", dir.Join("data")}, opts);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_EQ(run->err.find("unknown action"), std::string::npos) << run->err;
  // Adding shows the sign-in screen; giving up returns to the worlds.
  bool adding = false, given_up = false, switched = false;
  for (const base::Json& l : Lines(run->out)) {
    if (l.contains("Adding") && l["Adding"] == true) adding = true;
    if (adding && l.contains("Adding") && l["Adding"] == false) given_up = true;
    if (l.contains("Current") && l["Current"] == "Kid") switched = true;
  }
  EXPECT_TRUE(given_up) << run->out;
  EXPECT_TRUE(switched) << run->out;
}

TEST(Hubwatch, BackupRestoreAndConnect) {
  testkit::TempDir dir;
  proc::Options opts;
  // Nobody is signed in: the pass and the restore do nothing; the form's
  // address without a key gets its problem; there are no friends to join.
  opts.input = "backup\nrestore\nconnect backups.example\njoin-friend 7\nquit\n";
  opts.timeout = std::chrono::seconds(120);
  auto run = proc::Run(base::Context::Background(),
                       {HUBWATCH_PROGRAM, "--fakes", "--data", dir.Join("data")}, opts);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_EQ(run->err.find("unknown action"), std::string::npos) << run->err;
  bool problem = false;
  for (const base::Json& l : Lines(run->out)) {
    if (l.contains("ConnectProblem") &&
        l["ConnectProblem"] == "Type the key that goes with this server.")
      problem = true;
  }
  EXPECT_TRUE(problem) << run->out;
  EXPECT_NE(run->err.find("no friend 7"), std::string::npos) << run->err;
}

TEST(Hubwatch, PeopleActions) {
  // Nobody is signed in: requests fail with their notices; bad lines are
  // refused with their usage. A line carries the snapshot as it is when
  // printed, so two notices a moment apart can fold into one: each request
  // that fails with a notice runs on a hub of its own.
  struct Seen {
    std::set<std::string> problems, notices;
    std::string out, err;
  };
  auto watch = [](const std::string& input) {
    testkit::TempDir dir;
    proc::Options opts;
    opts.input = input;
    opts.timeout = std::chrono::seconds(120);
    auto run = proc::Run(base::Context::Background(),
                         {HUBWATCH_PROGRAM, "--fakes", "--data", dir.Join("data")}, opts);
    Seen seen;
    EXPECT_TRUE(run) << run.error().text();
    if (!run) return seen;
    EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_EQ(run->err.find("unknown action"), std::string::npos) << run->err;
    for (const base::Json& l : Lines(run->out)) {
      if (l.contains("FormProblem")) seen.problems.insert(l["FormProblem"].get<std::string>());
      if (l.contains("Notice")) seen.notices.insert(l["Notice"].get<std::string>());
    }
    seen.out = run->out;
    seen.err = run->err;
    return seen;
  };

  Seen run = watch(
      "make-group   \nmake-group Family\nmove x\nanswer 3 maybe\n"
      "invite nope people=1\ninvite nope people=a\nopen-friend 5\nadd-friend\nquit\n");
  EXPECT_TRUE(run.problems.contains("Type a name for the group.")) << run.out;
  EXPECT_TRUE(run.problems.contains("Type their Minecraft name.")) << run.out;
  EXPECT_TRUE(run.notices.contains("Couldn't make the group. Check the internet, then try again."))
      << run.out;
  for (const char* err : {"move P G TO", "answer ID yes|no", "no row nope", "no friend 5",
                          "invite ROW [people=1,2] [groups=3] [out=4]"})
    EXPECT_NE(run.err.find(err), std::string::npos) << err << "\n" << run.err;

  run = watch("move 1 0 2\nquit\n");
  EXPECT_TRUE(run.notices.contains("Couldn't move them. Check the internet, then try again."))
      << run.out;
}

// A world's page opens from its row; its rename form opens; throwing away
// or bringing back what is not a row names it.
TEST(Hubwatch, WorldPageActions) {
  testkit::TempDir dir;
  dir.Put("data/game/saves/Castle/level.dat", testkit::LevelDat("Castle"));
  const std::string id = finder::World{.Path = dir.Join("data/game/saves/Castle")}.ID();
  proc::Options opts;
  opts.input = "show 2\nopen-world " + id + "\nopen-rename " + id +
               "\ngive-name Fort\nopen-rename nope\nthrow-away nope\nbring-back-copy nope\n"
               "quit\n";
  opts.timeout = std::chrono::seconds(120);
  auto run = proc::Run(base::Context::Background(),
                       {HUBWATCH_PROGRAM, "--fakes", "--data", dir.Join("data")}, opts);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_EQ(run->err.find("unknown action"), std::string::npos) << run->err;
  bool opened = false, page = false, renaming = false;
  for (const base::Json& l : Lines(run->out)) {
    if (l.contains("Page") && l["Page"] == id) opened = true;
    if (opened && l.contains("PageMoments") && l["PageMoments"] == base::Json::array({"now"}))
      page = true;
    if (l.contains("Screen") && l["Screen"] == 8 && l.contains("Rename") && l["Rename"] == "Castle")
      renaming = true;
  }
  EXPECT_TRUE(page) << run->out;
  EXPECT_TRUE(renaming) << run->out;
  EXPECT_NE(run->err.find("no row or group nope"), std::string::npos) << run->err;
  EXPECT_NE(run->err.find("no row nope"), std::string::npos) << run->err;
}

// From the page's now moment the new-copy page opens and the copy is made;
// a moment the page lacks is named.
TEST(Hubwatch, CopyActions) {
  testkit::TempDir dir;
  dir.Put("data/game/saves/Castle/level.dat", testkit::LevelDat("Castle"));
  dir.Put("data/game/saves/Castle/region/r.0.0.mca", "blocks");
  const std::string id = finder::World{.Path = dir.Join("data/game/saves/Castle")}.ID();
  proc::Options opts;
  opts.input = "show 2\nopen-world " + id + "\nopen-copy " + id + " now\nopen-copy " + id +
               " 9.0\nstart-copy " + id + "\nstart-copy " + id +
               " now My   castle creative\nquit\n";
  opts.timeout = std::chrono::seconds(120);
  auto run = proc::Run(base::Context::Background(),
                       {HUBWATCH_PROGRAM, "--fakes", "--data", dir.Join("data")}, opts);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  bool form = false, copying = false;
  for (const base::Json& l : Lines(run->out)) {
    if (l.contains("Screen") && l["Screen"] == 7 && l.contains("NewCopy") &&
        l["NewCopy"].get<std::string>().find("Castle") != std::string::npos)
      form = true;
    if (l.contains("Copying") && l["Copying"] == "My castle") copying = true;
  }
  EXPECT_TRUE(form) << run->out;
  EXPECT_TRUE(copying) << run->out;
  EXPECT_NE(run->err.find("no moment 9.0 on the page"), std::string::npos) << run->err;
  EXPECT_NE(run->err.find("start-copy ROW KEY NAME MODE"), std::string::npos) << run->err;
  // Close waits for the copy.
  EXPECT_EQ(base::ReadFile(dir.Join("data/game/saves/My castle/region/r.0.0.mca")).value_or(""),
            "blocks");
}

TEST(Hubwatch, BadArguments) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--nope"},
                                        {"--data", "/tmp/x", "--timing", "slow"},
                                        {"--data", "/tmp/x", "--clock-offset", "soon"},
                                        {"--data", "/tmp/x", "--clock-offset"}}) {
    args.insert(args.begin(), HUBWATCH_PROGRAM);
    auto run = proc::Run(base::Context::Background(), args);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 2) << args[1] << " " << args.back();
  }
}

// At a test's pace and a month ahead: every line is a JSON object, usage
// events among them; actions it cannot take are {"error": ...} lines.
TEST(Hubwatch, FastTimingEventsAndRefusedActions) {
  testkit::TempDir dir;
  proc::Options opts;
  opts.input = "bogus\nplay-backup\nplay-backup nope\nshow 99\nbring-back-remote own-x\nquit\n";
  opts.timeout = std::chrono::seconds(120);
  auto run = proc::Run(base::Context::Background(),
                       {HUBWATCH_PROGRAM, "--fakes", "--timing", "fast", "--clock-offset", "721h",
                        "--data", dir.Join("data")},
                       opts);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  std::vector<std::string> refused;
  bool event = false;
  for (const base::Json& l : Lines(run->out)) {
    ASSERT_TRUE(l.is_object()) << l;
    if (l.contains("error")) refused.push_back(l["error"]);
    if (l.contains("event")) event = event || (l["event"].is_string() && l["fields"].is_object());
  }
  EXPECT_EQ(refused,
            (std::vector<std::string>{"unknown action bogus", "play-backup ROW", "no row nope",
                                      "no screen 99", "bring-back-remote ID NAME"}))
      << run->out;
  EXPECT_TRUE(event) << run->out;
  EXPECT_FALSE(base::Exists(dir.Join("data/running.port")));
}

TEST(Watch, OnlyChangedFields) {
  app::Snapshot s;
  base::Json a = SnapshotJson(s);
  s.Screen = app::ScreenWorlds;
  s.Notice = "hi";
  EXPECT_EQ(Changed(a, SnapshotJson(s)), base::Json({{"Screen", 2}, {"Notice", "hi"}}));
  EXPECT_EQ(Changed(base::Json::object(), a).size(), a.size());
}

}  // namespace
}  // namespace hubwatch
