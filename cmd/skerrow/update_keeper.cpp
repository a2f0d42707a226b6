#include "update_keeper.h"

#include <climits>
#include <cstdlib>

namespace skerrow {
namespace {

constexpr int kScreenSignIn = 1;
constexpr int kScreenWorlds = 2;
constexpr int kScreenWaits = 601;
constexpr base::Duration kConfirmAfter = std::chrono::seconds(15);
constexpr base::Duration kCheckLimit = std::chrono::minutes(30);
constexpr base::Duration kBetweenChecks = std::chrono::minutes(10);
constexpr base::Duration kBusyRetry = std::chrono::seconds(15);
constexpr base::Duration kAgentFirstCheck = std::chrono::seconds(120);
constexpr base::Duration kAgentBetweenChecks = std::chrono::seconds(600);

void Logf(const selfup::Updater& up, const std::string& text) {
  if (up.Log) up.Log->Printf("%s", text.c_str());
}

std::string Resolved(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

}  // namespace

void keepUpToDate(const base::Context& ctx, selfup::Updater& up, UpdateHost& host,
                  const std::string& program) {
  // A build that reaches the sign-in or the worlds (or stays up for ten
  // minutes) has started properly.
  for (int waits = 0; waits < kScreenWaits; waits++) {
    int screen = host.Screen();
    if (screen == kScreenSignIn || screen == kScreenWorlds) break;
    if (!ctx.Sleep(std::chrono::seconds(1))) return;
  }
  if (!ctx.Sleep(kConfirmAfter)) return;
  up.MarkGood();

  std::string waiting;
  while (!ctx.Done()) {
    if (waiting.empty()) {
      if (host.AgentRunning()) {
        waiting = up.Pending();  // the agent checks; we look for its result
      } else {
        auto got = up.Check(ctx.WithTimeout(kCheckLimit));
        if (!got.has_value()) {
          Logf(up, "update: " + got.error().text());
          if (up.OnFail) up.OnFail(got.error());
        }
        waiting = got.has_value() && !got->empty() ? *got : up.Pending();
      }
    }
    if (waiting.empty()) {
      if (!ctx.Sleep(kBetweenChecks)) return;
      continue;
    }
    if (!host.Busy() && !program.empty()) {
      const std::string path = Resolved(program);
      Logf(up, "update: switching to " + waiting);
      host.Close();
      selfup::Run(path);
      Logf(up, "update: couldn't switch over; closing");
      host.Exit(0);
      return;
    }
    if (!ctx.Sleep(kBusyRetry)) return;
  }
}

void agentUpdates(const base::Context& ctx, selfup::Updater& up) {
  if (!ctx.Sleep(kAgentFirstCheck)) return;
  while (!ctx.Done()) {
    auto got = up.Check(ctx.WithTimeout(kCheckLimit));
    if (!got.has_value() && !ctx.Done()) Logf(up, "update: " + got.error().text());
    if (!ctx.Sleep(kAgentBetweenChecks)) return;
  }
}

}  // namespace skerrow
