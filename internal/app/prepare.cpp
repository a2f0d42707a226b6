// Game preparation: the modpack, the game install and its Java, once per
// run and again when asked.
#include <algorithm>
#include <utility>

#include "app/app.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "base/strings.h"
#include "macgame/macgame.h"
#include "report/tail.h"

namespace app {
namespace {

constexpr size_t kJavaFileLimit = 4 << 10;

std::string Since(base::Time t) {
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - t);
  return base::Sprintf("%.3fs", static_cast<double>(ms.count()) / 1000);
}

}  // namespace

void App::startPrepare() {
  bool started;
  {
    std::lock_guard lock(mu);
    started = preparing || prepStarted;
    prepStarted = true;
    if (!started) preparing = true;
  }
  if (!started) go([this](const base::Context& task) { prepare(task); });
}

void App::RetryPrepare() {
  {
    std::lock_guard lock(mu);
    if (preparing) return;  // never two preparations over one install
    preparing = true;
  }
  go([this](const base::Context& task) { prepare(task); });
}

std::string App::gameJava(const std::string& path) {
  if (path.empty()) return "";
  return macgame::Wrap(base::JoinPath(Data, base::datafiles::kGameApp), "Veltrin",
                       "dovrel.minecraft.game", IconICNS, path);
}

std::string App::knownJava() {
  auto text = base::ReadFile(base::JoinPath(Data, base::datafiles::kJava), kJavaFileLimit);
  if (!text) return "";
  std::string path(base::TrimSpace(*text));
  if (path.empty() || !base::Exists(path)) return "";
  return gameJava(path);
}

void App::prepare(const base::Context& task) {
  update([](app::Snapshot& s) {
    s.Preparing = true;
    s.PrepProblem.clear();
  });
  const base::Time began = std::chrono::system_clock::now();
  bool first;
  pack::State before;
  {
    std::lock_guard lock(mu);
    first = snap.FirstInstall;
    before = state;
  }

  // Every "install" event carries these; the failure's fields are added.
  int64_t total = 0;
  auto install_event = [&](bool ok, const pack::State& p, const base::Error& err) {
    bool now_offline;
    {
      std::lock_guard lock(mu);
      now_offline = offline;
    }
    report::Fields f = {{"secs", secs(std::chrono::system_clock::now() - began)},
                        {"full", first},
                        {"ok", ok},
                        {"bytes", total},
                        {"fo", p.Version},
                        {"minecraft", p.Minecraft},
                        {"loader", p.Loader},
                        {"offline", now_offline}};
    if (!err.ok()) {
      f["error"] = std::string(report::Clip(err.text(), 2000));
      if (const pmc::Error* d = err.As<pmc::Error>()) {
        std::string lines;
        for (const std::string& l : d->Lines) lines += (lines.empty() ? "" : "\n") + l;
        f["lines"] = std::string(report::Clip(lines, 4000));
      }
    }
    event("install", f, !ok);
  };

  pack::Ensured ensured = pack ? pack->Ensure(task, nullptr)
                               : pack::Ensured{before, base::Error::New("no modpack installer")};
  pack::State current = ensured.state.valid() ? ensured.state : before;
  if (!ensured.error.ok()) {
    logf("pack: %s", ensured.error.text().c_str());
    if (!current.valid()) {
      install_event(false, {}, ensured.error);
      prepFailed(ensured.error);
      return;
    }
    event("modpack_check_failed",
          {{"error", std::string(report::Clip(ensured.error.text(), 2000))}}, true);
  }
  {
    std::lock_guard lock(mu);
    state = current;
  }
  logf("pack ready: %s (%s) in %s", current.Version.c_str(), current.Target().c_str(),
       Since(began).c_str());

  auto installed = pmc.Install(
      task, current.Target(), GameDir, [&](int64_t, int64_t, int64_t bytes, int64_t bytes_all) {
        if (bytes_all <= 0) return;
        total = bytes_all;
        float f = std::min(1.0f, static_cast<float>(bytes) / static_cast<float>(bytes_all));
        update([f](app::Snapshot& s) { s.PrepFraction = f; });
      });
  if (!installed) {
    const base::Error& err = installed.error();
    logf("install: %s", err.text().c_str());
    bool first_now;
    {
      std::lock_guard lock(mu);
      first_now = snap.FirstInstall;
    }
    std::string known = knownJava();
    if (known.empty() || first_now || err.Is(pmc::ErrNoDriver)) {
      install_event(false, current, err);
      prepFailed(err);
      return;
    }
    {
      std::lock_guard lock(mu);
      java = known;
      offline = true;
    }
    install_event(true, current, err);
  } else {
    std::string wrapped = gameJava(*installed);
    {
      std::lock_guard lock(mu);
      java = wrapped;
      offline = false;
    }
    IGNORE_ERROR(base::WriteFileAtomic(base::JoinPath(Data, base::datafiles::kJava), *installed));
    logf("game ready in %s, java %s", Since(began).c_str(), wrapped.c_str());
    install_event(true, current, {});
  }
  markReady();
}

void App::markReady() {
  std::function<void()> start;
  {
    std::lock_guard lock(mu);
    ready.Close();
    start = std::exchange(queued, nullptr);
    preparing = false;
  }
  update([](app::Snapshot& s) {
    s.Preparing = false;
    s.Ready = true;
    s.FirstInstall = false;
    s.PrepFraction = 1;
    s.PrepProblem.clear();
  });
  if (start) start();
}

void App::prepFailed(const base::Error& err) {
  std::string text(kPrepOffline);
  if (const pmc::Error* d = err.As<pmc::Error>(); d && !d->Offline()) text = kPrepAgain;
  if (err.Is(pmc::ErrNoDriver)) text = kPrepNoDriver;
  if (base::ToLowerASCII(err.text()).find("no space") != std::string::npos) text = kPrepNoSpace;
  {
    std::lock_guard lock(mu);
    queued = nullptr;
    preparing = false;
  }
  update([&](app::Snapshot& s) {
    s.Preparing = false;
    s.PrepProblem = text;
    s.Starting.clear();
  });
}

}  // namespace app
