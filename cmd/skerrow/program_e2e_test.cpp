// The whole program end to end: `skerrow_fakes` as a process of its own
// under a private X server with a window manager, on the fake world store,
// update server and report service of this test, driven by the controller
// pipe, the pointer and the keyboard as a player drives it, and updated to
// newer builds and back.
//
// Each state is awaited until a screenshot of the window (xwd) matches its
// golden under testdata/e2e; a miss leaves the last shot, its diff and the
// window log in golden-out/. UPDATE_GOLDEN=1 writes the goldens from the
// program's own render of each presented frame (VELTRIN_FRAME_PNG) instead.
// Limits grow by VELTRIN_TEST_SLOW (a factor) on slow machines.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "codec/hash.h"
#include "codec/png.h"
#include "proc/proc.h"
#include "selfup/selfup.h"
#include "shell.h"
#include "testing/fake_java.h"
#include "testing/fake_reports.h"
#include "testing/fake_store.h"
#include "testing/fake_updates.h"
#include "testing/golden.h"
#include "testing/lock_holder.h"
#include "testing/qr_reader.h"
#include "testing/temp_dir.h"
#include "testing/within.h"
#include "testing/world_tree.h"
#include "testing/xvfb.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::HasSubstr;
using testing::Not;

constexpr char kB[] = "9999.1.1-1";
constexpr char kC[] = "9999.1.1-2";

// Polls pred until it holds or the (stretched) limit passes.
bool Await(milliseconds limit, const std::function<bool()>& pred) {
  return testkit::Within(testkit::Slow(limit), pred);
}

// A whole file, however large (the program's builds are); empty when
// unreadable.
std::string ReadAll(const std::string& path) {
  return base::ReadFile(path, size_t{1} << 30).value_or("");
}

bool Updating() {
  const char* u = std::getenv("UPDATE_GOLDEN");
  return u && std::string(u) == "1";
}

// Standard error of a run, written from its waiting thread.
class LockedWriter : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    out_.append(data);
    return {};
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return out_;
  }

 private:
  std::mutex mu_;
  std::string out_;
};

// One run of a program in a process group of its own; ended with its group
// when the object goes.
class ProgramRun {
 public:
  ProgramRun(const std::string& program, const std::vector<std::string>& env) {
    proc::Options opts;
    opts.env = env;
    opts.own_group = true;
    proc::Streams streams;
    streams.on_line = [](std::string_view) {};
    streams.err = &err_;
    auto started = proc::Process::Start(base::Context::Background(), {program}, opts, streams);
    if (!started) {
      start_error_ = started.error().text();
      return;
    }
    p_ = std::move(*started);
    waiter_ = std::thread([this] {
      base::Error err = p_->Wait();
      int code = 0;
      if (!err.ok()) {
        const proc::ExitStatus* st = err.As<proc::ExitStatus>();
        code = st ? st->code : -1;
      }
      code_ = code;
      done_ = true;
    });
  }
  ~ProgramRun() {
    if (p_) p_->Kill();
    if (waiter_.joinable()) waiter_.join();
  }

  bool started() const { return p_ != nullptr; }
  const std::string& start_error() const { return start_error_; }
  pid_t pid() const { return p_ ? p_->pid() : 0; }
  bool done() const { return done_; }
  // The exit status once the run ended within the limit.
  std::optional<int> AwaitExit(milliseconds limit) {
    if (!p_ || !Await(limit, [&] { return done_.load(); })) return std::nullopt;
    return code_.load();
  }
  std::string err() { return err_.text(); }

 private:
  LockedWriter err_;
  std::unique_ptr<proc::Process> p_;
  std::string start_error_;
  std::thread waiter_;
  std::atomic<bool> done_ = false;
  std::atomic<int> code_ = -1;
};

// Writes lines to a named pipe once a reader has it open.
base::Error WritePipe(const std::string& path, const std::string& lines) {
  int fd = -1;
  Await(10s, [&] {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;  // ENXIO: no reader yet
  });
  if (fd < 0) return base::Errorf("open %s: %s", path.c_str(), std::strerror(errno));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const ssize_t n = ::write(fd, lines.data(), lines.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(lines.size())) return base::Errorf("write %s", path.c_str());
  return {};
}

// The report lines of an event, from every upload so far.
std::vector<base::Json> Events(testkit::FakeReports& reports, const std::string& name) {
  std::vector<base::Json> out;
  for (const auto& up : reports.Uploads()) {
    for (const std::string& line : up.lines) {
      auto j = base::ParseJson(line);
      if (j && j->is_object() && j->value("kind", "") == name) out.push_back(*j);
    }
  }
  return out;
}

// What every run of the program here shares: the X server with its window
// manager, the fakes of the outside services, a data folder, a game folder
// and an empty home to search.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!testkit::HavePrograms({"Xvfb", "openbox", "wmctrl", "xdotool", "xwd", "xwininfo"},
                               &missing)) {
      GTEST_SKIP() << "no " << missing << " on PATH";
    }
    x_ = std::make_unique<testkit::Xvfb>();
    if (!x_->ok()) GTEST_SKIP() << "no X server: " << x_->error();
    if (base::Error err = x_->StartWindowManager(); !err.ok())
      GTEST_SKIP() << "no window manager: " << err.text();
    ASSERT_TRUE(store_.Start().ok());
    // The player, and a friend on a server.
    const int64_t me = store_.AddAccount(kToken, "FakePlayer");
    const int64_t sam = store_.AddAccount("sam-token", "Sam");
    store_.With([&](testkit::FakeStore::State& st) {
      st.friendships.insert({std::min(me, sam), std::max(me, sam)});
      for (auto& [token, a] : st.accounts) {
        if (a.id != sam) continue;
        a.state = "playing";
        a.world = "Lobby";
        a.server = "play.example.net";
        a.last_seen = base::UnixMillis(base::RealClock().Now());
      }
    });
    ASSERT_TRUE(updates_.Start().ok());
    ASSERT_TRUE(reports_.Start().ok());
    ASSERT_TRUE(base::MakeDirs(dir_.Join("home")).ok());
    ASSERT_TRUE(base::MakeDirs(game_ + "/saves").ok());
  }

  void TearDown() override {
    runs_.clear();
    StopAgents();
  }

  std::vector<std::string> Env() const {
    return {"DISPLAY=" + x_->display(),
            "HOME=" + dir_.Join("home"),
            "SKERROW_DATA=" + data_,
            "SKERROW_GAME_DIR=" + game_,
            "VELTRIN_FIND_HOME=" + dir_.Join("home"),
            "SKERROW_WORLDS_SERVER=" + store_.url(),
            "SKERROW_WORLDS_TOKEN=" + std::string(kToken),
            "SKERROW_UPDATE_BASE=" + updates_.base(),
            "SKERROW_REPORT_URL=" + reports_.url(),
            "SKERROW_PADPIPE=" + pipe_,
            "SKERROW_DEBUG=",
            "VELTRIN_NO_TRAY=1",
            "VELTRIN_FRAME_PNG=" + frame_,
            "TZ=UTC"};
  }

  ProgramRun& Launch(const std::string& program) {
    runs_.push_back(std::make_unique<ProgramRun>(program, Env()));
    ProgramRun& r = *runs_.back();
    EXPECT_TRUE(r.started()) << r.start_error();
    return r;
  }

  // The window process starts an agent of its own, detached; the agent is
  // ended by the process that holds its lock. With an agent running the
  // window would leave the update checks to it.
  void StopAgents() { testkit::EndAgent(data_); }

  // Ends every agent as it comes, for as long as the object lives.
  class AgentStopper {
   public:
    explicit AgentStopper(ProgramTest& t)
        : t_(t), loop_([this] {
            while (!stop_) {
              t_.StopAgents();
              std::this_thread::sleep_for(20ms);
            }
          }) {}
    ~AgentStopper() {
      stop_ = true;
      loop_.join();
    }

   private:
    ProgramTest& t_;
    std::atomic<bool> stop_ = false;
    std::thread loop_;
  };

  std::string Log() const { return base::ReadFile(data_ + "/launcher.log").value_or(""); }
  // Whether the log holds text after position from.
  bool Logged(const std::string& text, size_t from = 0) const {
    const std::string log = Log();
    return log.size() > from && log.find(text, from) != std::string::npos;
  }
  size_t Count(const std::string& text) const {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  std::string Window() {
    std::string id;
    Await(20s, [&] { return !(id = x_->FindWindow("Veltrin")).empty(); });
    return id;
  }

  // Waits until the window shows the golden state `name`; with
  // UPDATE_GOLDEN=1, until `ready` holds and the frames have settled, and
  // writes the program's last frame as the golden.
  ::testing::AssertionResult Shows(
      const std::string& name, const std::function<bool()>& ready = [] { return true; }) {
    const std::string golden = std::string(E2E_TESTDATA) + "/" + name + ".png";
    if (Updating()) return WriteGolden(golden, ready);
    auto bytes = base::ReadFile(golden);
    if (!bytes) return ::testing::AssertionFailure() << bytes.error().text();
    auto want = codec::DecodePng(*bytes);
    if (!want) return ::testing::AssertionFailure() << golden << ": " << want.error().text();
    const std::string id = Window();
    if (id.empty()) return ::testing::AssertionFailure() << "no window";
    codec::Image shot;
    std::string why = "no shot";
    if (Await(20s, [&] {
          auto img = x_->Shot(id);
          if (!img) {
            why = img.error().text();
            return false;
          }
          shot = std::move(*img);
          shot_ = shot;
          auto near = testkit::NearImage(*want, shot);
          why = near.message();
          return static_cast<bool>(near) && ready();
        })) {
      return ::testing::AssertionSuccess();
    }
    // Keep what was seen for a look.
    std::filesystem::create_directories("golden-out");
    codec::Image diff;
    (void)testkit::NearImage(*want, shot, &diff);
    if (auto png = codec::EncodePng(shot))
      IGNORE_ERROR(base::WriteFileAtomic("golden-out/e2e-" + name + ".png", *png));
    if (!diff.pixels.empty()) {
      if (auto png = codec::EncodePng(diff))
        IGNORE_ERROR(base::WriteFileAtomic("golden-out/e2e-" + name + "-diff.png", *png));
    }
    IGNORE_ERROR(base::WriteFileAtomic("golden-out/e2e-" + name + ".log", Log()));
    return ::testing::AssertionFailure() << name << ": " << why << " (ready: " << ready()
                                         << "); see golden-out/e2e-" << name << ".png";
  }

  // Writing goldens only: time for what the awaited state shows late, which
  // a comparison simply waits for.
  static void GoldenPause(milliseconds d) {
    if (Updating()) std::this_thread::sleep_for(d);
  }

  ::testing::AssertionResult WriteGolden(const std::string& golden,
                                         const std::function<bool()>& ready) {
    if (!Await(30s, ready)) return ::testing::AssertionFailure() << "not ready for " << golden;
    // Settled: the same frame for half a second.
    std::string last, now;
    Await(20s, [&] {
      now = base::ReadFile(frame_).value_or("");
      if (now.empty()) {
        auto img = x_->Shot(Window());
        if (img) now = codec::EncodePng(*img).value_or("");
      }
      const bool same = !now.empty() && now == last;
      last = now;
      if (!same) std::this_thread::sleep_for(450ms);
      return same;
    });
    auto img = codec::DecodePng(now);
    if (!img) return ::testing::AssertionFailure() << frame_ << ": " << img.error().text();
    // The window's pixels are opaque.
    for (codec::Rgba& p : img->pixels) p.a = 255;
    shot_ = *img;
    auto png = codec::EncodePng(*img);
    if (!png) return ::testing::AssertionFailure() << png.error().text();
    std::filesystem::create_directories(std::filesystem::path(golden).parent_path());
    if (base::Error err = base::WriteFileAtomic(golden, *png); !err.ok())
      return ::testing::AssertionFailure() << err.text();
    return ::testing::AssertionSuccess() << "wrote " << golden;
  }

  // The fake driver's script for its next operations (fakedriver.json).
  // Its games run the fake game from a fake Java home.
  void DriverScript(base::Json script) {
    const std::string java = dir_.Join("java");
    if (!base::Lstat(java + "/bin/java")) {
      ASSERT_TRUE(testkit::FakeJavaHome(java).ok());
    }
    script["java"] = java + "/bin/java";
    ASSERT_TRUE(base::MakeDirs(data_ + "/minecraft").ok());
    ASSERT_TRUE(base::WriteFileAtomic(data_ + "/minecraft/fakedriver.json", script.dump()).ok());
  }

  base::Error Pipe(const std::string& lines) { return WritePipe(pipe_, lines); }

  base::Result<proc::Outcome> X(const std::vector<std::string>& argv) { return x_->Run(argv); }

  // A click at a point of the window's 1280 x 800 canvas.
  bool Click(const std::string& window, int x, int y) {
    const double s = 1120.0 / 1280.0;  // the canvas at the window's size
    auto out = X({"xdotool", "mousemove", "--window", window, std::to_string(int(x * s)),
                  std::to_string(int(y * s)), "click", "1"});
    return out && out->ok();
  }

  // Brings a window to the front and waits until it has the keyboard, so
  // that keys sent next go to it.
  bool Focus(const std::string& window) {
    if (!X({"wmctrl", "-i", "-a", window})) return false;
    const unsigned long want = std::stoul(window, nullptr, 16);
    return Await(10s, [&] {
      auto out = X({"xdotool", "getwindowfocus"});
      return out && out->ok() && std::strtoul(out->out.c_str(), nullptr, 10) == want;
    });
  }

  static constexpr char kToken[] = "e2e-token";
  static constexpr char kCode[] = "E2E12345";
  static constexpr char kCodeURL[] = "https://login.example/link?otc=E2E12345";

  std::unique_ptr<testkit::Xvfb> x_;
  testkit::TempDir dir_;
  const std::string data_ = dir_.Join("data");
  const std::string game_ = dir_.Join("game");
  const std::string pipe_ = dir_.Join("pad");
  const std::string frame_ = dir_.Join("frame.png");
  testkit::FakeStore store_;
  testkit::FakeUpdates updates_;
  testkit::FakeReports reports_;
  std::vector<std::unique_ptr<ProgramRun>> runs_;
  codec::Image shot_;  // the window as the last state matched
};

// A trial build started four times without being confirmed goes back to
// the build before it, which it never fetches again.
TEST_F(ProgramTest, UpdatesItselfAndGoesBackFromABuildThatDoesNotStart) {
  const std::string program = dir_.Join("program/skerrow");
  ASSERT_TRUE(base::MakeDirs(dir_.Join("program")).ok());
  // The builds are large: only their digests are kept here.
  auto digest = [](const std::string& path) { return codec::Sha256Hex(ReadAll(path)); };
  std::string a = ReadAll(SKERROW_FAKES_PROGRAM), b = ReadAll(SKERROW_FAKES_B_PROGRAM),
              c = ReadAll(SKERROW_FAKES_C_PROGRAM);
  ASSERT_FALSE(a.empty() || b.empty() || c.empty());
  ASSERT_TRUE(base::WriteFileAtomic(program, a, 0755).ok());
  const std::string sha_a = codec::Sha256Hex(a), sha_b = codec::Sha256Hex(b),
                    sha_c = codec::Sha256Hex(c);
  a.clear();
  const std::string record_b = updates_.Record(kB, "b", b), record_c = updates_.Record(kC, "c", c);
  updates_.PutBuild("b", std::move(b));
  updates_.PutBuild("c", std::move(c));
  updates_.SetRecord(record_b);
  AgentStopper agents(*this);

  // A confirms itself, fetches B, swaps it in and switches over: the same
  // process runs B.
  ProgramRun& run = Launch(program);
  ASSERT_TRUE(Await(60s, [&] { return Logged(std::string("update: switching to ") + kB); }))
      << Log();
  ASSERT_TRUE(Await(30s, [&] { return Logged(std::string("---- Veltrin ") + kB + " starting"); }))
      << Log();
  EXPECT_FALSE(run.done());
  EXPECT_EQ(digest("/proc/" + std::to_string(run.pid()) + "/exe"), sha_b);
  EXPECT_EQ(digest(program + ".prev"), sha_a);
  EXPECT_EQ(updates_.Hits("/builds/b"), 1);

  // Once B is in place the server offers C: B switches over likewise.
  updates_.SetRecord(record_c);
  ASSERT_TRUE(Await(60s, [&] { return Logged(std::string("update: switching to ") + kC); }))
      << Log();
  const std::string c_starts = std::string("---- Veltrin ") + kC + " starting";

  // C never gets to confirm itself: it is closed three times before its
  // confirmation, once after the switch-over and twice more.
  auto close_c = [&](ProgramRun& r, size_t starts) {
    ASSERT_TRUE(Await(30s, [&] { return Count(c_starts) >= starts; })) << Log();
    ASSERT_TRUE(Await(20s, [&] { return skerrow::WindowPort(data_) != 0; })) << Log();
    EXPECT_EQ(selfup::ReadState(data_).Attempts, static_cast<int>(starts));
    // It stays while it gets the game ready.
    EXPECT_TRUE(
        Await(10s, [&] { return skerrow::AskLeave(data_) == skerrow::LeaveAnswer::kLeaves; }));
    EXPECT_EQ(r.AwaitExit(30s), 0) << r.err();
  };
  close_c(run, 1);
  EXPECT_EQ(selfup::ReadState(data_).Trying, kC);
  close_c(Launch(program), 2);
  close_c(Launch(program), 3);
  EXPECT_EQ(selfup::ReadState(data_).Trying, kC);

  // The fourth start goes back to B, which says so and reports it.
  const int record_hits = updates_.Hits(updates_.record_path());
  ProgramRun& back = Launch(program);
  ASSERT_TRUE(Await(30s, [&] {
    return Logged(std::string("update: went back from ") + kC + ", which didn't start properly");
  })) << Log();
  EXPECT_EQ(digest(program), sha_b);
  EXPECT_EQ(digest(program + ".bad"), sha_c);
  const selfup::State st = selfup::ReadState(data_);
  EXPECT_EQ(st.Trying, "");
  EXPECT_THAT(st.Bad, testing::Contains(kC));
  ASSERT_TRUE(Await(60s, [&] { return !Events(reports_, "update_rolled_back").empty(); })) << Log();
  EXPECT_EQ(Events(reports_, "update_rolled_back")[0].value("from", ""), kC);
  std::vector<base::Json> ready = Events(reports_, "update_ready");
  ASSERT_EQ(ready.size(), 2u);
  EXPECT_EQ(ready[0].value("to", ""), kB);
  EXPECT_EQ(ready[1].value("to", ""), kC);

  // B confirms itself and looks again: C is offered still and not fetched.
  ASSERT_TRUE(Await(60s, [&] { return updates_.Hits(updates_.record_path()) > record_hits; }));
  Await(2s, [&] { return updates_.Hits("/builds/c") > 1; });
  EXPECT_EQ(updates_.Hits("/builds/c"), 1);
  EXPECT_FALSE(back.done());
  EXPECT_TRUE(
      Await(10s, [&] { return skerrow::AskLeave(data_) == skerrow::LeaveAnswer::kLeaves; }));
  EXPECT_EQ(back.AwaitExit(30s), 0) << back.err();
}

// The window as a player uses it, from the first start to the close.
TEST_F(ProgramTest, TheWindowFromStartToClose) {
  // Worlds of the game folder, played years ago.
  for (const char* name : {"Island", "Castle"}) {
    testkit::WorldTreeOptions opts;
    opts.name = name;
    opts.regions = 1;
    opts.region_blocks = 2;
    opts.small_files = 2;
    opts.oddities = false;
    ASSERT_TRUE(testkit::WorldTree::Make(game_ + "/saves/" + name, opts).has_value());
  }
  // The first sign-in finds no network.
  DriverScript({{"login", {{"lines", {"error_auth\tnetwork is unreachable"}}, {"exit", 1}}}});
  AgentStopper agents(*this);
  ProgramRun& run = Launch(SKERROW_FAKES_PROGRAM);
  ASSERT_TRUE(Await(20s, [&] { return skerrow::WindowPort(data_) != 0; })) << Log() << run.err();
  const std::string id = Window();
  ASSERT_FALSE(id.empty()) << Log();
  EXPECT_TRUE(Shows("signin-problem", [&] { return Logged("sign-in: "); }));

  // Try again, by the pointer: a code to scan.
  const std::string go_on = dir_.Join("signed-in");
  DriverScript({{"login",
                 {{"lines", {std::string("auth_device_code\t") + kCodeURL + "\t" + kCode}},
                  {"until", go_on},
                  {"then_default", true}}}});
  ASSERT_TRUE(Click(id, 940, 390));
  EXPECT_TRUE(Shows("signin-code", [&] { return Logged(kCode); }));
  if (testkit::HaveQrReader() && !shot_.pixels.empty()) {
    // The square of the sign-in card, on the canvas scaled to the window.
    const float s = static_cast<float>(shot_.width) / 1280.0f;
    auto qr = testkit::ReadQr(shot_, gfx::Box{860 * s, 200 * s, 1180 * s, 520 * s});
    ASSERT_TRUE(qr.has_value()) << qr.error().text();
    EXPECT_EQ(*qr, kCodeURL);
  }

  // Signed in: the worlds, a friend's live card, the column.
  ASSERT_TRUE(base::WriteFileAtomic(go_on, "").ok());
  EXPECT_TRUE(Shows("worlds", [&] { return Logged("signed in as "); }));

  // By the controller pipe: the friend's card (the first focus shown), the
  // first world, its details, and back to the worlds.
  ASSERT_TRUE(Pipe("start\ndown\ndown\ny\n").ok());
  EXPECT_TRUE(Shows("world-page"));
  ASSERT_TRUE(Pipe("b\n").ok());
  EXPECT_TRUE(Shows("worlds-back"));

  // A new world: its form by the controller, its name by the pointer and
  // the keyboard. The game that plays it ends with a failure, so that the
  // hub asks for its usage reports to go at once.
  ASSERT_TRUE(Pipe("down\ndown\na\n").ok());
  EXPECT_TRUE(Shows("new-world"));
  dir_.Put("game/fakegame.json", R"({"exitCode": 1})");
  ASSERT_TRUE(Click(id, 640, 254));  // the name field
  // Each key waits for the frame that shows the one before: the field takes
  // typing once a frame has focused it.
  EXPECT_TRUE(Shows("new-world-field"));
  ASSERT_TRUE(X({"xdotool", "key", "ctrl+a"}).has_value());
  ASSERT_TRUE(X({"xdotool", "type", "Treehouse"}).has_value());
  EXPECT_TRUE(Shows("new-world-named"));
  ASSERT_TRUE(X({"xdotool", "key", "Return"}).has_value());
  EXPECT_TRUE(Shows("new-world-mod"));
  ASSERT_TRUE(X({"xdotool", "key", "Return"}).has_value());
  EXPECT_TRUE(Await(30s, [&] { return Logged("starting Treehouse"); })) << Log();
  GoldenPause(4s);  // the list looks again every 3 s
  EXPECT_TRUE(Shows("worlds-new", [&] {
    return base::Lstat(game_ + "/saves/Treehouse/level.dat").has_value() && Logged("game ended");
  })) << Log();
  // Its notice goes after 8 s.
  GoldenPause(9s);
  EXPECT_TRUE(Shows("worlds-new-quiet"));

  // A friend asked for by a name the store doesn't know: the store's answer
  // under the name.
  ASSERT_TRUE(Click(id, 1136, 257));  // Add a friend
  EXPECT_TRUE(Shows("add-friend"));
  ASSERT_TRUE(X({"xdotool", "type", "Zed"}).has_value());
  EXPECT_TRUE(Shows("add-friend-named"));
  ASSERT_TRUE(X({"xdotool", "key", "Return"}).has_value());
  EXPECT_TRUE(
      Shows("friend-unknown", [&] { return !store_.Requests("POST", "/v1/friends").empty(); }));

  // Another window in front, then this one again.
  {
    proc::Options opts;
    opts.env = {"DISPLAY=" + x_->display()};
    auto other = proc::StartDetached({"xmessage", "-title", "Other", "Another window"}, opts);
    ASSERT_TRUE(other.has_value()) << other.error().text();
    std::string other_id;
    ASSERT_TRUE(Await(10s, [&] { return !(other_id = x_->FindWindow("Other")).empty(); }));
    ASSERT_TRUE(Focus(other_id));
    EXPECT_TRUE(Await(10s, [&] { return Logged("window in front: false"); })) << Log();
    const size_t after = Log().find("window in front: false");
    ASSERT_TRUE(Focus(id));
    EXPECT_TRUE(Await(10s, [&] { return Logged("window in front: true", after); })) << Log();
    IGNORE_ERROR(proc::Kill(*other, SIGTERM));
  }

  // The usage reports came, with the key and the build: the start and the
  // presses of the tracked buttons.
  const std::vector<std::string> buttons = {"retry_signin", "open_world", "show_worlds", "show_",
                                            "new_world"};
  auto pressed = [&] {
    std::vector<std::string> got;
    for (const base::Json& e : Events(reports_, "press")) got.push_back(e.value("button", ""));
    return got;
  };
  EXPECT_TRUE(Await(20s, [&] {
    std::vector<std::string> got = pressed();
    for (const std::string& b : buttons) {
      if (std::find(got.begin(), got.end(), b) == got.end()) return false;
    }
    return !Events(reports_, "app_open").empty();
  })) << testing::PrintToString(pressed());
  EXPECT_THAT(pressed(), testing::IsSupersetOf(buttons));
  for (const base::Json& e : Events(reports_, "press")) {
    if (e.value("button", "") != "new_world") continue;
    EXPECT_EQ(e.value("mode", ""), "survival");
    EXPECT_EQ(e.value("mod", true), false);
    EXPECT_EQ(e.value("more", true), false);
  }
  for (const auto& up : reports_.Uploads()) {
    EXPECT_EQ(up.Header("X-Dovrel-Key"), SKERROW_REPORT_KEY);
    EXPECT_EQ(up.Header("User-Agent"), std::string("skerrow/") + SKERROW_VERSION);
  }

  // Closed as a user closes it.
  ASSERT_TRUE(X({"wmctrl", "-c", "Veltrin"}).has_value());
  EXPECT_EQ(run.AwaitExit(30s), 0) << run.err();
  EXPECT_FALSE(base::ReadFile(data_ + "/running.port").has_value());
  const std::string log = Log();
  for (const char* fault : {"window: ", "report: ", "start: ", "couldn't", "panic"}) {
    EXPECT_THAT(log, Not(HasSubstr(fault)));
  }
}

}  // namespace
