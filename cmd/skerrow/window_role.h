// The window process: the window loop over the hub, and the role that
// starts it all when skerrow runs without an argument.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "base/log.h"
#include "report/reporter.h"
#include "selfup/selfup.h"
#include "titlebar/titlebar.h"
#include "ui/ui.h"
#include "window/window.h"

namespace skerrow {

// Fills in what the hub needs beyond the shell's fields, right before its
// Start: test builds give it fakes. The shipped program gives none.
using HubSetup = std::function<void(app::App&)>;

// The window log "launcher.log" in the data directory (moved aside above
// 4 MiB), with microseconds, also on standard error with SKERROW_DEBUG; on
// standard error alone when it cannot be opened.
std::shared_ptr<base::Logger> openLog(const std::string& data);

// The window loop: sets the window's options, draws the UI from a fresh
// snapshot for every frame, keeps the window-in-front flag, refreshes the
// hub's lists while in front, and tints the title bar. Returns when the
// window is destroyed.
void run(window::Window& w, app::App& hub, ui::UI& u, std::atomic<bool>& front, base::Logger& log,
         titlebar::Bar& bar);

// Whether a controller press counts now: while the window is in front and
// no game is open; with the pipe (presses from another program) whenever
// no game is open.
bool padOK(bool front, bool game_open, bool piped);

// The usage reporter of the window process, made in <data>/reports with the
// updater's callbacks recording through it ("update_ready",
// "update_failed"); a roll-back of the last start is logged and recorded
// ("update_rolled_back"); then a task of `tasks` records "app_open" and
// runs the sender.
std::shared_ptr<report::Reporter> startReports(const std::string& data,
                                               std::shared_ptr<base::Logger> log,
                                               selfup::Updater& up, base::TaskGroup& tasks);

// Ends the process once what it wrote is out: log lines are written as they
// come, the stdio streams are flushed. No static destructor runs, since the
// sender, the pad reader and the update keeper may still be at work.
[[noreturn]] void exitProcess(int status);

// skerrow without an argument. Returns the exit status before the
// process's tasks start; from then on it ends the process itself.
int runWindow(const std::string& data, const std::string& moved, const HubSetup& setup = {});

}  // namespace skerrow
