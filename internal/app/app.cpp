// The update path, the snapshot, the settings file and the local lists.
#include "app/app.h"

#include <fcntl.h>

#include <cassert>
#include <cstdarg>
#include <cstdlib>
#include <utility>

#include "base/blocking.h"
#include "base/datafiles.h"
#include "base/fd.h"
#include "base/file.h"
#include "base/io.h"
#include "mc/mc.h"
#include "proc/proc.h"

namespace app {

namespace {

// A settings file over this is read only this far.
constexpr size_t kSettingsLimit = 1 << 20;

std::string DataFile(const std::string& data, std::string_view name) {
  return base::JoinPath(data, name);
}

}  // namespace

std::function<base::Error(const std::string&, const std::vector<std::string>&)> startDetached =
    [](const std::string& program, const std::vector<std::string>& args) -> base::Error {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto started = proc::StartDetached(argv);
  return started ? base::Error() : started.error();
};

double secs(base::Duration d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count() /
                             100) /
         10;
}

IconImage decode(std::string_view bytes) {
  if (bytes.empty()) return nullptr;
  auto image = codec::DecodePng(bytes);
  if (!image) return nullptr;
  return std::make_shared<const codec::Image>(std::move(*image));
}

App::App() = default;

App::~App() { Close(); }

void App::update(const Change& change) {
  // A change that calls update would wait on mu for ever: fail loudly.
  assert(updating_.load() != std::this_thread::get_id() && "a change re-entered update");
  std::optional<Screen> shown;
  {
    std::lock_guard lock(mu);
    if (change) {
      updating_.store(std::this_thread::get_id());
      change(snap);
      updating_.store(std::thread::id());
    }
    Screen now = snap.Screen;
    if (seen_ && (now == ScreenSignIn || now == ScreenWorlds) && seen_->insert(now).second)
      shown = now;
  }
  if (shown) {
    event(*shown == ScreenSignIn ? "signin_shown" : "worlds_shown",
          {{"secs", secs(std::chrono::system_clock::now() - opened)}});
  }
  base::AssertBlockingAllowed("Changed");
  if (Changed) Changed();
}

void App::Notify(std::string text) {
  update([&](app::Snapshot& s) {
    s.Notice = std::move(text);
    s.NoticeAt = std::chrono::system_clock::now();
  });
}

void App::DismissNotice() {
  update([](app::Snapshot& s) { s.Notice.clear(); });
}

app::Snapshot App::Snapshot() {
  std::lock_guard lock(mu);
  app::Snapshot copy = snap;  // Worlds, Servers and Accounts are copied; the rest is shared
  copy.Now = std::chrono::system_clock::now();
  return copy;
}

bool App::GameOpen() {
  std::lock_guard lock(mu);
  return game != nullptr;
}

void App::WaitGame() {
  std::shared_ptr<pmc::Game> g;
  {
    std::lock_guard lock(mu);
    g = game;
  }
  if (g) g->Done().Wait();
}

void App::ShowScreen(Screen screen) {
  if (screen == ScreenWorlds) {
    Refresh();
    side().refreshBackups();
  }
  update([&](app::Snapshot& s) {
    s.Screen = screen;
    s.FormProblem.clear();
    s.AddServerProblem.clear();
    if (screen == ScreenNewWorld) s.NewWorld = {};
  });
}

MainWorld App::mainWorld() {
  std::lock_guard lock(mu);
  if (!set.Main || (set.Main->Address.empty() && set.Main->ID.empty())) return {};
  MainWorld m = *set.Main;
  if (m.Name.empty()) m.Name = m.Address;
  return m;
}

void App::Refresh() {
  const MainWorld main = mainWorld();

  std::vector<app::World> rows;
  for (mc::World& w : mc::Worlds(GameDir)) {
    if (!main.Folder.empty() && w.Folder == main.Folder) continue;
    rows.push_back({.Folder = std::move(w.Folder),
                    .Name = std::move(w.Name),
                    .LastPlayed = w.LastPlayed,
                    .Icon = decode(w.Icon)});
  }

  std::vector<Server> servers;
  if (!main.Address.empty())
    servers.push_back({.Name = main.Name, .Address = main.Address, .Main = true});
  bool builtin_listed = false;
  for (mc::Server& e : mc::Servers(GameDir)) {
    if (!main.Address.empty() && mc::SameAddress(e.Address, main.Address)) {
      if (!servers.front().Icon) servers.front().Icon = decode(e.Icon);
      continue;
    }
    builtin_listed |= mc::SameAddress(e.Address, Endpoints.BuiltinServer);
    servers.push_back(
        {.Name = std::move(e.Name), .Address = std::move(e.Address), .Icon = decode(e.Icon)});
  }
  if (!builtin_listed) {
    servers.insert(servers.begin(), Server{.Name = std::string(kBuiltinServerName),
                                           .Address = Endpoints.BuiltinServer});
  }

  {
    std::lock_guard lock(mu);
    localWorlds = rows;
  }
  std::vector<app::World> decorated = side().decorate(std::move(rows));
  update([&](app::Snapshot& s) {
    s.Worlds = std::move(decorated);
    s.Servers = std::move(servers);
    s.Main = main;
  });
}

void App::loadSettings() {
  const std::string path = DataFile(Data, base::datafiles::kSettings);
  auto file = base::File::Open(path, O_RDONLY);
  if (!file) return;
  std::string text;
  // Only the first MiB: no settings file of ours comes near it.
  while (text.size() <= kSettingsLimit) {
    auto got = base::ReadAppend(*file, text, kSettingsLimit + 1 - text.size());
    if (!got) return;
    if (*got == 0) break;
  }
  bool whole = text.size() <= kSettingsLimit;
  if (!whole) text.resize(kSettingsLimit);
  Settings read;
  whole &= DecodeSettings(text, read);
  std::lock_guard lock(mu);
  set = std::move(read);
  settingsBad_ = !whole;
}

void App::saveSettings() {
  std::string text;
  bool keep_bad;
  {
    std::lock_guard lock(mu);
    text = EncodeSettings(set);
    keep_bad = std::exchange(settingsBad_, false);
  }
  std::lock_guard lock(settingsMu_);
  const std::string path = DataFile(Data, base::datafiles::kSettings);
  if (keep_bad) {
    // What it held and could not be read (a world store key, say) stays
    // within reach instead of being written over.
    const std::string bad = path + ".bad";
    if (base::Error err = base::Rename(path, bad); err.ok()) {
      logf("settings: kept the unreadable %s as %s", base::BaseName(path).c_str(),
           base::BaseName(bad).c_str());
    } else if (!err.IsNotExist()) {
      logf("settings: %s", err.text().c_str());
    }
  }
  if (base::Error err = base::WriteFileAtomic(path, text, base::kPrivateFile); !err.ok())
    logf("settings: %s", err.text().c_str());
}

bool App::Busy() {
  std::lock_guard lock(mu);
  // A hosting run lasts from the game's end until its final save shows.
  return checking || game || hosting || !snap.Starting.empty() || !snap.Playing.empty() ||
         !snap.Saving.empty();
}

bool App::viaPrism(const std::string& account) {
  std::lock_guard lock(mu);
  auto it = set.ViaPrism.find(account);
  return it != set.ViaPrism.end() && !it->second.empty();
}

std::string App::env(std::string_view name) const {
  if (Env) {
    auto it = Env->find(std::string(name));
    return it == Env->end() ? "" : it->second;
  }
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

std::string App::worldServer() {
  if (std::string from_env = env("SKERROW_WORLDS_SERVER"); !from_env.empty()) return from_env;
  std::lock_guard lock(mu);
  return set.WorldServer.empty() ? Endpoints.WorldStore : set.WorldServer;
}

void App::go(std::function<void(const base::Context&)> fn) {
  std::lock_guard lock(closeMu_);
  if (closed_ || !tasks_) return;
  tasks_->Go(std::move(fn));
}

void App::event(std::string_view name, const report::Fields& fields, bool failed) {
  if (!Report) return;
  Report->Event(name, fields);
  if (failed) Report->Soon();
}

void App::logf(const char* fmt, ...) {
  if (!Log) return;
  va_list args;
  va_start(args, fmt);
  std::string line = base::Vsprintf(fmt, args);
  va_end(args);
  Log->Printf("%s", line.c_str());
}

void App::onInvite(const std::string& world) {
  logf("invite pressed in %s", base::Quote(world).c_str());
}

}  // namespace app
