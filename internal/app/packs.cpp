// World packs: a world that needs other mods than the fixed modpack carries
// its own mod set ("veltrin-pack.json" with copies of the mods under
// "veltrin-pack/"). Each set gets a game install of its own under
// <data>/packs/<Key>; a launch readies it, moves the world in for the game
// and brings it back afterwards with the set and its mods.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "app/app.h"
#include "app/folders.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "base/strings.h"
#include "mc/mc.h"
#include "minipack/services.h"
#include "pack/pack.h"
#include "web/http.h"
#include "worldsync/fetch.h"

namespace app {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kHelperName = "quillet-veltrin.jar";
constexpr std::string_view kPackRecord = "pack.json";
constexpr std::string_view kPackJava = "java.txt";
constexpr std::string_view kCarried = "veltrin-pack";
constexpr base::Duration kLinkRequest = 300s;
constexpr size_t kJarMax = size_t{512} << 20;

std::string Bracketed(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); i++) out += (i ? " " : "") + items[i];
  return out + "]";
}

// A path the world's mods live under must be a real folder of the world: a
// link there would have carryMods remove and place files elsewhere. A link
// is replaced by an empty folder.
void RealFolder(const std::string& path) {
  auto info = base::Lstat(path);
  if (info && !info->is_dir()) ::unlink(path.c_str());
}

// The jar bytes of one mod file for the resolver, each request bounded.
base::Result<std::string> FetchJar(const base::Context& parent, const minipack::File& file) {
  base::Context ctx = parent.WithTimeout(kLinkRequest);
  web::Request req;
  req.url = file.URL;
  req.headers = {{"User-Agent", std::string(minipack::kUserAgent)}};
  ASSIGN_OR_RETURN(auto resp, web::Client::Shared().Do(ctx, req));
  if (resp->status() != 200) {
    std::string status = web::StatusLine(*resp);
    resp->Close();
    return base::Fail(base::Error::New(file.Filename + ": " + status));
  }
  auto body = resp->ReadAll(kJarMax);
  resp->Close();
  return body;
}

}  // namespace

std::optional<minipack::Pack> App::worldPack(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  auto p = minipack::Load(
      base::JoinPath(GameDir, "saves/" + folder + "/" + std::string(minipack::kWorldPackFile)));
  if (!p) return std::nullopt;
  return *p;
}

std::optional<minipack::Pack> App::storePack(const std::string& id) {
  if (id.empty()) return std::nullopt;
  base::Json raw;
  {
    std::lock_guard lock(mu);
    if (!storeWorlds) return std::nullopt;
    for (const worldsync::WorldInfo& info : *storeWorlds) {
      if (info.ID == id) {
        raw = info.Pack;
        break;
      }
    }
  }
  std::string text;
  if (raw.is_string()) {
    text = raw.get<std::string>();
  } else if (!raw.is_null() && !(raw.is_object() && raw.empty())) {
    text = base::DumpJson(raw, base::JsonStyle::kCompact);
  }
  if (base::TrimSpace(text).empty()) return std::nullopt;
  auto p = minipack::Parse(text);
  if (!p) {
    logf("world %s's mods: %s", id.c_str(), p.error().text().c_str());
    return std::nullopt;
  }
  return *p;
}

std::string App::packDir(const minipack::Pack& p) {
  return base::JoinPath(base::JoinPath(Data, base::datafiles::kPacks), p.Key());
}

base::Result<minipack::Pack> App::linkPack(const base::Context& ctx, const std::string& link) {
  minipack::Builder b;
  b.Timeout = kLinkRequest;
  b.API = Endpoints.Modrinth;
  b.FabricMeta = Endpoints.FabricMeta;
  b.NeoForgeMaven = Endpoints.NeoForgeMaven;
  b.UserAgent = std::string(minipack::kUserAgent);
  b.Log = Log;
  b.Always = {{"e4mc", {}}};
  b.Fetch = FetchJar;
  ASSIGN_OR_RETURN(minipack::Pack built, b.Build(ctx, link, true));
  // Modrinth's file names pass the same checks as a world's record, so no
  // name can leave the mods folder.
  ASSIGN_OR_RETURN(minipack::Pack p, minipack::Parse(built.Encode()));
  logf("pack for %s: %s, %d mods, left out %s", link.c_str(), p.Target().c_str(),
       static_cast<int>(p.Files.size()), Bracketed(p.Left).c_str());
  return p;
}

base::Result<App::PackGame> App::readyPack(const base::Context& ctx, const minipack::Pack& p,
                                           const std::string& world,
                                           const std::function<void(float)>& progress) {
  auto report = [&](float f) {
    if (progress) progress(f);
  };
  // 1-3.
  const std::string dir = packDir(p);
  RETURN_IF_ERROR(base::MakeDirs(dir));
  RETURN_IF_ERROR(p.Save(base::JoinPath(dir, kPackRecord)));
  const std::optional<std::string_view> helper = pack::HelperFor(p.Loader, p.Minecraft);
  const std::string known(
      base::TrimSpace(base::ReadStateFile(base::JoinPath(dir, kPackJava), 1 << 16)));
  const std::string key = p.Key();

  // The world store, with a stall time-out: a store that stops sending must
  // not hold the launch with "Starting" shown.
  std::shared_ptr<worldsync::Client> store = side().worldClient();
  if (store) {
    store = std::make_shared<worldsync::Client>(*store);
    store->StallTimeout = packStall;
  }
  const std::string carried = world.empty() ? "" : base::JoinPath(world, kCarried);
  const std::set<std::string> kept_mods = p.KeptMods();

  // 4. The mods.
  minipack::InstallOptions opts;
  opts.UserAgent = std::string(minipack::kUserAgent);
  opts.StallTimeout = packStall;
  opts.Keep = [&](const std::string& name) {
    return (helper && name == kHelperName) || kept_mods.count(name) > 0;
  };
  opts.Progress = [&](int64_t done, int64_t total) {
    if (total > 0) report(0.5f * static_cast<float>(done) / static_cast<float>(total));
  };
  opts.Local = [&](const minipack::File& f, const std::string& dest) {
    if (carried.empty()) return false;
    return linkOrCopy(base::JoinPath(carried, "mods/" + f.Filename), dest).ok();
  };
  opts.Stored = [&](const minipack::File& f, const std::string& dest) -> base::Error {
    if (!store) return base::Error::New("no world store");
    return worldsync::FetchFile(ctx, *store, f.SHA256, f.Size, dest);
  };
  auto with_what_is_there = [&](const base::Error& err) {
    if (known.empty() || !haveAllMods(dir, p)) return false;
    logf("pack %s: %s; starting with what's there", key.c_str(), err.text().c_str());
    return true;
  };
  if (base::Error err = p.InstallFrom(ctx, dir, opts); !err.ok()) {
    if (!with_what_is_there(err)) return base::Fail(err);
    return PackGame{gameJava(known), true};
  }

  // 5. Kept files.
  base::Error kept =
      p.InstallKept(dir, [&](const minipack::Kept& k, const std::string& dest) -> base::Error {
        if (!carried.empty()) {
          std::string own = base::JoinPath(carried, k.Path);
          if (base::Exists(own)) return minipack::CopyFile(own, dest);
        }
        if (store) return worldsync::FetchFile(ctx, *store, k.SHA256, k.Size, dest);
        return base::Error::New("not in the world, and no world store to get it from");
      });
  if (!kept.ok() && !with_what_is_there(kept)) return base::Fail(kept);

  // 6. The companion mod, written only when it differs.
  if (helper) {
    auto wrote = base::WriteFileIfChanged(base::JoinPath(dir, "mods/" + std::string(kHelperName)),
                                          *helper, base::kSharedFile);
    if (!wrote) return base::Fail(wrote.error());
  } else {
    logf("pack %s: no helper mod for %s %s; friends can't join it", key.c_str(), p.Loader.c_str(),
         p.Minecraft.c_str());
  }

  // 7-9. The game.
  auto installed =
      pmc.Install(ctx, p.Target(), dir, [&](int64_t, int64_t, int64_t bytes, int64_t bytes_all) {
        if (bytes_all <= 0) return;
        report(0.5f + 0.5f * static_cast<float>(bytes) / static_cast<float>(bytes_all));
      });
  if (!installed) {
    if (known.empty()) return base::Fail(installed.error());
    logf("pack %s game: %s; starting without checking", key.c_str(),
         installed.error().text().c_str());
    return PackGame{gameJava(known), true};
  }
  IGNORE_ERROR(
      base::WriteFileAtomic(base::JoinPath(dir, kPackJava), *installed, base::kSharedFile));
  report(1.0f);
  return PackGame{gameJava(*installed), false};
}

base::Error linkOrCopy(const std::string& from, const std::string& to) {
  if (auto info = base::Stat(from); !info) return info.error();
  ::unlink(to.c_str());
  int rc;
  do {
    rc = ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {};
  return minipack::CopyFile(from, to);
}

bool haveAllMods(const std::string& dir, const minipack::Pack& p) {
  const std::string mods = base::JoinPath(dir, "mods");
  for (const minipack::File& f : p.Files) {
    if (f.Client != "unsupported" && !base::Exists(base::JoinPath(mods, f.Filename))) return false;
  }
  for (const std::string& name : p.KeptMods()) {
    if (!base::Exists(base::JoinPath(mods, name))) return false;
  }
  return true;
}

void App::carryMods(const std::string& world, const std::string& dir, minipack::Pack& p) {
  const std::string carried = base::JoinPath(world, kCarried);
  const std::string mods = base::JoinPath(carried, "mods");
  RealFolder(carried);
  RealFolder(mods);
  std::set<std::string> wanted = p.KeptMods();
  for (const minipack::File& f : p.Files) wanted.insert(f.Filename);
  if (auto entries = base::ReadDir(mods)) {
    for (const base::FileInfo& e : *entries) {
      if (!e.is_dir() && !wanted.count(e.name)) ::unlink(base::JoinPath(mods, e.name).c_str());
    }
  }
  for (minipack::File& f : p.Files) {
    if (f.Client == "unsupported") continue;
    const std::string source = base::JoinPath(dir, "mods/" + f.Filename);
    const std::string target = base::JoinPath(mods, f.Filename);
    if (f.SHA256.empty()) {
      auto sha = minipack::SHA256Of(source);
      if (!sha) continue;
      f.SHA256 = *sha;
    }
    if (base::Exists(target)) continue;
    base::Error err = base::MakeDirs(mods);
    if (err.ok()) err = linkOrCopy(source, target);
    if (!err.ok()) logf("keeping %s with the world: %s", f.Filename.c_str(), err.text().c_str());
  }
}

base::Error App::moveIn(const std::string& dir, const std::string& folder) {
  const std::string saves = base::JoinPath(dir, "saves");
  const std::string to = base::JoinPath(saves, folder);
  if (base::Exists(to)) return base::Error::New(folder + " is already in the pack's game");
  RETURN_IF_ERROR(base::MakeDirs(saves));
  // Another file system (SKERROW_GAME_DIR elsewhere) is copied, not renamed.
  return moveDir(base::JoinPath(GameDir, "saves/" + folder), to);
}

std::map<std::string, std::string> App::bringBack(const std::string& dir, minipack::Pack p) {
  std::map<std::string, std::string> moved;
  const std::string home = base::JoinPath(GameDir, "saves");
  const std::string saves = base::JoinPath(dir, "saves");
  auto entries = base::ReadDir(saves);
  if (!entries) return moved;
  for (const base::FileInfo& e : *entries) {
    if (!e.is_dir() || e.name.starts_with(".")) continue;
    const std::string world = base::JoinPath(saves, e.name);
    auto level = base::Lstat(base::JoinPath(world, "level.dat"));
    if (!level || !level->is_regular()) continue;
    carryMods(world, dir, p);
    if (base::Error err = p.Save(base::JoinPath(world, minipack::kWorldPackFile)); !err.ok()) {
      logf("pack world %s: %s", e.name.c_str(), err.text().c_str());
      continue;
    }
    std::string name = e.name;
    if (base::Exists(base::JoinPath(home, name))) {
      auto free = freeFolder(home, name);
      if (!free) {
        logf("moving %s back: %s", e.name.c_str(), free.error().text().c_str());
        continue;
      }
      name = *free;
    }
    IGNORE_ERROR(base::MakeDirs(home));
    if (base::Error err = moveDir(world, base::JoinPath(home, name)); !err.ok()) {
      logf("moving %s back: %s", e.name.c_str(), err.text().c_str());
      continue;
    }
    moved[e.name] = name;
  }
  return moved;
}

void App::bringBackAll() {
  const std::string root = base::JoinPath(Data, base::datafiles::kPacks);
  auto entries = base::ReadDir(root);
  if (!entries) return;
  for (const base::FileInfo& e : *entries) {
    if (e.name.starts_with(".")) continue;
    const std::string dir = base::JoinPath(root, e.name);
    auto p = minipack::Load(base::JoinPath(dir, kPackRecord));
    if (!p) continue;
    for (const auto& [from, to] : bringBack(dir, *p)) {
      logf("moved %s back from %s as %s", from.c_str(), e.name.c_str(), to.c_str());
    }
  }
}

}  // namespace app
