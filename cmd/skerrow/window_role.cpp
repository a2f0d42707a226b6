#include "window_role.h"

#include <cstdio>

#include "app/app.h"
#include "app/store_side.h"
#include "base/file.h"
#include "base/platform.h"
#include "mc/mc.h"
#include "pad/pad.h"
#include "shell.h"
#include "ui/look.h"

namespace skerrow {

std::shared_ptr<base::Logger> openLog(const std::string& data) {
  IGNORE_ERROR(base::MakeDirs(data, base::kFolderMode));
  auto log =
      base::Logger::Open(base::JoinPath(data, "launcher.log"), true, !Env("SKERROW_DEBUG").empty());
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

int runWindow(const std::string& data, const std::string& moved, const HubSetup& setup) {
  if (app::AlreadyRunning(data)) return 0;
  const std::string game_env = Env("SKERROW_GAME_DIR");
  const std::string game = game_env.empty() ? mc::DefaultGameDir() : game_env;
  std::shared_ptr<base::Logger> log = openLog(data);
  log->Printf("---- %s %s starting (%s/%s), data %s, game %s", "Veltrin", VELTRIN_VERSION,
              base::kOS, base::kArch, data.c_str(), game.c_str());
  if (!moved.empty()) log->Printf("moved the app's folder from %s", moved.c_str());

  auto opened = window::Open(&ui::theme());
  if (!opened) {
    std::fprintf(stderr, "window: %s\n", opened.error().text().c_str());
    return 1;
  }
  std::unique_ptr<window::Window> w = std::move(*opened);
  // The hooks hold the door, not the window: a request during or after the
  // window's end is dropped.
  std::shared_ptr<window::Door> door = w->door();
  app::App hub;
  hub.Places = places();
  hub.Data = data;
  hub.GameDir = game;
  hub.Log = log;
  hub.Changed = [door] { door->Redraw(); };
  hub.Raise = [door] {
    door->Raise();
    door->Redraw();
  };
  hub.Leave = [door] { door->Leave(); };
  hub.World = std::make_shared<app::StoreSide>(hub);
  if (setup) setup(hub);
  if (base::Error err = hub.Start(); !err.ok()) {
    log->Printf("start: %s", err.text().c_str());
    std::fprintf(stderr, "%s\n", err.text().c_str());
    return 1;
  }

  std::atomic<bool> front{true};
  auto pad = std::make_shared<ui::PadQueue>(ui::kPadCapacity);
  const std::string pipe = Env("SKERROW_PADPIPE");
  // Until the tracking layer stands, the interface's actions go straight to
  // the hub.
  HubActions actions(hub);
  std::unique_ptr<ui::UI> u = ui::New(&actions);
  u->Pad = pad;
  // With the pipe the presses come from another program, whatever is in
  // front.
  u->PadOK = [&front, &hub, piped = !pipe.empty()] {
    return (piped || front.load()) && !hub.GameOpen();
  };
  u->PadLog = [log](const char* line) { log->Printf("%s", line); };
  u->Face = [&hub](const std::string& uuid) { return hub.Face(uuid); };
  std::unique_ptr<gfx::Clipboard> clip = window::SdlClipboard();
  u->Clip = clip.get();
  std::unique_ptr<pad::Reader> reader;
  if (!pipe.empty()) {
    auto started = pad::Script(base::Context::Background(), pipe, pad, [door] { door->Redraw(); });
    if (started) {
      reader = std::move(*started);
    } else {
      log->Printf("%s", started.error().text().c_str());
    }
  }

  std::unique_ptr<titlebar::Bar> bar = titlebar::Native();
  run(*w, hub, *u, front, *log, *bar);
  hub.WaitGame();
  hub.Close();
  return 0;
}

}  // namespace skerrow
