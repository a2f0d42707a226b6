#include "testing/fake_world_side.h"

#include <thread>

#include "testing/within.h"

namespace testkit {

void FakeWorldSide::Delay(const std::string& op, base::Duration d) {
  std::lock_guard lock(mu_);
  delays_[op] = d;
}

std::vector<std::string> FakeWorldSide::Calls() {
  std::lock_guard lock(mu_);
  return calls_;
}

int FakeWorldSide::Count(const std::string& prefix) {
  int n = 0;
  for (const std::string& c : Calls()) n += c.starts_with(prefix);
  return n;
}

bool FakeWorldSide::WaitFor(const std::string& prefix, base::Duration within) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, Slow(within), [&] {
    for (const std::string& c : calls_)
      if (c.starts_with(prefix)) return true;
    return false;
  });
}

void FakeWorldSide::call(const std::string& op, const std::string& args, const base::Context* ctx) {
  base::Duration delay{};
  {
    std::lock_guard lock(mu_);
    calls_.push_back(args.empty() ? op : op + " " + args);
    cv_.notify_all();
    if (auto it = delays_.find(op); it != delays_.end()) delay = it->second;
  }
  if (delay <= base::Duration::zero()) return;
  if (ctx) {
    ctx->Sleep(delay);
  } else {
    std::this_thread::sleep_for(delay);
  }
}

void FakeWorldSide::finishChanges() { call("finishChanges"); }
void FakeWorldSide::sayOff() { call("sayOff"); }
void FakeWorldSide::sayOn() { call("sayOn"); }
void FakeWorldSide::giveBackAll() { call("giveBackAll"); }
void FakeWorldSide::refreshBackups() { call("refreshBackups"); }

// The long tasks last until their context ends, as the real ones do.
void FakeWorldSide::watchBackups(const base::Context& ctx) {
  call("watchBackups", "", &ctx);
  ctx.Wait();
}
void FakeWorldSide::watchHosting(const base::Context& ctx) {
  call("watchHosting", "", &ctx);
  ctx.Wait();
}
void FakeWorldSide::watchFriends(const base::Context& ctx) {
  call("watchFriends", "", &ctx);
  ctx.Wait();
}
void FakeWorldSide::dropThrown(const base::Context& ctx) { call("dropThrown", "", &ctx); }

std::vector<app::World> FakeWorldSide::decorate(std::vector<app::World> rows) {
  call("decorate", std::to_string(rows.size()));
  return decorateRows ? decorateRows(std::move(rows)) : rows;
}

void FakeWorldSide::onHosting(const std::string& address) { call("onHosting", address); }
void FakeWorldSide::onServer(const std::string& address, const std::string& name) {
  call("onServer", address + " " + name);
}
void FakeWorldSide::onNear(const std::map<std::string, int64_t>& near) {
  std::string args;
  for (const auto& [uuid, secs] : near)
    args += (args.empty() ? "" : ",") + uuid + "=" + std::to_string(secs);
  call("onNear", args);
}

std::shared_ptr<worldsync::Client> FakeWorldSide::worldClient() {
  call("worldClient");
  return client;
}

base::Error FakeWorldSide::worldSignIn(const base::Context& ctx) {
  call("worldSignIn", "", &ctx);
  return signInError;
}

base::Result<app::StoreKey> FakeWorldSide::storeSignIn(const base::Context& ctx,
                                                       const std::string& token) {
  call("storeSignIn", token, &ctx);
  return storeKey;
}

void FakeWorldSide::tieToAccount(const std::string& key, const std::string& name) {
  call("tieToAccount", key + " " + name);
}
void FakeWorldSide::checkHosting(const base::Context& ctx) { call("checkHosting", "", &ctx); }
void FakeWorldSide::refreshWorldList(const base::Context& ctx) {
  call("refreshWorldList", "", &ctx);
}

app::SharedPlan FakeWorldSide::sharedPlan(const base::Context& ctx, const app::What& what) {
  call("sharedPlan", what.Shared, &ctx);
  if (ctx.Done())
    return {.Problem = "Couldn't reach " + what.Label + ". Check the internet, then try again."};
  return plan;
}

void FakeWorldSide::startHosting(std::shared_ptr<app::HostingRun> run, const std::string& label) {
  call("startHosting", (run ? run->World : "") + " " + label);
}
void FakeWorldSide::hostStopped(std::shared_ptr<app::HostingRun> run, base::Duration played,
                                const app::What& what) {
  call("hostStopped",
       (run ? run->World : "") + " " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(played).count()) + " " +
           what.Label);
}
void FakeWorldSide::release(std::shared_ptr<worldsync::Client>,
                            std::shared_ptr<app::HostingRun> run) {
  call("release", run ? run->World : "");
}
void FakeWorldSide::backUpWorlds(const base::Context& ctx) { call("backUpWorlds", "", &ctx); }

std::pair<std::string, std::string> FakeWorldSide::worldName(const std::string& n,
                                                             const std::string& skip) {
  call("worldName", n + " " + skip);
  return name.first.empty() && name.second.empty() ? std::pair<std::string, std::string>{n, ""}
                                                   : name;
}

}  // namespace testkit
