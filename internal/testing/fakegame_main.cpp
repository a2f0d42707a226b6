// fakegame: stands for a Java runtime running the game with the companion mod,
// for tests that start a game. A fake Java home's bin/java is a link to it
// (FakeJavaHome), so it runs under the command name "java".
//
//   java -version                     answers as a JVM would (on stderr)
//   java -Dk=v... <main class> --gameDir D --username U
//        [--quickPlaySingleplayer F] [--quickPlayMultiplayer A]
//
// By default it talks to the listener named by -Ddovrel.port as the mod
// would: the title stage, the "/go" questions (-Ddovrel.wait), a new world's
// saves/<name>/level.dat with its mode (-Ddovrel.newworld...), the join, the
// server, the hosting address (-Ddovrel.host or a "world" answer), players
// nearby, and the leave. <gameDir>/fakegame.json scripts the rest:
//
//   {"lines": ["printed at start", ...], "delayMs": 0, "playMs": 0,
//    "near": {"<32 hex>": seconds, ...}, "relayAddress": "a.<relay domain>",
//    "crash": "report text", "crashAt": "start" | "world",
//    "hold": false, "exitCode": 0, "hostDelayMs": 0,
//    "writes": {"<path in the world>": "text", ...}, "until": "<file>"}
//
// "writes" changes the opened world's files as play does (after it was
// opened, before the play time); "hostDelayMs" holds a hosted world's relay
// line and "/hosting" back that long after it opened (the relay's address
// comes late); "until" keeps the game in the world until
// that file exists (up to 2 minutes), so a test ends it on cue.
// A crash writes the report under crash-reports/, says so on standard output
// and exits 1; "hold" waits to be killed at the end. A malformed script exits
// 2 with a message.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "invite/relay.h"
#include "nbt/nbt.h"
#include "web/http.h"

using namespace std::chrono_literals;

namespace {

struct Script {
  std::vector<std::string> lines;
  int64_t delay_ms = 0;
  int64_t play_ms = 0;
  int64_t host_delay_ms = 0;
  std::map<std::string, int64_t> near = {{"4b1d2c3e4f5a4b6c8d7e9f0a1b2c3d4e", 12}};
  std::string relay_address;
  std::optional<std::string> crash;
  std::string crash_at = "start";
  bool hold = false;
  int exit_code = 0;
  std::map<std::string, std::string> writes;
  std::string until;
};

[[noreturn]] void Malformed(const std::string& why) {
  std::fprintf(stderr, "fakegame: fakegame.json: %s\n", why.c_str());
  std::exit(2);
}

Script ReadScript(const std::string& path) {
  Script s;
  s.relay_address = "fake-host." + invite::RelayDomains().at(0);
  auto text = base::ReadFile(path, 1 << 20);
  if (!text.has_value()) {
    if (text.error().IsNotExist()) return s;
    Malformed(text.error().text());
  }
  auto json = base::ParseJson(*text);
  if (!json.has_value()) Malformed(json.error().text());
  if (!json->is_object()) Malformed("not an object");
  auto number = [](const base::Json& v, const std::string& key) {
    if (!v.is_number_integer() || v.get<int64_t>() < 0) Malformed(key + ": not a whole number");
    return v.get<int64_t>();
  };
  for (const auto& [key, v] : json->items()) {
    if (key == "lines") {
      if (!v.is_array()) Malformed("lines: not a list");
      for (const auto& line : v) {
        if (!line.is_string()) Malformed("lines: not a text");
        s.lines.push_back(line.get<std::string>());
      }
    } else if (key == "delayMs") {
      s.delay_ms = number(v, key);
    } else if (key == "playMs") {
      s.play_ms = number(v, key);
    } else if (key == "hostDelayMs") {
      s.host_delay_ms = number(v, key);
    } else if (key == "near") {
      if (!v.is_object()) Malformed("near: not an object");
      s.near.clear();
      for (const auto& [uuid, secs] : v.items()) s.near[uuid] = number(secs, "near");
    } else if (key == "relayAddress") {
      if (!v.is_string()) Malformed("relayAddress: not a text");
      s.relay_address = v.get<std::string>();
    } else if (key == "crash") {
      if (!v.is_string()) Malformed("crash: not a text");
      s.crash = v.get<std::string>();
    } else if (key == "crashAt") {
      if (!v.is_string() || (v != "start" && v != "world")) Malformed("crashAt: start or world");
      s.crash_at = v.get<std::string>();
    } else if (key == "hold") {
      if (!v.is_boolean()) Malformed("hold: not true or false");
      s.hold = v.get<bool>();
    } else if (key == "writes") {
      if (!v.is_object()) Malformed("writes: not an object");
      for (const auto& [rel, text] : v.items()) {
        if (!text.is_string() || rel.empty() || rel.starts_with("/") ||
            rel.find("..") != std::string::npos)
          Malformed("writes: " + base::Quote(rel));
        s.writes[rel] = text.get<std::string>();
      }
    } else if (key == "until") {
      if (!v.is_string()) Malformed("until: not a text");
      s.until = v.get<std::string>();
    } else if (key == "exitCode") {
      s.exit_code = static_cast<int>(number(v, key) & 0xff);
    } else {
      Malformed("unknown key " + base::Quote(key));
    }
  }
  return s;
}

void Log(const std::string& line) {
  std::printf("[Render thread/INFO]: %s\n", line.c_str());
  std::fflush(stdout);
}

class Game {
 public:
  Game(std::map<std::string, std::string> props, std::string dir)
      : props_(std::move(props)), dir_(std::move(dir)) {}

  bool Flag(const std::string& name) const {
    auto it = props_.find(name);
    return it != props_.end() && base::ToLowerASCII(it->second) == "true";
  }
  std::optional<std::string> Prop(const std::string& name) const {
    auto it = props_.find(name);
    if (it == props_.end()) return std::nullopt;
    return it->second;
  }
  const std::string& dir() const { return dir_; }

  // One request to the listener; the answer's body, or nothing when it
  // failed or there is no port.
  std::optional<std::string> Tell(const std::string& path, base::Duration wait = 10s) {
    auto port = Prop("dovrel.port");
    if (!port) return std::nullopt;
    web::Request req{"GET", "http://127.0.0.1:" + *port + path, {}, {}};
    auto res = web::Client::Shared().Do(base::Context::Background().WithTimeout(wait), req);
    if (!res.has_value()) return std::nullopt;
    auto body = (*res)->ReadAll(1 << 16);
    if (!body.has_value()) return std::nullopt;
    return *body;
  }

 private:
  std::map<std::string, std::string> props_;
  std::string dir_;
};

[[noreturn]] void Crash(const Game& game, const std::string& report) {
  std::string folder = base::JoinPath(game.dir(), "crash-reports");
  std::string path = base::JoinPath(folder, "crash-2026-01-01_00.00.00-client.txt");
  if (!base::MakeDirs(folder).ok() || !base::WriteFileAtomic(path, report).ok()) {
    std::fprintf(stderr, "fakegame: cannot write %s\n", path.c_str());
  }
  std::printf("#@!@# Game crashed! Crash report saved to: #@!@# %s\n", path.c_str());
  std::fflush(stdout);
  std::exit(1);
}

std::string Enc(std::string_view s) { return web::QueryEscape(s); }

// A new world as the create-world screen makes it.
std::string MakeWorld(const Game& game) {
  std::string name = game.Prop("dovrel.newworld.name").value_or("");
  if (base::TrimSpace(name).empty()) name = "New World";
  std::string folder;
  for (char c : name) folder += (c == '/' || c == '\\' || c == ':') ? '_' : c;
  std::string saves = base::JoinPath(game.dir(), "saves");
  for (int i = 2; base::Exists(base::JoinPath(saves, folder)); i++) {
    folder = name + " (" + std::to_string(i) + ")";
  }
  std::string mode = game.Prop("dovrel.newworld.mode").value_or("");
  nbt::Compound data = nbt::NewCompound();
  data.Set("LevelName", nbt::Str(name));
  data.Set("GameType", nbt::Int(mode == "creative" ? 1 : 0));
  data.Set("LastPlayed", nbt::Long(base::UnixMillis(std::chrono::system_clock::now())));
  nbt::Compound version = nbt::NewCompound();
  version.Set("Name", nbt::Str("1.21.1"));
  data.Set("Version", nbt::Of(version));
  nbt::Compound root = nbt::NewCompound();
  root.Set("Data", nbt::Of(data));
  std::string world = base::JoinPath(saves, folder);
  if (base::Error err = base::MakeDirs(world); !err.ok()) {
    std::fprintf(stderr, "fakegame: %s\n", err.text().c_str());
    std::exit(1);
  }
  if (base::Error err = nbt::WriteFile(base::JoinPath(world, "level.dat"), root, true); !err.ok()) {
    std::fprintf(stderr, "fakegame: %s\n", err.text().c_str());
    std::exit(1);
  }
  Log("Created world " + folder);
  return folder;
}

// The version a JVM would report: the fake Java home's release file, else
// a Java 21.
std::string JavaVersion(const char* argv0) {
  std::string release = base::JoinPath(base::DirName(base::DirName(argv0)), "release");
  auto text = base::ReadFile(release, 1 << 16);
  if (text.has_value()) {
    const std::string key = "JAVA_VERSION=\"";
    size_t at = text->find(key);
    if (at != std::string::npos) {
      size_t end = text->find('"', at + key.size());
      if (end != std::string::npos) return text->substr(at + key.size(), end - at - key.size());
    }
  }
  return "21.0.5";
}

void PrintVersion(FILE* out, const std::string& v) {
  std::fprintf(out, "openjdk version \"%s\" 2024-10-15 LTS\n", v.c_str());
  std::fprintf(out, "OpenJDK Runtime Environment (build %s+11-LTS)\n", v.c_str());
  std::fprintf(out, "OpenJDK 64-Bit Server VM (build %s+11-LTS, mixed mode, sharing)\n", v.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> props;
  std::string main_class;
  std::vector<std::string> game_args;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (!main_class.empty()) {
      game_args.push_back(a);
    } else if (a == "-version" || a == "--version") {
      PrintVersion(a == "-version" ? stderr : stdout, JavaVersion(argv[0]));
      return 0;
    } else if (a.starts_with("-D")) {
      size_t eq = a.find('=');
      props[a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2)] =
          eq == std::string::npos ? "" : a.substr(eq + 1);
    } else if (a == "-cp" || a == "-classpath" || a == "--class-path" || a == "-jar" || a == "-p" ||
               a == "--module-path" || a == "--add-modules" || a == "--add-opens" ||
               a == "--add-exports") {
      i++;
      if (a == "-jar" && i < argc) main_class = argv[i];
    } else if (!a.starts_with("-")) {
      main_class = a;
    }
  }
  if (main_class.empty()) {
    std::fprintf(stderr, "Usage: java [options] <mainclass> [args...]\n");
    return 1;
  }

  std::string game_dir = ".", username = "Player", single, multi;
  for (size_t i = 0; i < game_args.size(); i++) {
    const std::string& a = game_args[i];
    bool has_value = i + 1 < game_args.size() && !game_args[i + 1].starts_with("--");
    std::string value = has_value ? game_args[i + 1] : "";
    if (a == "--gameDir") game_dir = value;
    if (a == "--username") username = value;
    if (a == "--quickPlaySingleplayer") single = value;
    if (a == "--quickPlayMultiplayer") multi = value;
    if (has_value) i++;
  }
  if (base::Error err = base::MakeDirs(game_dir); !err.ok()) {
    std::fprintf(stderr, "fakegame: %s\n", err.text().c_str());
    return 1;
  }
  Script script = ReadScript(base::JoinPath(game_dir, "fakegame.json"));
  Game game(props, game_dir);

  Log("Setting user: " + username);
  for (const std::string& line : script.lines) {
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(script.delay_ms));
  if (script.crash && script.crash_at == "start") Crash(game, *script.crash);

  // The title screen.
  game.Tell("/ready?at=title");
  bool host = game.Flag("dovrel.host");
  std::string world = single, server = multi, server_name;
  if (game.Flag("dovrel.wait")) {
    for (int i = 0; i < 20; i++) {
      auto answer = game.Tell("/go", 70s);
      if (!answer) break;
      std::string a(base::TrimSpace(*answer));
      if (a == "wait") continue;
      if (a.starts_with("world ")) {
        host = true;
        world = a.substr(6);
      } else if (a.starts_with("server ")) {
        server = server_name = a.substr(7);
      } else if (a == "quit") {
        Log("Stopping!");
        return 0;
      }
      break;
    }
  }
  if (game.Flag("dovrel.newworld") && world.empty() && server.empty()) world = MakeWorld(game);

  bool joined = !world.empty() || !server.empty();
  if (!world.empty()) {
    if (base::Error err = base::MakeDirs(base::JoinPath(game_dir, "saves/" + world)); !err.ok()) {
      std::fprintf(stderr, "fakegame: %s\n", err.text().c_str());
    }
    Log("Loading world " + world);
    for (const auto& [rel, text] : script.writes) {
      std::string path = base::JoinPath(game_dir, "saves/" + world + "/" + rel);
      if (base::Error err = base::MakeDirs(base::DirName(path));
          !err.ok() || !base::WriteFileAtomic(path, text).ok()) {
        std::fprintf(stderr, "fakegame: cannot write %s\n", path.c_str());
      }
    }
    game.Tell("/ready?at=world");
    game.Tell("/server");
    if (host) {
      game.Tell("/ready?at=opened");
      std::this_thread::sleep_for(std::chrono::milliseconds(script.host_delay_ms));
      std::printf("[e4mc/INFO]: Domain assigned: %s\n", script.relay_address.c_str());
      std::fflush(stdout);
      game.Tell("/hosting?addr=" + Enc(script.relay_address));
    }
  } else if (!server.empty()) {
    Log("Connecting to " + server);
    game.Tell("/ready?at=server");
    game.Tell("/server?addr=" + Enc(server) + "&name=" + Enc(server_name));
  }
  if (joined && script.crash && script.crash_at == "world") Crash(game, *script.crash);
  std::this_thread::sleep_for(std::chrono::milliseconds(script.play_ms));
  for (int i = 0; joined && !script.until.empty() && !base::Exists(script.until) && i < 6000; i++)
    std::this_thread::sleep_for(20ms);
  if (joined) {
    std::string who;
    for (const auto& [uuid, secs] : script.near) {
      who += (who.empty() ? "" : ",") + uuid + ":" + std::to_string(secs);
    }
    if (!who.empty()) game.Tell("/near?who=" + Enc(who));
    game.Tell("/server");  // left
    Log("Left the game");
  }
  if (script.hold) {
    for (;;) pause();
  }
  Log("Stopping!");
  return script.exit_code;
}
