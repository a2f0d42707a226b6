// Start-up and shut-down of the hub.
#include <algorithm>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/clone.h"
#include "base/datafiles.h"
#include "base/file.h"

namespace app {

base::Error App::Start() {
  if (!Log) Log = base::Logger::ToStream(stderr, false);
  // On the clock of the context given before (tests give a fake one).
  ctx = base::Context::Background().WithClock(ctx.clock()).WithCancel();
  {
    std::lock_guard lock(closeMu_);
    tasks_ = std::make_unique<base::TaskGroup>(ctx);
  }
  opened = std::chrono::system_clock::now();
  {
    std::lock_guard lock(mu);
    seen_.emplace();
  }

  RETURN_IF_ERROR(base::MakeDirs(Data));
  RETURN_IF_ERROR(base::MakeDirs(GameDir));
  loadSettings();

  // Recovery from an earlier run, before anything can start a game. Half-
  // made copies and restores are hidden, but as big as a world.
  for (const std::string& part : dropPartFolders(base::JoinPath(GameDir, "saves")))
    logf("removed the unfinished %s", part.c_str());
  bringBackAll();
  dropProfiles();
  side().giveBackAll();

  const std::string bin = base::JoinPath(Data, base::datafiles::kBin);
  auto exe = DriverImage ? pmc::Extract(bin, *DriverImage) : pmc::Extract(bin);
  if (!exe && !exe.error().Is(pmc::ErrNoDriver)) return exe.error();
  if (!exe) logf("game driver: %s", exe.error().text().c_str());  // runs fail with ErrNoDriver
  pmc.Exe = exe.value_or("");
  pmc.MainDir = base::JoinPath(Data, base::datafiles::kMinecraft);
  pmc.Accounts = base::JoinPath(Data, base::datafiles::kDriverAccounts);
  pmc.Log = Log;

  pack = std::make_unique<pack::Installer>();
  pack->Data = Data;
  pack->GameDir = GameDir;
  pack->API = Endpoints.Modrinth;
  pack->ModBase = Endpoints.ModBase;
  pack->Log = [log = Log](std::string_view line) {
    log->Printf("%.*s", static_cast<int>(line.size()), line.data());
  };

  const MainWorld main = mainWorld();
  std::optional<pack::State> installed = pack->Installed();
  {
    std::lock_guard lock(mu);
    snap = {};
    snap.Main = main;
    snap.LinkText = Endpoints.DefaultLinkText;
    if (installed) {
      state = *installed;
    } else {
      snap.FirstInstall = true;
    }
  }

  openListener();
  FaceCache::Options faces;
  faces.data = Data;
  faces.endpoints = {Endpoints.Profiles, Endpoints.Textures};
  faces.log = Log;
  faces.redraw = [this] { update({}); };
  faces_ = std::make_unique<FaceCache>(ctx, std::move(faces));

  Refresh();
  side().refreshBackups();

  go([this](const base::Context& c) { side().watchBackups(c); });
  go([this](const base::Context& c) { checkAccounts(c); });
  go([this](const base::Context& c) { fetchSignInSetting(c); });
  go([this](const base::Context& c) { side().watchHosting(c); });
  go([this](const base::Context& c) { side().watchFriends(c); });
  go([this](const base::Context& c) { side().dropThrown(c); });
  return {};
}

FaceImage App::Face(std::string_view uuid) { return faces_ ? faces_->Face(uuid) : nullptr; }

void App::openListener() {
  auto open = OpenListener ? OpenListener : invite::Listener::Start;
  auto listener = open([this](const std::string& world) { onInvite(world); },
                       [this] {
                         if (Raise) Raise();
                       });
  if (!listener) {
    logf("invite listener: %s", listener.error().text().c_str());
    return;
  }
  inv = std::move(*listener);
  IGNORE_ERROR(base::WriteFileAtomic(base::JoinPath(Data, base::datafiles::kRunningPort),
                                     std::to_string(inv->Port()), base::kSharedFile));
  inv->SetOnReady([this](const std::string& stage) { onStage(stage); });
  inv->SetOnLeave([this]() -> std::function<void()> {
    if (Busy() || !Leave) return nullptr;
    return [this] { go([this](const base::Context&) { Leave(); }); };
  });
  inv->SetOnHosting([this](const std::string& address) { side().onHosting(address); });
  inv->SetOnServer([this](const std::string& address, const std::string& name) {
    side().onServer(address, name);
  });
  inv->SetOnNear([this](const std::map<std::string, int64_t>& near) { side().onNear(near); });
  inv->SetOnBattery([this](const std::string& level, bool saving) {
    event("battery", {{"level", level}, {"saving", saving}});
  });
}

void App::Close() {
  {
    std::unique_lock lock(closeMu_);
    if (!tasks_) return;
    // The update keeper's switch-over and the window task may both close:
    // the second returns only once the first is done.
    if (closing_) {
      closeDone_.wait(lock, [this] { return shut_; });
      return;
    }
    closing_ = true;
  }
  side().finishChanges();
  side().sayOff();
  std::function<void()> cancel_login;
  {
    std::lock_guard lock(mu);
    cancel_login = std::exchange(loginCancel, nullptr);
  }
  if (cancel_login) cancel_login();
  if (inv) {
    IGNORE_ERROR(inv->Close());
    IGNORE_ERROR(base::RemoveAll(base::JoinPath(Data, base::datafiles::kRunningPort)));
  }
  {
    std::lock_guard lock(closeMu_);
    closed_ = true;
  }
  ctx.Cancel();
  // Every wait of a hub task is a wait on ctx, so this returns once the
  // tasks notice; only a launch whose game still runs holds it longer.
  tasks_->Wait();
  // The sign-in's flow has its own task, ended with the hub's context:
  // joined here, as the window's process ends without destructors.
  endLogin();
  if (faces_) faces_->Stop();
  {
    std::lock_guard lock(closeMu_);
    shut_ = true;
  }
  closeDone_.notify_all();
}

void App::onStage(const std::string& stage) {
  logf("game stage %s", stage.c_str());
  gameReady(stage);
}

}  // namespace app
