// The game watch: start progress from the game log, the hosting address,
// a stop for mods that fail to load, start stages and the end of a run.
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "app/play_internal.h"
#include "base/datafiles.h"
#include "base/fd.h"
#include "base/file.h"
#include "base/strings.h"
#include "invite/relay.h"
#include "minipack/minipack.h"
#include "report/tail.h"
#include "web/http.h"

namespace app {

using namespace std::chrono_literals;

namespace {

struct StageRow {
  std::string_view text;
  float stage;
};
constexpr StageRow kStages[] = {
    {"Loading Minecraft", 0.10f},
    {" mods:", 0.15f},
    {"Backend library", 0.55f},
    {"Reloading ResourceManager", 0.65f},
    {"TextureAtlas", 0.75f},
    {"Connecting to", 0.85f},
    {"chunks for player spawn", 0.90f},
    {"logged in with entity", 1.0f},
    {"joined the game", 1.0f},
};

constexpr base::Duration kDefaultTook = 30s;
constexpr base::Duration kTick = 250ms;
constexpr size_t kCrashLimit = 30000;

// The first `limit` bytes of a file; empty when it cannot be read.
std::string ReadHead(const std::string& path, size_t limit) {
  base::UniqueFd fd(base::OpenRetry(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return "";
  std::string out(limit, '\0');
  auto n = base::ReadFull(fd.get(), out.data(), limit, path);
  if (!n) return "";
  out.resize(*n);
  return out;
}

double Seconds(base::Duration d) { return std::chrono::duration<double>(d).count(); }

bool TokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
         c == '+' || c == '/' || c == '=';
}

}  // namespace

// --- Start progress ---

Loading::Loading(App& a, base::Context ctx, std::string timeFile)
    : a_(a), ctx_(std::move(ctx)), file_(std::move(timeFile)), took_(kDefaultTook) {
  start_ = ctx_.clock().Now();
  if (auto text = base::ReadFile(file_, 64)) {
    std::string t(base::TrimSpace(*text));
    char* end = nullptr;
    double v = t.empty() ? 0 : std::strtod(t.c_str(), &end);
    if (end && *end == '\0' && v > 3 && v < 600) {
      took_ = std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(v));
    }
  }
}

void Loading::begin() {
  a_.update([](app::Snapshot& s) { s.Loading = 0.02f; });
  std::shared_ptr<Loading> self = shared_from_this();
  a_.go([self](const base::Context&) { self->tick(); });
}

void Loading::tick() {
  while (!done_.Closed()) {
    if (!ctx_.Sleep(kTick)) {
      stop();
      return;
    }
    float f = fraction();
    {
      std::lock_guard lock(mu_);
      if (done_.Closed()) return;
      a_.update([f](app::Snapshot& s) { s.Loading = f; });
    }
    if (ctx_.clock().Now() - start_ > 3 * took_) stop();
  }
}

float Loading::fraction() {
  float stage;
  {
    std::lock_guard lock(mu_);
    stage = stage_;
  }
  double t = Seconds(ctx_.clock().Now() - start_) / Seconds(took_) * 0.95;
  return std::max(stage, static_cast<float>(std::min(t, 0.95)));
}

void Loading::line(std::string_view text) {
  for (const StageRow& row : kStages) {
    if (text.find(row.text) == std::string_view::npos) continue;
    {
      std::lock_guard lock(mu_);
      stage_ = std::max(stage_, row.stage);
    }
    if (row.stage >= 1.0f) {
      IGNORE_ERROR(base::WriteFileAtomic(
          file_, base::Sprintf("%.1f", Seconds(ctx_.clock().Now() - start_)), base::kSharedFile));
      stop();
    }
  }
}

void Loading::stop() {
  std::call_once(once_, [this] {
    std::lock_guard lock(mu_);
    done_.Close();
    a_.update([](app::Snapshot& s) { s.Loading = 0; });
  });
}

std::shared_ptr<Loading> App::startLoading(const base::Context& c) {
  auto l = std::make_shared<Loading>(*this, c, base::JoinPath(Data, base::datafiles::kOpenSecs));
  l->begin();
  return l;
}

// --- The game-log line handler ---

bool modLoadFailed(std::string_view line) {
  return line.find("Error during pre-loading phase") != std::string_view::npos ||
         line.find("Mod loading has failed") != std::string_view::npos ||
         line.find("Incompatible mods found!") != std::string_view::npos;
}

std::string hostingAddress(std::string_view line) {
  constexpr std::string_view kPrefix = "Domain assigned: ";
  size_t at = line.find(kPrefix);
  while (at != std::string_view::npos) {
    std::string_view rest = line.substr(at + kPrefix.size());
    size_t n = 0;
    while (n < rest.size() &&
           (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '-' || rest[n] == '.'))
      n++;
    for (size_t len = n; len > 0; len--) {
      if (invite::IsRelayHost(rest.substr(0, len))) return std::string(rest.substr(0, len));
    }
    at = line.find(kPrefix, at + 1);
  }
  return "";
}

void LineWatch::operator()(const std::string& text) {
  if (loading) loading->line(text);
  if (hostWatch) {
    std::string address = hostingAddress(text);
    if (!address.empty() && !hosted.exchange(true) && onHosting) {
      a->go([fn = onHosting, address](const base::Context&) { fn(address); });
    }
  }
  if (!ownMods || !modLoadFailed(text)) return;
  {
    // A marker after the title screen is chat or a mod's own text: the
    // hosted game and its unsaved play must not be killed for it.
    std::lock_guard lock(a->mu);
    if (a->reachedGame) return;
  }
  if (modsFailed.exchange(true)) return;
  a->logf("%s: the mods didn't load: %.300s", label.c_str(), text.c_str());
  a->go([self = shared_from_this(), c = ctx](const base::Context&) {
    if (!c.Sleep(2s)) return;
    for (;;) {
      std::shared_ptr<pmc::Game> g;
      {
        std::lock_guard lock(self->gameMu);
        g = self->game.lock();
      }
      if (g) {
        g->Close();
        return;
      }
      if (!c.Sleep(200ms)) return;
    }
  });
}

// --- Stages and the end of a run ---

void App::gameReady(const std::string& at) {
  base::Time since;
  std::string what;
  {
    std::lock_guard lock(mu);
    since = gameAt;
    what = gameWhat;
  }
  if (since == base::Time{}) return;
  event("game_ready",
        {{"at", at}, {"what", what}, {"secs", secs(std::chrono::system_clock::now() - since)}});
  if (at == "title" || at == "world" || at == "server") {
    std::lock_guard lock(mu);
    reachedGame = true;
    startFails = 0;
  }
}

std::string newestSince(const std::string& folder, base::Time t) {
  auto entries = base::ReadDir(folder);
  if (!entries) return "";
  std::sort(entries->begin(), entries->end(),
            [](const base::FileInfo& x, const base::FileInfo& y) { return x.name < y.name; });
  int64_t bound =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::string found;
  for (const base::FileInfo& e : *entries) {
    auto info = base::Stat(base::JoinPath(folder, e.name));
    if (!info || info->mtime_ns <= bound) continue;
    bound = info->mtime_ns;
    found = base::JoinPath(folder, e.name);
  }
  return found;
}

std::string scrubbed(std::string text, const std::string& home) {
  if (home.size() > 1) {
    for (size_t at = text.find(home); at != std::string::npos; at = text.find(home, at + 1)) {
      text.replace(at, home.size(), "~");
    }
  }
  // Words of 32 or more token characters with letters and digits mixed look
  // like access tokens (JWTs, hex or base64 keys): they never leave.
  size_t i = 0;
  while (i < text.size()) {
    if (!TokenChar(text[i])) {
      i++;
      continue;
    }
    size_t j = i;
    bool alpha = false, digit = false;
    while (j < text.size() && TokenChar(text[j])) {
      alpha |= std::isalpha(static_cast<unsigned char>(text[j])) != 0;
      digit |= std::isdigit(static_cast<unsigned char>(text[j])) != 0;
      j++;
    }
    std::string_view word(text.data() + i, j - i);
    if (word.size() >= 32 && alpha && digit && word.find('/') == std::string_view::npos) {
      text.replace(i, j - i, "[hidden]");
      j = i + 8;
    }
    i = j;
  }
  return text;
}

void App::gameEnded(const std::string& what, const std::string& name, base::Time start,
                    const base::Error& err) {
  const base::Duration ran = std::chrono::system_clock::now() - start;
  report::Fields f = {{"what", what}, {"name", name}, {"secs", secs(ran)}, {"ok", err.ok()}};
  std::string lines;
  if (err.ok() && ran < 10s) {
    f["ok"] = false;
    f["error"] = kClosedRightAway;
  }
  if (!err.ok()) {
    f["error"] = std::string(base::Clip(err.text(), 2000));
    if (const pmc::Error* d = err.As<pmc::Error>()) {
      for (const std::string& l : d->Lines) lines += (lines.empty() ? "" : "\n") + l;
      f["lines"] = std::string(base::Clip(lines, 4000));
    }
  }
  std::string dir;
  {
    std::lock_guard lock(mu);
    dir = playDir;
  }
  if (dir.empty()) dir = GameDir;
  const std::string home = base::HomeDir();
  if (std::string crash = newestSince(base::JoinPath(dir, "crash-reports"), start);
      !crash.empty()) {
    f["crash"] = scrubbed(ReadHead(crash, kCrashLimit), home);
    f["ok"] = false;
  }
  const bool ok = f["ok"].get<bool>();
  if (!ok)
    f["log"] = scrubbed(report::Tail(base::JoinPath(dir, "logs/latest.log"), 80, 12000), home);
  event("game_end", f, !ok);
  bool reached;
  {
    std::lock_guard lock(mu);
    reached = std::exchange(reachedGame, false);
  }
  // Only the driver's own sign-in failures are excused, not any line that
  // happens to hold "auth" (such as "authlib").
  bool auth = false;
  if (const pmc::Error* d = err.As<pmc::Error>()) {
    for (const std::string& l : d->Lines) auth |= l.starts_with("error_auth");
  }
  if (!reached && !ok && !auth && base::CleanPath(dir) == base::CleanPath(GameDir)) {
    packStartFailed();
  }
}

void App::packStartFailed() {
  pack::State s;
  {
    std::lock_guard lock(mu);
    startFails++;
    s = state;
    if (startFails < 2 || s.VersionID.empty()) return;
  }
  if (!pack) return;
  if (base::Error err = pack->MarkBad(s.VersionID); !err.ok()) {
    logf("pack: %s", err.text().c_str());
    return;
  }
  logf("pack: %s didn't start twice; going back to the one before", s.Version.c_str());
  event("pack_rolled_back", {{"version", s.Version}, {"minecraft", s.Minecraft}}, true);
  {
    std::lock_guard lock(mu);
    startFails = 0;
  }
  RetryPrepare();
}

// --- Words for a failed mod link ---

bool isOffline(const base::Error& err) {
  if (err.Is(web::ErrNetwork)) return true;
  for (base::Error e = err; !e.ok(); e = e.cause()) {
    if (const pmc::Error* d = e.As<pmc::Error>(); d && d->Offline()) return true;
  }
  return false;
}

std::string linkProblem(const base::Error& err) {
  if (err.Is(minipack::ErrNotModLink)) return "That link isn't a Minecraft mod.";
  if (err.Is(minipack::ErrNoVersion)) {
    return "That mod doesn't work with Veltrin yet. Try a different mod.";
  }
  if (isOffline(err)) return "Couldn't reach the mod's page. Check the internet, then try again.";
  return "Couldn't get that mod ready. Try again, or try a different mod.";
}

}  // namespace app
