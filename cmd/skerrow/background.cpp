// The agent role and the question it asks the window when the user quits.
#include <cstdio>

#include "agent/agent.h"
#include "app/app.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "base/platform.h"
#include "base/strings.h"
#include "invite/listener.h"
#include "minipack/minipack.h"
#include "minipack/services.h"
#include "selfup/selfup.h"
#include "shell.h"
#include "update_keeper.h"
#include "version.h"

namespace skerrow {

int WindowPort(const std::string& data) { return app::WindowPort(data); }

namespace {

// The agent's log, background.log; standard error when it cannot be opened
// (to_file then false).
std::shared_ptr<base::Logger> OpenAgentLog(const std::string& data, bool& to_file) {
  auto log = base::Logger::Open(base::JoinPath(data, base::datafiles::kBackgroundLog), false);
  to_file = log.has_value();
  return log ? *log : base::Logger::ToStream(stderr, false);
}

// The mod sets of worlds in launcher instances, one gatherer for the keeper
// and the sender. VELTRIN_MODRINTH_API, VELTRIN_FABRIC_META and
// VELTRIN_NEOFORGE_MAVEN point it at other services.
keeper::ExtraFiles InstanceModSets(const std::string& data, std::shared_ptr<base::Logger> log) {
  auto extras = std::make_shared<minipack::BackupExtras>();
  extras->Builder.UserAgent = std::string(minipack::kUserAgent);
  extras->Builder.Timeout = std::chrono::seconds(60);
  extras->Builder.API = Env("VELTRIN_MODRINTH_API");
  extras->Builder.FabricMeta = Env("VELTRIN_FABRIC_META");
  extras->Builder.NeoForgeMaven = Env("VELTRIN_NEOFORGE_MAVEN");
  extras->Builder.Log = log;
  extras->Builder.Always = {{"e4mc", {}}};
  extras->Cache = base::JoinPath(data, base::datafiles::kInstancePacks);
  extras->PackFile = std::string(minipack::kWorldPackFile);
  extras->Log = std::move(log);
  return [extras](const base::Context& ctx, const std::string& world) {
    return extras->For(ctx, world);
  };
}

}  // namespace

LeaveAnswer AskLeave(const std::string& data) {
  if (app::WindowPort(data) <= 0) return LeaveAnswer::kNoWindow;
  switch (app::AskLeave(data)) {
    case 1:
      return LeaveAnswer::kLeaves;
    case 2:
      return LeaveAnswer::kStays;
    default:
      return LeaveAnswer::kFailed;
  }
}

int runBackground(const std::string& data, const std::string& program) {
  bool log_to_file = false;
  std::shared_ptr<base::Logger> log = OpenAgentLog(data, log_to_file);
  log->Printf("---- background %s starting (%s/%s)", kVersion, base::kOS, base::kArch);

  // The agent looks for updates with the built-in address only; the window
  // notices what it put in place.
  selfup::Updater updater{.Base = kUpdateBase,
                          .Version = kVersion,
                          .Data = data,
                          .HTTP = nullptr,
                          .Log = log,
                          .Exe = "",
                          .OnSwap = nullptr,
                          .OnFail = nullptr};
  base::TaskGroup updates(base::Context::Background());
  updates.Go([&updater](const base::Context& ctx) { agentUpdates(ctx, updater); });

  agent::Config cfg;
  cfg.Data = data;
  cfg.Places = places();
  cfg.Log = log;
  cfg.OpenWindow = agent::WindowOpener(program, log);
  cfg.Exe = program;
  cfg.NoTray = !Env("VELTRIN_NO_TRAY").empty();
  cfg.Extra = InstanceModSets(data, log);
  cfg.Send = BackupSender(data, log);

  const agent::Ended end = agent::Run(base::Context::Background(), cfg);
  return afterAgent(end, data, program, *log, log_to_file);
}

int afterAgent(const agent::Ended& end, const std::string& data, const std::string& program,
               base::Logger& log, bool log_to_file, const AgentOps& ops) {
  switch (end.outcome) {
    case agent::Outcome::kOtherAgent:
      log.Printf("already running");
      break;
    case agent::Outcome::kFailed:
      // Not another agent: the data directory cannot hold the agent's lock.
      log.Printf("can't start: %s", end.cause.text().c_str());
      if (log_to_file) std::fprintf(stderr, "skerrow: can't start: %s\n", end.cause.text().c_str());
      return 1;
    case agent::Outcome::kQuit:
      if ((ops.AskLeave ? ops.AskLeave(data) : AskLeave(data)) == LeaveAnswer::kStays) {
        log.Printf("quit: the window stays, Minecraft is open");
      }
      if (Env("SKERROW_DATA").empty() && !program.empty()) {
        if (base::Error err = ops.StartTrashWatch(program); !err.ok()) {
          log.Printf("watch the trash: %s", err.text().c_str());
        }
      }
      break;
    case agent::Outcome::kNewProgram:
      if (base::Error err = ops.RestartBackground(program); !err.ok()) {
        log.Printf("start the new version: %s", err.text().c_str());
      }
      break;
  }
  return 0;
}

void ensureBackground(const std::string& data, const std::string& program, base::Logger& log,
                      const AgentOps& ops) {
  if (program.empty()) return;
  // A data directory of the user's choosing is a test or a second setup:
  // it gets no login item.
  if (Env("SKERROW_DATA").empty()) {
    if (base::Error err = ops.StartWithComputer(program); !err.ok()) {
      log.Printf("start with computer: %s", err.text().c_str());
    }
  }
  if (ops.Running(data)) return;
  if (base::Error err = ops.StartBackground(program); !err.ok()) {
    log.Printf("start background: %s", err.text().c_str());
  }
}

}  // namespace skerrow
