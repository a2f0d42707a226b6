// fakedriver: a stand-in for the game driver that speaks its command line and
// its tab-separated machine output, for tests and end-to-end runs.
//
//   fakedriver --output machine --main-dir M --msa-db-file A <operation...>
//
// Operations: "auth list", "[--msa-azure-app-id ID] auth login --no-browser",
// "auth refresh NAME", "start --dry --jvm-policy mojang --mc-dir G TARGET"
// (install) and "start --mc-dir G ... TARGET" (launch). Anything else exits
// with status 2 after an error_ event.
//
// Every run appends {"argv": [...], "dir": working folder} to
// M/fakedriver-calls.jsonl. M/fakedriver.json may script an operation
// ("list", "login", "refresh", "install", "launch"):
//
//   {"java": "/path/bin/java",            the Java install and launch use
//    "account": {"name": "N", "uuid": "U"},  whom a login signs in
//    "login": {"lines": ["raw line", ...], printed as they are
//              "repeat": {"line": "...", "count": N},
//              "long_line": N,             a "log" line of N bytes
//              "stderr": "text", "stderr_bytes": N,
//              "tree": true,               children and grandchildren, pids in
//                                          M/fakedriver-tree.pids
//              "hang": true,               then waits to be killed
//              "until": "/path/file",      then waits (up to 2 minutes) until
//                                          the file exists
//              "then_default": true,       then acts as a working driver
//              "exit": 3},
//    "install": {"fail": "offline"}}      a failed install: "offline" (no
//                                          network), "no_space" (a full disk)
//                                          or "other" (the version is unknown)
//
// By default it acts as a working driver: accounts live in A, "start --dry"
// lays out a fake Java in M/fake-java, and a launch runs the Java (--jvm,
// else "java" of the settings, else the fake one) with the --jvm-arg values,
// the main class and the game's arguments, passing each line of its output on
// as a "log" event and exiting with its status.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "codec/base64.h"

namespace {

using base::Json;

std::string main_dir, accounts_file;

void Out(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

std::string Escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

[[noreturn]] void Usage(const std::string& why) {
  Out("error_invalid_args\t" + Escaped(why));
  std::fflush(stdout);
  std::exit(2);
}

void RecordCall(int argc, char** argv) {
  Json call = Json::object();
  call["argv"] = Json::array();
  for (int i = 0; i < argc; i++) call["argv"].push_back(argv[i]);
  char cwd[4096];
  call["dir"] = getcwd(cwd, sizeof cwd) ? cwd : "";
  std::string line = base::DumpJson(call, base::JsonStyle::kCompact) + "\n";
  FILE* f = std::fopen(base::JoinPath(main_dir, "fakedriver-calls.jsonl").c_str(), "a");
  if (!f) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

Json Settings() {
  auto text = base::ReadFile(base::JoinPath(main_dir, "fakedriver.json"));
  if (!text) return Json::object();
  auto json = base::ParseJson(*text);
  return json && json->is_object() ? *json : Json::object();
}

[[noreturn]] void Hang() {
  for (;;) pause();
}

// Children and grandchildren that wait to be killed; their ids go to a file.
void Tree() {
  std::string pids;
  for (int i = 0; i < 2; i++) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      pid_t grandchild = fork();
      if (grandchild == 0) Hang();
      [[maybe_unused]] ssize_t n = write(fds[1], &grandchild, sizeof grandchild);
      Hang();
    }
    close(fds[1]);
    pid_t grandchild = 0;
    [[maybe_unused]] ssize_t n = read(fds[0], &grandchild, sizeof grandchild);
    close(fds[0]);
    pids += std::to_string(child) + "\n" + std::to_string(grandchild) + "\n";
  }
  IGNORE_ERROR(base::WriteFileAtomic(base::JoinPath(main_dir, "fakedriver-tree.pids"), pids));
}

// Follows a scripted operation; true when the default behaviour follows.
bool Scripted(const Json& s) {
  if (std::string fail = base::GetString(s, "fail"); !fail.empty()) {
    Out("download\t0/3\t0/3000");
    if (fail == "offline") {
      Out("error_download\tDNS lookup failed for libraries.example: network is unreachable");
    } else if (fail == "no_space") {
      Out("download\t1/3\t1000/3000");
      Out("error_download\tNo space left on device (os error 28)");
    } else {
      Out("error_version_not_found\tno such version");
    }
    std::fflush(stdout);
    std::exit(1);
  }
  if (const Json* lines = base::Field(s, "lines"); lines && lines->is_array()) {
    for (const Json& l : *lines)
      if (l.is_string()) Out(l.get<std::string>());
  }
  if (const Json* r = base::Field(s, "repeat"); r && r->is_object()) {
    // In big writes, so that the reader and not this fake sets the pace.
    std::fflush(stdout);
    std::string line = base::GetString(*r, "line") + "\n";
    int64_t n = base::GetInt(*r, "count");
    int64_t per_chunk = std::max<int64_t>(1, (256 << 10) / static_cast<int64_t>(line.size()));
    std::string chunk;
    for (int64_t i = 0; i < per_chunk; i++) chunk += line;
    for (int64_t left = n; left > 0; left -= per_chunk) {
      std::string_view part(chunk.data(), line.size() * std::min(left, per_chunk));
      while (!part.empty()) {
        ssize_t w = write(1, part.data(), part.size());
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) std::exit(1);
        part.remove_prefix(static_cast<size_t>(w));
      }
    }
  }
  if (int64_t n = base::GetInt(s, "long_line"); n > 0) Out("log\t" + std::string(n, 'x'));
  std::string err = base::GetString(s, "stderr");
  err += std::string(static_cast<size_t>(base::GetInt(s, "stderr_bytes")), 'e');
  std::fflush(stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  std::fflush(stderr);
  if (base::GetBool(s, "tree")) Tree();
  if (std::string until = base::GetString(s, "until"); !until.empty()) {
    // A test lets the operation go on once it has seen what came so far.
    for (int i = 0; i < 2 * 60 * 50 && !base::Lstat(until); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (base::GetBool(s, "hang")) Hang();
  if (base::GetBool(s, "then_default")) return true;
  std::exit(static_cast<int>(base::GetInt(s, "exit")));
}

// --- accounts ---

std::string FakeToken(const std::string& tag) {
  auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(24))
                 .count();
  Json claims = {{"exp", exp}, {"xuid", "2535400000000000"}, {"tag", tag}};
  return codec::Base64UrlEncode(R"({"alg":"none"})") + "." +
         codec::Base64UrlEncode(base::DumpJson(claims, base::JsonStyle::kCompact)) + ".fake";
}

Json ReadAccounts() {
  std::string text = base::ReadStateFile(accounts_file);
  auto json = base::ParseJson(text);
  if (!json || !json->is_object()) return Json{{"accounts", Json::array()}};
  if (!base::Field(*json, "accounts") || !(*json)["accounts"].is_array())
    (*json)["accounts"] = Json::array();
  return *json;
}

void WriteAccounts(const Json& file) {
  IGNORE_ERROR(base::MakeDirs(base::DirName(accounts_file)));
  base::Error err = base::WriteFileAtomic(
      accounts_file, base::DumpJson(file, base::JsonStyle::kCompact), base::kPrivateFile);
  if (!err.ok()) {
    Out("error_auth_write\t" + Escaped(err.text()));
    std::fflush(stdout);
    std::exit(1);
  }
}

void List() {
  Json file = ReadAccounts();
  Out("row\tUsername\tUUID");
  Out("sep");
  for (const Json& e : file["accounts"]) {
    if (!e.is_object()) continue;
    Out("row\t" + Escaped(base::GetString(e, "username")) + "\t" +
        Escaped(base::GetString(e, "uuid")));
  }
}

void Login(const std::string& app_id, const Json& s) {
  std::string name = base::GetString(s, "name", "FakePlayer");
  std::string uuid = base::GetString(s, "uuid", "6f0d3a1e-8c2b-4f4e-9a7d-2b5c1e0f9a31");
  Out("auth_device_code\thttps://login.example/link?otc=FAKE1234\tFAKE1234");
  std::fflush(stdout);
  Json entry = Json::object();
  entry["app_id"] = app_id.empty() ? "00000000-0000-0000-0000-00000000f00d" : app_id;
  entry["refresh_token"] = "fake-refresh-" + name;
  entry["access_token"] = FakeToken("login");
  entry["uuid"] = uuid;
  entry["username"] = name;
  entry["xuid"] = "2535400000000000";
  entry["fake_driver_note"] = "kept by the driver";
  Json file = ReadAccounts();
  Json list = Json::array({entry});
  for (const Json& e : file["accounts"])
    if (!e.is_object() || base::GetString(e, "uuid") != uuid) list.push_back(e);
  file["accounts"] = list;
  WriteAccounts(file);
  Out("auth_account_authenticated\t" + Escaped(uuid) + "\t" + Escaped(name));
}

void Refresh(const std::string& name) {
  Json file = ReadAccounts();
  for (Json& e : file["accounts"]) {
    if (e.is_object() && base::GetString(e, "username") == name) {
      static int n = 0;
      e["access_token"] = FakeToken("refresh-" + std::to_string(++n) + "-" + name);
      WriteAccounts(file);
      Out("auth_account_refreshed\t" + Escaped(name));
      return;
    }
  }
  Out("error_auth_unknown_account\t" + Escaped(name));
  std::fflush(stdout);
  std::exit(1);
}

// --- install and launch ---

std::string FakeJava() {
  std::string home = base::JoinPath(main_dir, "fake-java");
  std::string java = base::JoinPath(home, "bin/java");
  IGNORE_ERROR(base::MakeDirs(base::DirName(java)));
  IGNORE_ERROR(base::WriteFileAtomic(java,
                                     "#!/bin/sh\n"
                                     "echo \"[fake java] started in $(pwd)\"\n"
                                     "for a in \"$@\"; do echo \"[fake java] $a\"; done\n",
                                     0755));
  return java;
}

std::string JavaOf(const Json& settings) {
  std::string java = base::GetString(settings, "java");
  return java.empty() ? FakeJava() : java;
}

void Install(const std::string& game_dir, const std::string& target, const Json& settings) {
  if (target.empty()) Usage("no version target");
  IGNORE_ERROR(base::MakeDirs(game_dir));
  Out("download\t0/3\t0/3000");
  Out("download\t2/3\t2000/3000");
  Out("download\t3/3\t3000/3000");
  Out("loaded_libraries\t12");
  Out("loaded_jvm\t" + Escaped(JavaOf(settings)));
  Out("jvm_args\t-Xmx2G");
}

struct Launch {
  std::string game_dir, java, account, world, server, port, target;
  std::vector<std::string> jvm_args;
  bool offline = false;
};

Launch ParseLaunch(const std::vector<std::string>& a) {
  // start --mc-dir G (--jvm J | --jvm-policy mojang) [--fetch-exclude-all]
  // [-a -u U] [--join-world W | --join-server S [--join-server-port P]]
  // [--jvm-arg=X]... TARGET
  Launch l;
  size_t i = 0;
  auto take = [&](const char* want) {
    if (i < a.size() && a[i] == want) {
      i++;
      return true;
    }
    return false;
  };
  auto value = [&](const char* of) {
    if (i >= a.size()) Usage(std::string("no value for ") + of);
    return a[i++];
  };
  if (!take("start") || !take("--mc-dir")) Usage("not a launch");
  l.game_dir = value("--mc-dir");
  if (take("--jvm")) {
    l.java = value("--jvm");
  } else if (take("--jvm-policy")) {
    if (value("--jvm-policy") != "mojang") Usage("unknown jvm policy");
  } else {
    Usage("no --jvm and no --jvm-policy");
  }
  l.offline = take("--fetch-exclude-all");
  if (take("-a")) {
    if (!take("-u")) Usage("-a without -u");
    l.account = value("-u");
  }
  if (take("--join-world")) {
    l.world = value("--join-world");
  } else if (take("--join-server")) {
    l.server = value("--join-server");
    if (take("--join-server-port")) l.port = value("--join-server-port");
  }
  while (i < a.size() && a[i].starts_with("--jvm-arg=")) l.jvm_args.push_back(a[i++].substr(10));
  if (i + 1 != a.size() || a[i].empty() || a[i].starts_with("-")) Usage("bad launch arguments");
  l.target = a[i];
  return l;
}

int RunGame(const Launch& l, const Json& settings) {
  if (!l.offline) Out("download\t1/1\t100/100");
  std::string java = l.java.empty() ? JavaOf(settings) : l.java;
  std::vector<std::string> argv = {java};
  argv.insert(argv.end(), l.jvm_args.begin(), l.jvm_args.end());
  argv.insert(argv.end(), {"net.minecraft.client.main.Main", "--gameDir", l.game_dir, "--username",
                           l.account.empty() ? "Player" : l.account});
  if (!l.world.empty()) {
    argv.insert(argv.end(), {"--quickPlaySingleplayer", l.world});
  } else if (!l.server.empty()) {
    argv.insert(argv.end(),
                {"--quickPlayMultiplayer", l.port.empty() ? l.server : l.server + ":" + l.port});
  }
  IGNORE_ERROR(base::MakeDirs(l.game_dir));
  int fds[2];
  if (pipe(fds) != 0) return 1;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    if (chdir(l.game_dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    execv(java.c_str(), args.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) return 1;
  Out("launched\t" + std::to_string(pid));
  std::fflush(stdout);
  FILE* game = fdopen(fds[0], "r");
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, game)) > 0) {
    std::string_view s(line, static_cast<size_t>(n));
    if (s.back() == '\n') s.remove_suffix(1);
    Out("log\t" + Escaped(s));
    std::fflush(stdout);
  }
  free(line);
  fclose(game);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() >= 6 && a[2] == "--main-dir") main_dir = a[3];
  if (!main_dir.empty()) RecordCall(argc, argv);
  if (a.size() < 7 || a[0] != "--output" || a[1] != "machine" || a[2] != "--main-dir" ||
      a[4] != "--msa-db-file")
    Usage("the common part is missing");
  accounts_file = a[5];
  std::vector<std::string> rest(a.begin() + 6, a.end());
  std::string app_id;
  if (rest.size() >= 2 && rest[0] == "--msa-azure-app-id") {
    app_id = rest[1];
    rest.erase(rest.begin(), rest.begin() + 2);
    if (rest != std::vector<std::string>{"auth", "login", "--no-browser"})
      Usage("--msa-azure-app-id outside a login");
  }

  std::string op;
  if (rest == std::vector<std::string>{"auth", "list"}) {
    op = "list";
  } else if (rest == std::vector<std::string>{"auth", "login", "--no-browser"}) {
    op = "login";
  } else if (rest.size() == 3 && rest[0] == "auth" && rest[1] == "refresh") {
    op = "refresh";
  } else if (rest.size() == 7 && rest[0] == "start" && rest[1] == "--dry" &&
             rest[2] == "--jvm-policy" && rest[3] == "mojang" && rest[4] == "--mc-dir") {
    op = "install";
  } else if (!rest.empty() && rest[0] == "start") {
    op = "launch";
  } else {
    Usage("unknown operation");
  }
  Launch launch;
  if (op == "launch") launch = ParseLaunch(rest);

  Json settings = Settings();
  if (const Json* s = base::Field(settings, op); s && s->is_object()) Scripted(*s);
  Json account = base::Field(settings, "account") ? settings["account"] : Json::object();

  int status = 0;
  if (op == "list") {
    List();
  } else if (op == "login") {
    Login(app_id, account);
  } else if (op == "refresh") {
    Refresh(rest[2]);
  } else if (op == "install") {
    Install(rest[5], rest[6], settings);
  } else {
    status = RunGame(launch, settings);
  }
  std::fflush(stdout);
  return status;
}
