// fakeprism: a stand-in for Prism Launcher's program, for tests that play
// through it. FakePrism::Program links <prism folder>/bin/prismlauncher to
// it, and it takes the folder above the one it was started from as its
// data folder.
//
//   prismlauncher --launch ID --profile NAME [--server S | --world W]
//
// Every run appends {"argv": [...], "launch", "profile", "server", "world"}
// to <prism>/fakeprism-calls.jsonl; a start adds what it read of the
// instance: "name" (instance.cfg), "jvm" (JvmArgs with both levels of
// quoting undone), "components" (mmc-pack.json) and "pid" (the game's).
// <prism>/fakeprism.json scripts it:
//
//   {"java": "/path/bin/java", "unknown": N, "game": {fakegame.json}}
//
// As Prism Launcher does for an instance it has not noticed yet, its first
// N starts (counted in logs/fakeprism-starts, beside its log) and any start
// of an instance that is not there only log `"ID" resolves to nothing` and
// exit 1. Otherwise it logs the launch, writes "game" as the instance's
// <game folder>/fakegame.json and starts the java, detached, as the game:
//
//   java <JvmArgs...> net.minecraft.client.main.Main --gameDir <game folder>
//        --username NAME [--quickPlayMultiplayer S | --quickPlaySingleplayer W]
#include <cstdio>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "instance/instance.h"
#include "proc/proc.h"

namespace {

using base::Json;

std::string root;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "fakeprism: %s\n", why.c_str());
  std::exit(2);
}

void Append(const std::string& path, const std::string& line) {
  IGNORE_ERROR(base::MakeDirs(base::DirName(path)));
  FILE* f = std::fopen(path.c_str(), "a");
  if (!f) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fclose(f);
}

void Log(const std::string& line) {
  Append(base::JoinPath(root, "logs/PrismLauncher-0.log"), line);
}

// key=value files as Prism Launcher writes them.
std::string Prop(const std::string& file, std::string_view key) {
  return instance::CfgValue(base::ReadStateFile(file), key);
}

// One level of quoting: a double-quoted text with \\ and \" escapes, from
// `at` (on its opening quote) to its closing quote, which `at` passes.
std::string Unquote(std::string_view s, size_t& at) {
  std::string out;
  for (at++; at < s.size(); at++) {
    if (s[at] == '\\' && at + 1 < s.size()) {
      out.push_back(s[++at]);
    } else if (s[at] == '"') {
      at++;
      return out;
    } else {
      out.push_back(s[at]);
    }
  }
  Fail("an unclosed quote in JvmArgs");
}

std::vector<std::string> JvmArgs(const std::string& value) {
  if (value.empty()) return {};
  if (value.front() != '"') Fail("JvmArgs is not quoted");
  size_t at = 0;
  std::string joined = Unquote(value, at);
  if (at != value.size()) Fail("JvmArgs goes on after its closing quote");
  std::vector<std::string> out;
  for (at = 0; at < joined.size();) {
    if (joined[at] == ' ') {
      at++;
    } else if (joined[at] == '"') {
      out.push_back(Unquote(joined, at));
    } else {
      size_t end = joined.find(' ', at);
      if (end == std::string::npos) end = joined.size();
      out.push_back(joined.substr(at, end - at));
      at = end;
    }
  }
  return out;
}

std::string Instances() {
  std::string dir = Prop(base::JoinPath(root, "prismlauncher.cfg"), "InstanceDir");
  if (dir.empty()) return base::JoinPath(root, "instances");
  return dir.starts_with('/') ? dir : base::JoinPath(root, dir);
}

// The number of this start, counted in a file beside the log.
int64_t StartNumber() {
  std::string file = base::JoinPath(root, "logs/fakeprism-starts");
  int64_t n = std::atoll(base::ReadStateFile(file).c_str()) + 1;
  IGNORE_ERROR(base::MakeDirs(base::DirName(file)));
  IGNORE_ERROR(base::WriteFileAtomic(file, std::to_string(n)));
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  root = base::DirName(base::DirName(argv[0]));
  Json call = {{"argv", std::vector<std::string>(argv, argv + argc)}};
  std::string id, profile, server, world;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (i + 1 >= argc) Fail("no value for " + a);
    std::string v = argv[++i];
    if (a == "--launch") {
      id = v;
    } else if (a == "--profile") {
      profile = v;
    } else if (a == "--server") {
      server = v;
    } else if (a == "--world") {
      world = v;
    } else {
      Fail("unknown option " + a);
    }
  }
  call["launch"] = id;
  call["profile"] = profile;
  call["server"] = server;
  call["world"] = world;
  const std::string calls = base::JoinPath(root, "fakeprism-calls.jsonl");
  auto record = [&] { Append(calls, base::DumpJson(call, base::JsonStyle::kCompact)); };
  if (id.empty()) {
    record();
    Fail("no --launch");
  }

  Json script = base::ParseJson(base::ReadStateFile(base::JoinPath(root, "fakeprism.json")))
                    .value_or(Json::object());
  const std::string dir = base::JoinPath(Instances(), id);
  if (StartNumber() <= base::GetInt(script, "unknown") ||
      !base::Exists(base::JoinPath(dir, "instance.cfg"))) {
    Log("Error: \"" + id + "\" resolves to nothing");
    record();
    return 1;
  }

  const std::string cfg = base::JoinPath(dir, "instance.cfg");
  std::vector<std::string> jvm = JvmArgs(Prop(cfg, "JvmArgs"));
  call["name"] = Prop(cfg, "name");
  call["jvm"] = jvm;
  call["components"] = Json::array();
  auto pack = base::ParseJson(base::ReadStateFile(base::JoinPath(dir, "mmc-pack.json")));
  if (pack && pack->is_object() && (*pack)["components"].is_array()) {
    for (const Json& c : (*pack)["components"])
      call["components"].push_back(
          {{"uid", base::GetString(c, "uid")}, {"version", base::GetString(c, "version")}});
  }

  const std::string game = base::JoinPath(dir, "minecraft");
  IGNORE_ERROR(base::MakeDirs(game));
  if (const Json* g = base::Field(script, "game"); g && g->is_object()) {
    IGNORE_ERROR(base::WriteFileAtomic(base::JoinPath(game, "fakegame.json"), base::DumpJson(*g)));
  }
  std::vector<std::string> args = {base::GetString(script, "java", "java")};
  args.insert(args.end(), jvm.begin(), jvm.end());
  args.insert(args.end(),
              {"net.minecraft.client.main.Main", "--gameDir", game, "--username", profile});
  if (!server.empty()) {
    args.insert(args.end(), {"--quickPlayMultiplayer", server});
  } else if (!world.empty()) {
    args.insert(args.end(), {"--quickPlaySingleplayer", world});
  }
  Log("Launching instance \"" + id + "\" with account " + profile);
  proc::Options opts;
  opts.dir = game;
  auto pid = proc::StartDetached(args, opts);
  if (!pid) {
    Log("Error: " + pid.error().text());
    record();
    return 1;
  }
  call["pid"] = *pid;
  record();
  return 0;
}
