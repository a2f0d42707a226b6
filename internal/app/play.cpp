// Play and launch: the window's start requests, and the launch task that
// does the whole start and the whole end of one game.
#include <cstdlib>
#include <optional>

#include "app/play_internal.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "base/strings.h"
#include "mc/mc.h"

namespace app {

using namespace std::chrono_literals;

namespace {

std::string StartLabel(const What& w) { return w.Label.empty() ? "Minecraft" : w.Label; }

std::string Described(const What& w) {
  return base::Sprintf(
      "{World:%s Label:%s Server:%s NewWorld:%s Link:%s NewName:%s NewMode:%s Pick:%s Shared:%s}",
      w.World.c_str(), w.Label.c_str(), w.Server.c_str(), w.NewWorld ? "true" : "false",
      w.Link.c_str(), w.NewName.c_str(), w.NewMode.c_str(), w.Pick ? "true" : "false",
      w.Shared.c_str());
}

}  // namespace

bool looksLikeLink(std::string_view text) {
  return text.find('.') != std::string_view::npos && text.find('/') != std::string_view::npos &&
         text.find(' ') == std::string_view::npos && text.find('\t') == std::string_view::npos;
}

std::vector<std::string> newWorldArgs(const What& w) {
  std::vector<std::string> out;
  if (!w.NewWorld) return out;
  out.push_back("-Ddovrel.newworld=true");
  if (w.NewName.empty()) return out;
  out.push_back("-Ddovrel.newworld.name=" + w.NewName);
  out.push_back("-Ddovrel.newworld.mode=" + w.NewMode);
  if (!w.Pick) out.push_back("-Ddovrel.newworld.make=true");
  return out;
}

// --- The window's requests ---

void App::Play(What what) {
  const std::string label = StartLabel(what);
  enum { kStart, kIgnore, kOpen, kStillGoing, kSaving } out = kStart;
  std::string saving;
  // Looked at and set in one change: two presses never both start.
  update([&](app::Snapshot& s) {
    if (game) {
      out = kOpen;
    } else if (!s.Starting.empty()) {
      out = kIgnore;
    } else if (!s.Saving.empty()) {
      out = kSaving;
      saving = s.Saving;
    } else if (launching) {
      // A cancelled start may still be past its account wait: a second one
      // must not race it over the same world.
      out = kStillGoing;
    } else {
      s.Starting = label;
    }
  });
  switch (out) {
    case kStart:
      break;
    case kIgnore:
      return;
    case kOpen:
      Notify(std::string(kAlreadyOpen));
      return;
    case kStillGoing:
      Notify(std::string(kStillStarting));
      return;
    case kSaving:
      Notify("Still saving " + saving + ". One moment.");
      return;
  }
  startPrepare();
  bool now;
  std::string problem;
  {
    std::lock_guard lock(mu);
    now = ready.Closed();
    if (now) {
      launching = true;
    } else {
      queued = [this, label, what] {
        {
          std::lock_guard l(mu);
          launching = true;
        }
        go([this, label, what](const base::Context& c) { launch(c, label, what); });
      };
    }
    problem = snap.PrepProblem;
  }
  update(nullptr);
  if (now) {
    go([this, label, what](const base::Context& c) { launch(c, label, what); });
  } else if (!problem.empty()) {
    RetryPrepare();
  }
}

void App::PlayMain() {
  const MainWorld m = mainWorld();
  if (!m.ID.empty()) {
    What w;
    w.World = m.Folder;
    w.Label = m.Name;
    w.Shared = m.ID;
    Play(std::move(w));
  } else {
    What w;
    w.Label = m.Name;
    w.Server = m.Address;
    Play(std::move(w));
  }
}

void App::StartNewWorld(const std::string& name, const std::string& mode, const std::string& link,
                        bool pick) {
  auto [clean, problem] = side().worldName(name, "");
  const std::string m = mode == "creative" ? "creative" : "survival";
  const std::string l(base::TrimSpace(link));
  std::string link_problem;
  if (problem.empty() && !l.empty() && !looksLikeLink(l)) link_problem = kNotALink;
  if (!problem.empty() || !link_problem.empty()) {
    update([&](app::Snapshot& s) {
      s.FormProblem = problem;
      s.NewWorld.LinkProblem = link_problem;
    });
    return;
  }
  ShowScreen(ScreenWorlds);
  update([&](app::Snapshot& s) {
    s.NewWorld.Name = clean;
    s.NewWorld.Mode = m;
    s.NewWorld.Link = l;
    s.NewWorld.LinkProblem.clear();
  });
  What w;
  w.Label = clean;
  w.NewWorld = true;
  w.Link = l;
  w.NewName = clean;
  w.NewMode = m;
  w.Pick = pick;
  Play(std::move(w));
}

void App::CancelStart() {
  {
    std::lock_guard lock(mu);
    queued = nullptr;
  }
  update([](app::Snapshot& s) { s.Starting.clear(); });
}

// Until sign-in fills it in, the account of a launch is the settings' one,
// else the account the window shows.
std::string App::launchAccount() { return !set.Account.empty() ? set.Account : snap.Current; }

// --- The launch task ---

namespace {

// The shared-play plan's hosting record of the wait path, written by the
// plan task and read by the launch only after that task has ended.
struct PlanRun {
  std::mutex mu;
  std::shared_ptr<HostingRun> hosting;
  base::Event done;
};

}  // namespace

void App::launch(const base::Context& hub, const std::string& label, What w) {
  struct Ending {
    App* a;
    ~Ending() {
      std::lock_guard lock(a->mu);
      a->launching = false;
    }
  } ending{this};
  auto clear_start = [this] {
    update([](app::Snapshot& s) {
      s.Starting.clear();
      s.Host.clear();
    });
  };

  // 1. Wait for an account while the start is still ours.
  std::string account;
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (snap.Starting != label) return;
      account = launchAccount();
    }
    if (!account.empty()) break;
    if (!hub.Sleep(500ms)) return;
  }

  // 2-3.
  if (base::Error err = mc::SetOptions(GameDir, {{"onboardAccessibility", "false"}}); !err.ok()) {
    logf("options: %s", err.text().c_str());
  }
  pack::State st;
  std::string java_path;
  bool off;
  {
    std::lock_guard lock(mu);
    st = state;
    java_path = java;
    off = offline;
  }
  const bool prism = viaPrism(account);

  // 4. Renew the saved sign-in.
  if (!off && !prism && !renewSignIn(hub, account)) return;

  // 5. The mod set: a mod from a link, the world's own, the store's, or
  // (none) the fixed modpack.
  std::optional<minipack::Pack> mods;
  if (w.NewWorld && !w.Link.empty()) {
    auto built = linkPack(hub, w.Link);
    if (!built) {
      const base::Error& err = built.error();
      logf("mod link %s: %s", w.Link.c_str(), err.text().c_str());
      event("mod_link",
            {{"link", w.Link}, {"ok", false}, {"error", std::string(base::Clip(err.text(), 2000))}},
            true);
      const std::string problem = linkProblem(err);
      if (!w.NewName.empty()) {
        update([&](app::Snapshot& s) {
          s.Starting.clear();
          s.Screen = ScreenNewWorld;
          s.FormProblem.clear();
          s.NewWorld.LinkProblem = problem;
        });
      } else {
        clear_start();
        Notify(problem);
      }
      return;
    }
    mods = std::move(*built);
  } else {
    mods = worldPack(w.World);
    if (!mods) mods = storePack(w.Shared);
  }

  // 6-7.
  std::vector<std::string> args;
  if (inv) args.push_back(inv->JVMArg());
  for (std::string& a : newWorldArgs(w)) args.push_back(std::move(a));
  const bool wait_path = !w.Shared.empty() && inv && pack && pack->HasOurMod() && !mods &&
                         env("SKERROW_JOIN").empty() && !prism;
  base::Context child = hub.WithCancel();
  struct CancelAtEnd {
    base::Context c;
    ~CancelAtEnd() { c.Cancel(); }
  } cancel_at_end{child};

  auto watch = std::make_shared<LineWatch>();
  watch->a = this;
  watch->ctx = child;
  watch->label = label;
  watch->onHosting = [this](const std::string& address) { side().onHosting(address); };

  std::shared_ptr<HostingRun> hosting;  // plan first
  std::shared_ptr<PlanRun> plan;        // wait path
  std::string kind;
  if (wait_path) {
    args.push_back("-Ddovrel.shared=true");
    args.push_back("-Ddovrel.wait=true");
    auto answer = std::make_shared<GoAnswer>(Times.Go);
    inv->SetOnGo([answer](const base::Context& c) { return answer->get(c); });
    watch->hostWatch = true;
    plan = std::make_shared<PlanRun>();
    // The end signal also closes when the task never runs (the hub is
    // closing), so the launch's end never waits for a plan that is not there.
    std::shared_ptr<void> ended(nullptr, [plan](void*) { plan->done.Close(); });
    go([this, child, w, label, account, answer, plan, ended](const base::Context&) {
      const auto began = std::chrono::system_clock::now();
      SharedPlan p = side().sharedPlan(child, w);
      std::string role;
      if (!p.Problem.empty()) {
        Notify(p.Problem);
        answer->give("quit");
        role = "none";
      } else if (!p.Address.empty()) {
        update([&](app::Snapshot& s) { s.Host = p.Host; });
        answer->give("server " + p.Address);
        role = "join";
      } else {
        {
          std::lock_guard lock(plan->mu);
          plan->hosting = p.Hosting;
        }
        if (p.Hosting) side().startHosting(p.Hosting, label);
        ownPlayer(w.World, account);
        applyMode(w.World);
        answer->give("world " + w.World);
        role = "host";
      }
      event("shared_plan", {{"world", w.Shared},
                            {"role", role},
                            {"secs", secs(std::chrono::system_clock::now() - began)}});
      plan->done.Close();
    });
    kind = "shared";
  } else if (!w.Shared.empty()) {
    SharedPlan p = side().sharedPlan(hub, w);
    if (!p.Problem.empty()) {
      clear_start();
      Notify(p.Problem);
      return;
    }
    args.push_back("-Ddovrel.shared=true");
    if (!p.Address.empty()) {
      w.Server = p.Address;
      w.World.clear();
      update([&](app::Snapshot& s) { s.Host = p.Host; });
      kind = "shared_join";
    } else {
      args.push_back("-Ddovrel.host=true");
      hosting = p.Hosting;
      watch->hostWatch = true;
      kind = "shared_host";
    }
    // The plan may have fetched a world that carries mods of its own.
    if (auto own = worldPack(w.World)) mods = std::move(own);
  }

  // 9-10. The fixed modpack in the main game folder, or the pack's own game.
  std::string game_dir = GameDir;
  std::string target = st.Target();
  std::string archive = base::JoinPath(Data, "minecraft/game.jsa");
  if (mods) {
    const auto began = std::chrono::system_clock::now();
    auto readied =
        readyPack(hub, *mods, w.World.empty() ? "" : base::JoinPath(GameDir, "saves/" + w.World),
                  [this](float f) { update([f](app::Snapshot& s) { s.PrepFraction = f; }); });
    update([](app::Snapshot& s) { s.PrepFraction = 0; });
    event("mod_pack",
          {{"mod", mods->Mod},
           {"target", mods->Target()},
           {"mods", static_cast<int64_t>(mods->Files.size())},
           {"ok", readied.has_value()},
           {"offline", readied && readied->Offline},
           {"secs", secs(std::chrono::system_clock::now() - began)}},
          !readied);
    if (!readied) {
      logf("pack %s: %s", mods->Key().c_str(), readied.error().text().c_str());
      if (hosting) side().release(side().worldClient(), hosting);
      clear_start();
      Notify("Couldn't download " + (mods->From.empty() ? mods->Title : "the mods for " + label) +
             ". Check that this computer is online, then try again.");
      return;
    }
    game_dir = packDir(*mods);
    target = mods->Target();
    java_path = readied->Java;
    off = readied->Offline;
    archive = base::JoinPath(game_dir, "game.jsa");
  }

  std::optional<prismProfile> profile;
  if (prism) {
    // 10. An instance of Prism Launcher over the pack's folder or the game's.
    auto made = mods ? makeProfile(label, mods->Minecraft, mods->Loader, mods->LoaderVer,
                                   base::JoinPath(game_dir, "mods"), game_dir, args)
                     : makeProfile(label, st.Minecraft, "fabric", st.Loader,
                                   pack ? pack->ModsDir() : "", GameDir, args);
    if (!made) {
      logf("Prism profile: %s", made.error().text().c_str());
      if (hosting) side().release(side().worldClient(), hosting);
      dropProfiles();
      clear_start();
      Notify(std::string(kDidntStart));
      return;
    }
    profile = std::move(*made);
    game_dir = profile->MC();
  }
  if (mods || profile) {
    if (base::Error err = mc::SetOptions(game_dir, {{"onboardAccessibility", "false"}});
        !err.ok()) {
      logf("options: %s", err.text().c_str());
    }
  }
  if (!profile) {
    if (!mods && pack) args.push_back("-Dfabric.modsFolder=" + pack->ModsDir());
    args.push_back("-XX:+IgnoreUnrecognizedVMOptions");
    args.push_back("-XX:+AutoCreateSharedArchive");
    args.push_back("-XX:SharedArchiveFile=" + archive);
  }

  // 11-13.
  const std::string launched = w.World;
  if (wait_path) w.World.clear();
  setRelay(hub, game_dir);
  if (!w.World.empty()) {
    ownPlayer(w.World, account);
    applyMode(w.World);
  }

  // 14-16.
  std::shared_ptr<Loading> loading = startLoading(child);
  struct StopAtEnd {
    std::shared_ptr<Loading> l;
    ~StopAtEnd() { l->stop(); }
  } stop_at_end{loading};
  watch->loading = loading;
  watch->ownMods = mods.has_value();
  pmc::Start start;
  start.Target = target;
  start.GameDir = game_dir;
  start.Account = account;
  start.Java = java_path;
  start.World = w.World;
  start.JVMArgs = args;
  start.Offline = off;
  start.OnGameLog = [watch](const std::string& line) { (*watch)(line); };
  if (!w.Server.empty()) {
    auto [host, port] = mc::HostPort(w.Server);
    start.Server = host;
    start.ServerPort = port;
  }
  logf("starting %s (%s)", label.c_str(), Described(w).c_str());
  if (kind.empty()) {
    const MainWorld main = mainWorld();
    kind = w.NewWorld         ? "new_world"
           : !w.World.empty() ? "world"
           : !w.Server.empty() && (!main.Address.empty() || !main.ID.empty()) && label == main.Name
               ? "main"
           : !w.Server.empty() ? "server"
                               : "minecraft";
  }

  // 17. Into the pack's game or the instance's.
  if ((mods || profile) && !launched.empty()) {
    if (base::Error err = moveIn(game_dir, launched); !err.ok()) {
      logf("moving %s in: %s", launched.c_str(), err.text().c_str());
      if (mods) {
        bringBack(game_dir, *mods);
      } else {
        moveBackPlain(game_dir, launched);
      }
      dropProfiles();
      if (hosting) side().release(side().worldClient(), hosting);
      clear_start();
      Notify("Couldn't open " + label + ". Try again.");
      return;
    }
  }

  // 18-19.
  {
    std::lock_guard lock(mu);
    gameAt = std::chrono::system_clock::now();
    gameWhat = kind;
    playDir = game_dir;
  }
  report::Fields started = {{"what", kind}, {"name", label}, {"offline", off}, {"deck", false}};
  if (mods) started["mod"] = mods->Mod;
  event("game_start", started);

  auto end_plan = [&]() -> std::shared_ptr<HostingRun> {
    if (!plan) return hosting;
    child.Cancel();
    plan->done.Wait();
    inv->SetOnGo(nullptr);
    std::lock_guard lock(plan->mu);
    return plan->hosting;
  };

  // A driver's failure to start comes back as the run's error, handled as
  // its end; Prism Launcher's is known before there is a game.
  std::shared_ptr<pmc::Game> g;
  if (profile) {
    auto started = startInPrism(hub, *profile, account, w.Server, w.World);
    if (!started) {
      // 20. Prism never takes the wait path: only a plan-first claim is held.
      if (!launched.empty()) moveBackPlain(game_dir, launched);
      dropProfiles();
      logf("launch: %s", started.error().text().c_str());
      event("game_end",
            {{"what", kind},
             {"name", label},
             {"ok", false},
             {"error", std::string(base::Clip(started.error().text(), 2000))}},
            true);
      clear_start();
      if (hosting) {
        {
          std::lock_guard lock(mu);
          this->hosting = nullptr;
        }
        side().release(side().worldClient(), hosting);
      }
      Notify(std::string(kDidntStart));
      return;
    }
    g = std::move(*started);
  } else {
    g = pmc.Launch(start);
  }
  {
    std::lock_guard lock(watch->gameMu);
    watch->game = g;
  }
  {
    std::lock_guard lock(mu);
    game = g;
  }
  const auto started_at = std::chrono::system_clock::now();
  if (hosting) side().startHosting(hosting, label);

  // 21. The start watcher.
  go([this, g, child, label, shared = !w.Shared.empty()](const base::Context&) {
    if (!g->Started.Wait(child)) return;
    bool shown = false;
    update([&](app::Snapshot& s) {
      if (game != g) return;  // it has ended already: the end clears the labels
      s.Starting.clear();
      s.Playing = label;
      if (shared) playingShared = label;
      shown = true;
    });
    if (shown) side().sayOn();
  });

  // 22.
  base::Error err = g->Wait();
  {
    std::lock_guard lock(mu);
    game = nullptr;
  }

  // 23. Worlds back from the pack's game, under the names they got.
  std::string back = launched;
  if (mods) {
    for (const auto& [from, to] : bringBack(game_dir, *mods)) {
      if (!launched.empty() && from == launched) {
        back = to;
      } else {
        logf("new %s world %s", mods->Mod.c_str(), to.c_str());
      }
    }
  } else if (profile && !launched.empty()) {
    moveBackPlain(game_dir, launched);
  }

  // 24.
  std::shared_ptr<HostingRun> host_run = end_plan();
  w.World = back;

  // 25-28.
  const bool mods_failed = watch->modsFailed.load();
  if (mods_failed && err.ok()) err = base::Error::New("the mods didn't load");
  gameEnded(kind, label, started_at, err);
  update([](app::Snapshot& s) {
    s.Playing.clear();
    s.Starting.clear();
    s.Host.clear();
  });
  {
    std::lock_guard lock(mu);
    playingShared.clear();
    gameServer.clear();
    gameServerName.clear();
  }
  if (mods_failed && mods) {
    Notify(!mods->From.empty()
               ? "One of the mods for " + label + " crashed Minecraft while it was loading."
               : mods->Title +
                     " crashed Minecraft while loading. Try again in a few days, or try a "
                     "different mod.");
  }
  go([this](const base::Context&) { side().sayOn(); });

  // 30-31.
  if (host_run) side().hostStopped(host_run, std::chrono::system_clock::now() - started_at, w);
  side().giveBackAll();
  dropProfiles();

  // 32.
  if (!err.ok()) {
    logf("game ended: %s", err.text().c_str());
    bool auth = false;
    if (const pmc::Error* d = err.As<pmc::Error>()) {
      for (const std::string& l : d->Lines) auth |= l.starts_with("error_auth");
    }
    if (auth) {
      signInAgain();
    } else if (std::chrono::system_clock::now() - started_at < 120s && !mods_failed) {
      Notify(std::string(kClosedUnexpectedly));
    }
  }

  // 33.
  Refresh();
  go([this](const base::Context& c) { side().backUpWorlds(c); });
}

}  // namespace app
