// The agent role and the question it asks the window when the user quits.
#include <charconv>

#include "agent/agent.h"
#include "base/file.h"
#include "base/platform.h"
#include "base/strings.h"
#include "selfup/selfup.h"
#include "shell.h"
#include "update_keeper.h"
#include "web/http.h"

namespace skerrow {

namespace {

constexpr base::Duration kLeaveWithin = std::chrono::seconds(5);

// The window's loopback port from running.port; 0 when unreadable or not a
// plain decimal number.
int WindowPort(const std::string& data) {
  auto text = base::ReadFile(base::JoinPath(data, "running.port"), 64);
  if (!text) return 0;
  std::string_view digits = base::TrimSpace(*text);
  int port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.starts_with('+') ||
      digits.starts_with('-')) {
    return 0;
  }
  return port;
}

std::shared_ptr<base::Logger> OpenAgentLog(const std::string& data) {
  auto log = base::Logger::Open(base::JoinPath(data, "background.log"), false);
  return log ? *log : base::Logger::ToStream(stderr, false);
}

}  // namespace

int AskLeave(const std::string& data) {
  int port = WindowPort(data);
  if (port <= 0) return 0;
  web::Request req;
  req.method = "POST";
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/leave";
  req.headers = {{"X-Veltrin", "1"}};
  req.body = web::Body::Bytes("");
  const base::Context ctx = base::Context::Background().WithTimeout(kLeaveWithin);
  auto res = web::Client::Shared().Do(ctx, req);
  if (!res) return 0;
  int status = (*res)->status();
  (*res)->Close();
  return status == 409 ? 2 : 1;
}

void runBackground(const std::string& data, const std::string& program) {
  std::shared_ptr<base::Logger> log = OpenAgentLog(data);
  log->Printf("---- background %s starting (%s/%s)", VELTRIN_VERSION, base::kOS, base::kArch);

  // The agent looks for updates with the built-in address only; the window
  // notices what it put in place.
  selfup::Updater updater{.Base = VELTRIN_UPDATE_BASE,
                          .Version = VELTRIN_VERSION,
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
  cfg.Send = BackupSender(data, log);

  switch (agent::Run(base::Context::Background(), cfg)) {
    case agent::kOtherAgent:
      log->Printf("already running");
      break;
    case agent::kQuit:
      if (AskLeave(data) == 2) log->Printf("quit: the window stays, Minecraft is open");
      if (Env("SKERROW_DATA").empty() && !program.empty()) {
        if (base::Error err = agent::StartTrashWatch(program)) {
          log->Printf("watch the trash: %s", err.text().c_str());
        }
      }
      break;
    case agent::kNewProgram:
      if (base::Error err = agent::RestartBackground(program)) {
        log->Printf("start the new version: %s", err.text().c_str());
      }
      break;
  }
}

}  // namespace skerrow
