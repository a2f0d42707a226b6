#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "pmc/driver_fixture_test.h"
#include "pmc/pmc_internal.h"
#include "proc/proc.h"
#include "testing/fake_java.h"

namespace pmc {
namespace {

using base::Json;
using Args = std::vector<std::string>;

TEST_F(DriverTest, LaunchArguments) {
  struct Case {
    const char* name;
    std::function<void(Start&)> set;
    Args want;  // between "start --mc-dir G" and the target
  } cases[] = {
      {"plain", [](Start&) {}, {"--jvm-policy", "mojang"}},
      {"java", [](Start& s) { s.Java = "/bin/true"; }, {"--jvm", "/bin/true"}},
      {"offline",
       [](Start& s) { s.Offline = true; },
       {"--jvm-policy", "mojang", "--fetch-exclude-all"}},
      {"account",
       [](Start& s) { s.Account = "Alex"; },
       {"--jvm-policy", "mojang", "-a", "-u", "Alex"}},
      {"world",
       [](Start& s) { s.World = "My World"; },
       {"--jvm-policy", "mojang", "--join-world", "My World"}},
      {"world and server",
       [](Start& s) {
         s.World = "W";
         s.Server = "play.example";
         s.ServerPort = 25566;
       },
       {"--jvm-policy", "mojang", "--join-world", "W"}},
      {"port 0",
       [](Start& s) { s.Server = "play.example"; },
       {"--jvm-policy", "mojang", "--join-server", "play.example"}},
      {"port 25565",
       [](Start& s) {
         s.Server = "play.example";
         s.ServerPort = 25565;
       },
       {"--jvm-policy", "mojang", "--join-server", "play.example"}},
      {"port 25566",
       [](Start& s) {
         s.Server = "play.example";
         s.ServerPort = 25566;
       },
       {"--jvm-policy", "mojang", "--join-server", "play.example", "--join-server-port", "25566"}},
      {"everything",
       [](Start& s) {
         s.Java = "/bin/true";
         s.Offline = true;
         s.Account = "Alex";
         s.Server = "10.0.0.2";
         s.ServerPort = 1234;
         s.JVMArgs = {"-Xmx2G", "-Ddovrel.port=5", "-Dx=a b"};
       },
       {"--jvm", "/bin/true", "--fetch-exclude-all", "-a", "-u", "Alex", "--join-server",
        "10.0.0.2", "--join-server-port", "1234", "--jvm-arg=-Xmx2G", "--jvm-arg=-Ddovrel.port=5",
        "--jvm-arg=-Dx=a b"}},
  };
  for (const Case& c : cases) {
    Start s;
    s.Target = "fabric:1.21.1:0.16.9";
    s.GameDir = tmp.Join("game");
    c.set(s);
    auto game = p.Launch(s);
    base::Error err = game->Wait();
    EXPECT_TRUE(err.ok()) << c.name << ": " << err.text();
    Args want = {"start", "--mc-dir", s.GameDir};
    want.insert(want.end(), c.want.begin(), c.want.end());
    want.push_back(s.Target);
    EXPECT_EQ(LastArgs(), want) << c.name;
  }
}

TEST_F(DriverTest, OtherArguments) {
  tmp.Put(base::datafiles::kDriverAccounts, "{}");
  auto ctx = base::Context::Background();
  for (std::string app : {"", "0123456789abcdef"}) {
    p.AzureAppID = app;
    ASSERT_TRUE(p.Install(ctx, "fabric:1.21.1:0.16.9", tmp.Join("game")).has_value());
    EXPECT_EQ(LastArgs(), (Args{"start", "--dry", "--jvm-policy", "mojang", "--mc-dir",
                                tmp.Join("game"), "fabric:1.21.1:0.16.9"}));
    ASSERT_TRUE(p.ListAccounts(ctx).has_value());
    EXPECT_EQ(LastArgs(), (Args{"auth", "list"}));
    auto login = p.Login(ctx);
    ASSERT_TRUE(login->Done.Take(ctx)->Err.ok());
    Args want = {"auth", "login", "--no-browser"};
    if (!app.empty()) want.insert(want.begin(), {"--msa-azure-app-id", app});
    EXPECT_EQ(LastArgs(), want);
    EXPECT_TRUE(p.Refresh(ctx, "FakePlayer").ok());
    EXPECT_EQ(LastArgs(), (Args{"auth", "refresh", "FakePlayer"}));
  }
}

std::vector<pid_t> Pids(const std::string& path) {
  std::vector<pid_t> pids;
  std::string text = base::ReadStateFile(path);
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    pids.push_back(std::stoi(text.substr(pos, nl - pos)));
    pos = nl + 1;
  }
  return pids;
}

void ExpectNoChildren() {
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(DriverTest, RunOutcomes) {
  struct Case {
    const char* name;
    Json script;
    std::function<void(const base::Error&)> check;
  } cases[] = {
      {"exit 0 after error events",
       {{"lines", {"error_download\tlibraries", "error_other"}}, {"exit", 0}},
       [](const base::Error& err) { EXPECT_TRUE(err.ok()) << err.text(); }},
      {"non-zero with standard error only",
       {{"stderr", "\n  Traceback: boom  \n\n"}, {"exit", 3}},
       [](const base::Error& err) {
         ASSERT_NE(err.As<Error>(), nullptr);
         EXPECT_TRUE(err.As<Error>()->Lines.empty());
         EXPECT_EQ(err.As<Error>()->Msg, "Traceback: boom");
         EXPECT_EQ(err.text(), "portablemc: Traceback: boom (exit status 3)");
         ASSERT_NE(err.As<proc::ExitStatus>(), nullptr);
         EXPECT_EQ(err.As<proc::ExitStatus>()->code, 3);
       }},
      {"two error events",
       {{"lines", {"error_auth\tno such\taccount", "log\tx", "error_again"}},
        {"stderr", "ignored"},
        {"exit", 1}},
       [](const base::Error& err) {
         ASSERT_NE(err.As<Error>(), nullptr);
         EXPECT_EQ(err.As<Error>()->Lines, (Args{"error_auth no such account", "error_again"}));
         EXPECT_EQ(err.text(),
                   "portablemc: error_auth no such account; error_again (exit status 1)");
         EXPECT_FALSE(err.As<Error>()->Offline());
       }},
      {"70 KiB of standard error",
       {{"stderr_bytes", 70 << 10}, {"exit", 1}},
       [](const base::Error& err) {
         ASSERT_NE(err.As<Error>(), nullptr);
         EXPECT_EQ(err.As<Error>()->Msg, std::string(64 << 10, 'e'));
       }},
      {"a 17 MiB line, then the exit",
       {{"lines", {"error_before"}}, {"long_line", 17 << 20}, {"exit", 4}},
       [](const base::Error& err) {
         EXPECT_EQ(err.text(), "portablemc: error_before (exit status 4)");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script({{"refresh", c.script}});
    c.check(p.Refresh(base::Context::Background(), "Alex"));
  }
  ExpectNoChildren();
}

TEST_F(DriverTest, MalformedLinesNeverFailARun) {
  Script({{"install",
           {{"lines",
             {"download\tx/y\t1/2", "download\tonly", "download\t5\t/7", "no tabs at all", "",
              "\t\t\t", "\xff\xfe\tbad\xc3", "loaded_jvm",
              "download\t1/2/3\t99999999999999999999/4", "loaded_jvm\t/usr/bin/java\r"}}}}});
  std::vector<std::array<int64_t, 4>> progress;
  auto got = p.Install(base::Context::Background(), "t", tmp.Join("game"),
                       [&](int64_t a, int64_t b, int64_t c, int64_t d) {
                         progress.push_back({a, b, c, d});
                       });
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, "/usr/bin/java");
  EXPECT_EQ(progress,
            (std::vector<std::array<int64_t, 4>>{{0, 0, 1, 2}, {5, 0, 0, 7}, {1, 0, 0, 4}}));
}

TEST_F(DriverTest, AHangEndedByTheContextLeavesNoProcess) {
  Script({{"install", {{"lines", {"download\t1/2\t3/4"}}, {"tree", true}, {"hang", true}}}});
  base::Context ctx = base::Context::Background().WithCancel();
  base::Task cancel([&] {
    for (int i = 0; i < 1000 && !base::Exists(tmp.Join("minecraft/fakedriver-tree.pids")); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ctx.Cancel();
  });
  int progress = 0;
  auto got = p.Install(ctx, "t", tmp.Join("game"),
                       [&](int64_t, int64_t, int64_t, int64_t) { progress++; });
  cancel.Join();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(base::ErrCanceled)) << got.error().text();
  EXPECT_EQ(progress, 1);
  auto tree = Pids(tmp.Join("minecraft/fakedriver-tree.pids"));
  EXPECT_EQ(tree.size(), 4u);
  for (pid_t pid : tree) {
    bool gone = false;
    for (int i = 0; i < 500 && !gone;
         i++, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
      gone = !proc::Alive(pid);
    EXPECT_TRUE(gone) << pid;
  }
  ExpectNoChildren();
}

TEST_F(DriverTest, CloseKillsTheGameAndItsChildren) {
  Script({{"launch", {{"lines", {"launched"}}, {"tree", true}, {"hang", true}}}});
  Start s;
  s.Target = "t";
  s.GameDir = tmp.Join("game");
  auto game = p.Launch(s);
  ASSERT_TRUE(game->Started.Wait(base::Context::Background(), std::chrono::seconds(10)));
  for (int i = 0; i < 1000 && !base::Exists(tmp.Join("minecraft/fakedriver-tree.pids")); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(game->Done().Closed());
  game->Close();
  base::Error err = game->Wait();
  ASSERT_NE(err.As<Error>(), nullptr);
  EXPECT_EQ(err.text(), "portablemc:  (signal: killed)");
  for (pid_t pid : Pids(tmp.Join("minecraft/fakedriver-tree.pids"))) {
    bool gone = false;
    for (int i = 0; i < 500 && !gone;
         i++, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
      gone = !proc::Alive(pid);
    EXPECT_TRUE(gone) << pid;
  }
  game->Close();  // after the end: nothing
}

TEST_F(DriverTest, GameEventsGoToTheLogAndOnGameLog) {
  std::string long_text(400, 'x');
  Script({{"launch",
           {{"lines",
             {"download\t1/2\t3/4", "jvm_args\t-X", "launched\t42", "log\t" + long_text,
              "loaded_libraries"}}}}});
  Start s;
  s.Target = "t";
  s.GameDir = tmp.Join("game");
  std::vector<std::string> seen;
  s.OnGameLog = [&](const std::string& line) { seen.push_back(line); };
  auto game = p.Launch(s);
  EXPECT_TRUE(game->Wait().ok());
  EXPECT_TRUE(game->Started.Closed());
  EXPECT_EQ(seen, (Args{"42", long_text}));
  std::string log = LogText();
  EXPECT_NE(log.find("pmc game: launched 42\n"), std::string::npos) << log;
  EXPECT_NE(log.find("pmc game: log " + std::string(300, 'x') + "…\n"), std::string::npos);
  EXPECT_EQ(log.find("download"), std::string::npos);
  EXPECT_EQ(log.find("jvm_args"), std::string::npos);
}

TEST_F(DriverTest, AGameThatNeverLaunchedStillEndsStarted) {
  Script({{"launch", {{"lines", {"error_version\tmissing"}}, {"exit", 1}}}});
  Start s;
  s.Target = "t";
  s.GameDir = tmp.Join("game");
  auto game = p.Launch(s);
  base::Error err = game->Wait();
  EXPECT_TRUE(game->Started.Closed());
  EXPECT_EQ(err.text(), "portablemc: error_version missing (exit status 1)");
}

TEST_F(DriverTest, ListAccounts) {
  auto ctx = base::Context::Background();
  auto none = p.ListAccounts(ctx);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(Calls().empty());  // no run without an account file

  tmp.Put(base::datafiles::kDriverAccounts, "{}");
  Script({{"list",
           {{"lines",
             {"row\tName\tUUID", "sep", "row\tAlex\t0a1b", "row\tsolo", "sep",
              "row\tSam\t2c3d\textra"}}}}});
  auto got = p.ListAccounts(ctx);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].Name, "Alex");
  EXPECT_EQ((*got)[0].UUID, "0a1b");
  EXPECT_EQ((*got)[1].Name, "Sam");
  EXPECT_TRUE(LogText().empty());
}

TEST_F(DriverTest, LoginSendsTheFirstCodeAndLogsNoSecrets) {
  auto ctx = base::Context::Background();
  Script({{"login",
           {{"lines",
             {"auth_token\tSECRET-TOKEN", "auth_device_code\thttps://a.example/x\tCODE1",
              "auth_device_code\thttps://b.example/y\tCODE2",
              "auth_account_authenticated\tAlex\t0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9\tmore"}}}}});
  auto login = p.Login(ctx);
  auto result = login->Done.Take(ctx);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->Err.ok()) << result->Err.text();
  EXPECT_EQ(result->Account.Name, "Alex");
  EXPECT_EQ(result->Account.UUID, "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
  auto code = login->Code.TryTake();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->URL, "https://a.example/x");
  EXPECT_EQ(code->Code, "CODE1");
  EXPECT_FALSE(login->Code.TryTake().has_value());
  std::string log = LogText();
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  EXPECT_NE(log.find("pmc login: auth_device_code https://a.example/x CODE1"), std::string::npos);
  EXPECT_NE(log.find("Alex 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"), std::string::npos);
}

TEST_F(DriverTest, LoginEndings) {
  auto ctx = base::Context::Background();
  Script({{"login", {{"lines", {"auth_device_code\tu\tc"}}}}});
  auto login = p.Login(ctx);
  EXPECT_EQ(login->Done.Take(ctx)->Err.text(), "sign-in ended without an account");

  // Cancelled while the driver waits for the code to be typed.
  Script({{"login", {{"lines", {"auth_device_code\tu\tc"}}, {"hang", true}}}});
  login = p.Login(ctx);
  ASSERT_TRUE(login->Code.Take(ctx).has_value());
  login->Cancel();
  base::Error err = login->Done.Take(ctx)->Err;
  EXPECT_TRUE(err.Is(base::ErrCanceled));
  EXPECT_EQ(err.text(), "context canceled");

  // The caller's context ending does the same; dropping the handle too.
  base::Context caller = ctx.WithCancel();
  login = p.Login(caller);
  ASSERT_TRUE(login->Code.Take(ctx).has_value());
  caller.Cancel();
  EXPECT_TRUE(login->Done.Take(ctx)->Err.Is(base::ErrCanceled));
  login = p.Login(ctx);
  ASSERT_TRUE(login->Code.Take(ctx).has_value());
  login.reset();
  ExpectNoChildren();
}

TEST_F(DriverTest, AccessToken) {
  struct Case {
    const char* name;
    const char* file;  // null: none
    std::string want;  // a token, else the start of the error
  } cases[] = {
      {"missing", nullptr, "!open"},
      {"empty", "", "!"},
      {"not json", "accounts", "!"},
      {"not an object", "[]", "!"},
      {"found without regard to case",
       R"({"accounts":[{"username":"alex","access_token":""},)"
       R"({"Username":"ALEX","Access_Token":"tok-1"},{"username":"Alex","access_token":"tok-2"}]})",
       "tok-1"},
      {"not there", R"({"accounts":[{"username":"Sam","access_token":"t"}]})",
       "!no saved sign-in for Alex"},
      {"no accounts", R"({"other":1})", "!no saved sign-in for Alex"},
  };
  for (const Case& c : cases) {
    IGNORE_ERROR(base::RemoveAll(p.Accounts));
    if (c.file) tmp.Put(base::datafiles::kDriverAccounts, c.file);
    auto got = p.AccessToken("Alex");
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(got.error().text().starts_with(c.want.substr(1))) << got.error().text();
    } else {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
      EXPECT_EQ(*got, c.want);
    }
  }
  tmp.Put(base::datafiles::kDriverAccounts, std::string(5 << 20, ' '));
  EXPECT_FALSE(p.AccessToken("Alex").has_value());  // over the cap

  // A broken file's error never quotes what it holds: it may be a token.
  tmp.Put(base::datafiles::kDriverAccounts, R"({"accounts":[{"access_token":secret-tok)");
  auto broken = p.AccessToken("Alex");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().text().find("secret"), std::string::npos) << broken.error().text();
}

TEST_F(DriverTest, WithoutADriverEveryRunFailsAtOnce) {
  p.Exe = "";
  auto ctx = base::Context::Background();
  EXPECT_TRUE(p.Refresh(ctx, "Alex").Is(ErrNoDriver));
  EXPECT_TRUE(p.Install(ctx, "t", tmp.Join("game")).error().Is(ErrNoDriver));
  EXPECT_TRUE(p.Login(ctx)->Done.Take(ctx)->Err.Is(ErrNoDriver));
  Start s;
  s.Target = "t";
  auto game = p.Launch(s);
  EXPECT_TRUE(game->Wait().Is(ErrNoDriver));
  EXPECT_TRUE(game->Started.Closed());
  EXPECT_TRUE(Calls().empty());
}

TEST_F(DriverTest, TheFakeDriverRefusesOtherCommandLines) {
  auto out =
      proc::Run(base::Context::Background(), {p.Exe, "--output", "machine", "--main-dir", p.MainDir,
                                              "--msa-db-file", p.Accounts, "auth", "logout"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->exit_code, 2);
  EXPECT_TRUE(out->out.starts_with("error_")) << out->out;
}

// The fake driver pointed at a fake Java home: the game runs as the real
// driver would start it.
TEST_F(DriverTest, StartsTheFakeGameOfAFakeJavaHome) {
  ASSERT_TRUE(testkit::FakeJavaHome(tmp.Join("jdk")).ok());
  Script({{"java", tmp.Join("jdk/bin/java")}});
  auto java = p.Install(base::Context::Background(), "t", tmp.Join("game"));
  ASSERT_TRUE(java.has_value()) << java.error().text();
  EXPECT_EQ(*java, tmp.Join("jdk/bin/java"));

  Start s;
  s.Target = "t";
  s.GameDir = tmp.Join("game");
  s.Account = "Alex";
  s.World = "Island";
  std::vector<std::string> lines;
  s.OnGameLog = [&](const std::string& line) { lines.push_back(line); };
  auto game = p.Launch(s);
  EXPECT_TRUE(game->Wait().ok());
  auto has = [&](const std::string& want) {
    return std::find(lines.begin(), lines.end(), want) != lines.end();
  };
  EXPECT_TRUE(has("[Render thread/INFO]: Setting user: Alex")) << testing::PrintToString(lines);
  EXPECT_TRUE(has("[Render thread/INFO]: Loading world Island"));
}

// The whole road in a fresh data folder: extract, sign in, install, play.
TEST_F(DriverTest, EndToEnd) {
  auto ctx = base::Context::Background();
  auto accounts = p.ListAccounts(ctx);
  ASSERT_TRUE(accounts.has_value());
  EXPECT_TRUE(accounts->empty());

  auto login = p.Login(ctx);
  auto code = login->Code.Take(ctx);
  ASSERT_TRUE(code.has_value());
  EXPECT_FALSE(code->Code.empty());
  auto result = login->Done.Take(ctx);
  ASSERT_TRUE(result->Err.ok()) << result->Err.text();

  accounts = p.ListAccounts(ctx);
  ASSERT_TRUE(accounts.has_value()) << accounts.error().text();
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ((*accounts)[0].Name, result->Account.Name);
  EXPECT_EQ((*accounts)[0].UUID, result->Account.UUID);
  auto token = p.AccessToken(result->Account.Name);
  ASSERT_TRUE(token.has_value()) << token.error().text();
  EXPECT_TRUE(p.Refresh(ctx, result->Account.Name).ok());
  EXPECT_NE(p.AccessToken(result->Account.Name).value(), *token);
  struct stat st;
  ASSERT_EQ(stat(p.Accounts.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::vector<std::array<int64_t, 4>> progress;
  auto java = p.Install(ctx, "fabric:1.21.1:0.16.9", tmp.Join("game"),
                        [&](int64_t a, int64_t b, int64_t c, int64_t d) {
                          progress.push_back({a, b, c, d});
                        });
  ASSERT_TRUE(java.has_value()) << java.error().text();
  EXPECT_EQ(access(java->c_str(), X_OK), 0) << *java;
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (std::array<int64_t, 4>{3, 3, 3000, 3000}));
  EXPECT_NE(LogText().find("pmc install: loaded_jvm " + *java), std::string::npos);

  Start s;
  s.Target = "fabric:1.21.1:0.16.9";
  s.GameDir = tmp.Join("game");
  s.Account = result->Account.Name;
  s.Java = *java;
  s.World = "Island";
  s.JVMArgs = {"-Ddovrel.port=4711"};
  std::vector<std::string> lines;
  s.OnGameLog = [&](const std::string& line) { lines.push_back(line); };
  auto game = p.Launch(s);
  EXPECT_TRUE(game->Wait().ok());
  EXPECT_TRUE(game->Started.Closed());
  auto has = [&](const std::string& want) {
    return std::find(lines.begin(), lines.end(), want) != lines.end();
  };
  EXPECT_TRUE(has("[fake java] started in " + s.GameDir));
  EXPECT_TRUE(has("[fake java] -Ddovrel.port=4711"));
  EXPECT_TRUE(has("[fake java] --quickPlaySingleplayer"));
  EXPECT_TRUE(has("[fake java] Island"));
  EXPECT_TRUE(has("[fake java] " + result->Account.Name));
}

}  // namespace
}  // namespace pmc
