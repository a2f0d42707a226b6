#include "window_role.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "agent/agent.h"
#include "app/app.h"
#include "app/store_side.h"
#include "assets/assets.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "base/platform.h"
#include "deck/deck.h"
#include "mc/mc.h"
#include "pad/pad.h"
#include "report/device.h"
#include "report/tail.h"
#include "shell.h"
#include "tracked.h"
#include "ui/look.h"
#include "update_keeper.h"
#include "version.h"

namespace skerrow {

std::shared_ptr<base::Logger> openLog(const std::string& data) {
  IGNORE_ERROR(makeDataDir(data));
  auto log = base::Logger::Open(base::JoinPath(data, base::datafiles::kLauncherLog), true,
                                !Env("SKERROW_DEBUG").empty());
  return log ? *log : base::Logger::ToStream(stderr, false);
}

void run(window::Window& w, app::App& hub, ui::UI& u, std::atomic<bool>& front, base::Logger& log,
         titlebar::Bar& bar) {
  w.SetOptions(window::Options{"Veltrin", 800, 500, 1120, 700});
  gfx::OpList ops;
  gfx::Colour tinted = ui::colour(ui::skyTop);
  std::optional<window::Event> view;
  for (;;) {
    window::Event e = w.Next();
    switch (e.kind) {
      case window::Event::Destroyed:
        if (!e.err.ok()) log.Printf("window: %s", e.err.text().c_str());
        return;
      case window::Event::Config:
        if (e.focused != front.load()) {
          log.Printf("window in front: %s", e.focused ? "true" : "false");
        }
        front.store(e.focused);
        if (e.focused) hub.Refresh();
        break;
      case window::Event::Frame: {
        ops.Reset();
        gfx::Frame gtx;
        gtx.width = e.width;
        gtx.height = e.height;
        gtx.now = e.now;
        gtx.ops = &ops;
        gtx.events = std::move(e.input);
        const app::Snapshot snap = hub.Snapshot();
        u.Layout(gtx, snap);
        w.Draw(ops, gtx.redraw);
        w.Apply(gtx.result);
        if (view) {
          const gfx::Colour c = ui::colour(ui::skyTop);
          if (c != tinted) {
            titlebar::Match(*view, c, bar);
            tinted = c;
          }
        }
        break;
      }
      case window::Event::View:
        tinted = ui::colour(ui::skyTop);
        titlebar::Match(e, tinted, bar);
        view = e;
        break;
    }
  }
}

bool padOK(bool front, bool game_open, bool piped) { return (piped || front) && !game_open; }

void exitProcess(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

std::shared_ptr<report::Reporter> startReports(const std::string& data,
                                               std::shared_ptr<base::Logger> log,
                                               selfup::Updater& up, base::TaskGroup& tasks) {
  auto r = std::make_shared<report::Reporter>();
  r->Dir = base::JoinPath(data, base::datafiles::kReports);
  r->URL = reportURL();
  r->Key = kReportKey;
  r->Version = kVersion;
  r->Log = log;
  if (base::Error err = r->Open(); !err.ok()) log->Printf("report: %s", err.text().c_str());

  up.OnSwap = [r](const std::string& version) { r->Event("update_ready", {{"to", version}}); };
  up.OnFail = [r](const base::Error& err) {
    r->Event("update_failed", {{"error", report::Clip(err.text(), 1000)}});
  };
  if (std::string from = up.TakeRolledBack(); !from.empty()) {
    log->Printf("update: went back from %s, which didn't start properly", from.c_str());
    r->Event("update_rolled_back", {{"from", from}});
  }

  tasks.Go([r, data](const base::Context& ctx) {
    report::Fields open = report::Device(data);
    open["steamDeck"] = false;
    open["fromSteam"] = deck::FromSteam();
    r->Event("app_open", open);
    r->Run(ctx);
  });
  return r;
}

namespace {

// The update keeper's view of the window process.
class KeeperHost : public UpdateHost {
 public:
  KeeperHost(app::App& hub, std::string data) : hub_(hub), data_(std::move(data)) {}
  int Screen() override { return hub_.Snapshot().Screen; }
  bool Busy() override { return hub_.Busy(); }
  void Close() override { hub_.Close(); }
  bool AgentRunning() override { return agent::Running(data_); }
  void Exit(int status) override { exitProcess(status); }

 private:
  app::App& hub_;
  std::string data_;
};

}  // namespace

int runWindow(const std::string& data, const std::string& moved, const HubSetup& setup) {
  const std::string program = ProgramPath();
  // A trial build counts this start before anything else, also when it only
  // raises the running window.
  selfup::Updater up{.Base = updateBase(),
                     .Version = kVersion,
                     .Data = data,
                     .HTTP = nullptr,
                     .Log = nullptr,
                     .Exe = "",
                     .OnSwap = nullptr,
                     .OnFail = nullptr};
  if (std::string path = up.Guard(); !path.empty()) selfup::Run(path);
  if (app::AlreadyRunning(data)) return 0;

  const std::string game_env = Env("SKERROW_GAME_DIR");
  const std::string game = game_env.empty() ? mc::DefaultGameDir() : game_env;
  std::shared_ptr<base::Logger> log = openLog(data);
  log->Printf("---- %s %s starting (%s/%s), data %s, game %s", "Veltrin", kVersion, base::kOS,
              base::kArch, data.c_str(), game.c_str());
  if (!moved.empty()) log->Printf("moved the app's folder from %s", moved.c_str());
  renameMacApp(program, *log, *NewRunner());
  up.Log = log;

  // The process's tasks live as long as it does: it ends by exitProcess,
  // never by unwinding, so they are never joined.
  auto* tasks = new base::TaskGroup(base::Context::Background());
  std::shared_ptr<report::Reporter> reports = startReports(data, log, up, *tasks);

  auto opened = window::Open(&ui::theme());
  if (!opened) {
    log->Printf("window: %s", opened.error().text().c_str());
    std::fprintf(stderr, "window: %s\n", opened.error().text().c_str());
    exitProcess(1);
  }
  std::unique_ptr<window::Window> w = std::move(*opened);
  // The hooks hold the door, not the window: a request during or after the
  // window's end is dropped.
  std::shared_ptr<window::Door> door = w->door();
  auto* hub = new app::App;
  hub->Places = places();
  hub->Data = data;
  hub->GameDir = game;
  hub->Log = log;
  hub->IconICNS = std::string(assets::IconICNS());
  hub->Report = reports;
  hub->Changed = [door] { door->Redraw(); };
  hub->Raise = [door] {
    door->Raise();
    door->Redraw();
  };
  hub->Leave = [door] { door->Leave(); };
  hub->World = std::make_shared<app::StoreSide>(*hub);
  if (setup) setup(*hub);
  if (base::Error err = hub->Start(); !err.ok()) {
    log->Printf("start: %s", err.text().c_str());
    std::fprintf(stderr, "%s\n", err.text().c_str());
    exitProcess(1);
  }

  auto* front = new std::atomic<bool>(true);
  auto pad = std::make_shared<ui::PadQueue>(ui::kPadCapacity);
  const std::string pipe = Env("SKERROW_PADPIPE");
  std::unique_ptr<pad::Reader> reader;
  if (!pipe.empty()) {
    auto started = pad::Script(tasks->context(), pipe, pad, [door] { door->Redraw(); });
    if (started) {
      reader = std::move(*started);
    } else {
      log->Printf("%s", started.error().text().c_str());
    }
  }

  auto* ops = new HubOps(*hub);
  auto* actions = new tracked(*ops, *reports);
  std::unique_ptr<ui::UI> u = ui::New(actions);
  actions->SetUI(u.get());
  u->Face = [hub](const std::string& uuid) { return hub->Face(uuid); };
  u->Pad = pad;
  u->PadOK = [front, hub, piped = !pipe.empty()] {
    return padOK(front->load(), hub->GameOpen(), piped);
  };
  u->PadLog = [log](const char* line) { log->Printf("%s", line); };
  std::unique_ptr<gfx::Clipboard> clip = window::SdlClipboard();
  u->Clip = clip.get();

  auto* keeper = new KeeperHost(*hub, data);
  tasks->Go([&up, keeper, program](const base::Context& ctx) {
    keepUpToDate(ctx, up, *keeper, program);
  });
  // A short task of its own, never joined (the process ends by _exit), so
  // detached rather than left finished in the task group.
  std::thread([data, program, log] { ensureBackground(data, program, *log); }).detach();

  // The window task is the main thread, which the window system needs.
  std::unique_ptr<titlebar::Bar> bar = titlebar::Native();
  run(*w, *hub, *u, *front, *log, *bar);
  // The interface's own short tasks end with it; nothing draws any more.
  actions->SetUI(nullptr);
  u.reset();
  hub->WaitGame();
  hub->Close();
  exitProcess(0);
}

}  // namespace skerrow
