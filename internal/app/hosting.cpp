// Shared play: the plan that claims a shared world (or finds its host), the
// hosting run with its heartbeat, the final save that gives the claim back,
// and the pending saves that keep a failed final save until it goes up.
#include "worldstore/hosting.h"

#include <cmath>
#include <utility>

#include "app/app.h"
#include "app/busy_mark.h"
#include "app/store_side.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "worldstore/ids.h"
#include "worldsync/fetch.h"
#include "worldsync/lock.h"
#include "worldsync/save.h"

namespace app {
namespace {

using base::Json;

constexpr size_t kPendingLimit = 4 << 20;

std::string Unreachable(const std::string& label) {
  return "Couldn't reach " + label + ". Check the internet, then try again.";
}

std::string SavedHere(const std::string& label) {
  return label +
         " is saved on this computer. Everyone else gets what you built as soon as Veltrin can "
         "send it.";
}

// A context for work that must outlive the hub's (the final save, the
// release): its own time-out on the hub's clock.
base::Context Outliving(const App& app, base::Duration d) {
  return base::Context::Background().WithClock(app.ctx.clock()).WithTimeout(d);
}

int64_t WholeSecs(base::Duration d) {
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

// --- Pending saves -----------------------------------------------------------

std::string EncodePending(const std::vector<PendingSave>& list) {
  Json out = Json::array();
  for (const PendingSave& p : list) {
    out.push_back(
        {{"world", p.World}, {"folder", p.Folder}, {"label", p.Label}, {"playSecs", p.PlaySecs}});
  }
  return base::DumpJson(out, base::JsonStyle::kCompact);
}

std::vector<PendingSave> DecodePending(std::string_view text, std::vector<std::string>* dropped) {
  std::vector<PendingSave> out;
  auto parsed = base::ParseJson(text);
  if (!parsed || !parsed->is_array()) return out;
  for (const Json& item : *parsed) {
    if (!item.is_object()) continue;
    PendingSave p;
    p.World = base::GetString(item, "world");
    p.Folder = base::GetString(item, "folder");
    p.Label = base::GetString(item, "label");
    if (const Json* secs = base::Field(item, "playSecs"); secs && secs->is_number())
      p.PlaySecs = std::max<int64_t>(0, base::GetInt(item, "playSecs"));
    // The id names request paths and lock files, the folder a place under
    // "saves": neither may reach anywhere else.
    if (!worldsync::checkWorldID(p.World).ok() || !PlainFolder(p.Folder)) {
      if (dropped) dropped->push_back(p.World + " " + p.Folder);
      continue;
    }
    for (auto it = out.begin(); it != out.end(); ++it) {
      if (it->World == p.World) {
        p.PlaySecs += it->PlaySecs;
        out.erase(it);
        break;
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<PendingSave> StoreSide::pending() {
  std::vector<std::string> dropped;
  auto list = DecodePending(
      base::ReadStateFile(base::JoinPath(app_.Data, base::datafiles::kPendingSaves), kPendingLimit),
      &dropped);
  for (const std::string& d : dropped)
    app_.logf("pending saves: passed over %s", base::Quote(d).c_str());
  return list;
}

void StoreSide::writePending(const std::vector<PendingSave>& list) {
  const std::string path = base::JoinPath(app_.Data, base::datafiles::kPendingSaves);
  if (list.empty()) {
    if (base::Error err = base::RemoveAll(path); !err.ok())
      app_.logf("pending saves: %s", err.text().c_str());
    return;
  }
  // Read without the lock: a torn file would read as no pending saves.
  if (base::Error err = base::WriteFileAtomicVia(path, path + ".tmp", EncodePending(list));
      !err.ok())
    app_.logf("pending saves: %s", err.text().c_str());
}

void StoreSide::addPending(const std::string& world, const std::string& folder,
                           const std::string& label, int64_t secs) {
  std::lock_guard lock(app_.ownMu);
  std::vector<PendingSave> list = pending();
  PendingSave add{.World = world, .Folder = folder, .Label = label, .PlaySecs = secs};
  std::erase_if(list, [&](const PendingSave& p) {
    if (p.World != world) return false;
    add.PlaySecs += p.PlaySecs;
    return true;
  });
  list.push_back(std::move(add));
  writePending(list);
}

void StoreSide::dropPending(const std::string& world, std::optional<int64_t> sent) {
  std::lock_guard lock(app_.ownMu);
  std::vector<PendingSave> list = pending();
  bool changed = false;
  std::erase_if(list, [&](PendingSave& p) {
    if (p.World != world) return false;
    changed = true;
    if (sent && p.PlaySecs > *sent) {
      p.PlaySecs -= *sent;  // play added while the retry ran: still to send
      return false;
    }
    return true;
  });
  if (changed) writePending(list);
}

void StoreSide::retryPending(const base::Context& ctx) {
  std::vector<PendingSave> list = pending();
  if (list.empty()) return;
  // A game, a start or a final save under way: the folder is in use, and
  // a save now would make the final save fail for no reason.
  if (storeBusy()) return;
  auto client = worldClient();
  if (!client) return;
  const std::string saves = base::JoinPath(app_.GameDir, "saves");
  for (const PendingSave& p : list) {
    worldsync::SaveOptions opts;
    opts.Name = p.Label;
    opts.PlaySecs = p.PlaySecs;
    worldsync::SaveResult res;
    base::Context call = ctx.WithTimeout(app_.Times.Transfer);
    base::Error err =
        worldsync::Save(call, *client, p.World, base::JoinPath(saves, p.Folder), opts, &res);
    call.Cancel();
    app_.event("world_save",
               {{"world", p.World}, {"ok", err.ok()}, {"retry", true}, {"state", res.Push.State}});
    if (!err.ok()) {
      app_.logf("save %s, again: %s", p.World.c_str(), err.text().c_str());
      return;
    }
    app_.logf("save %s went up (version %lld, %s)", p.World.c_str(),
              static_cast<long long>(res.Push.Version), res.Push.State.c_str());
    dropPending(p.World, p.PlaySecs);
    if (res.Push.State == worldsync::kLost) lostNote(p.Label);
  }
  giveBackAll();
}

// --- The plan ------------------------------------------------------------------

bool StoreSide::haveWorld(const std::string& folder) {
  return PlainFolder(folder) &&
         base::Exists(base::JoinPath(app_.GameDir, "saves/" + folder + "/level.dat"));
}

SharedPlan StoreSide::sharedPlan(const base::Context& ctx, const What& what) {
  if (std::string join = app_.env("SKERROW_JOIN"); !join.empty())
    return {.Host = "dovrel", .Address = join};
  const std::string& label = what.Label;
  auto [client, problem] = worldClientFor(ctx);
  const bool have = haveWorld(what.World);
  if (!client) return {.Problem = problem};
  const std::string unreachable = Unreachable(label);
  // The folder is fetched into and saved from: it must be one place under
  // "saves", never "saves" itself or a path out of it.
  if (!PlainFolder(what.World)) {
    app_.logf("claim %s: %s is not a world folder", what.Shared.c_str(),
              base::Quote(what.World).c_str());
    return {.Problem =
                "Couldn't get the latest " + label + ". Check the internet, then try again."};
  }
  const base::Time deadline = ctx.clock().Now() + app_.Times.Claiming;
  bool renewed = false;
  std::string person;
  while (true) {
    base::Context call = ctx.WithTimeout(app_.Times.Request);
    auto got = client->Claim(call, what.Shared);
    call.Cancel();
    if (!got) {
      const worldsync::HTTPError* e = got.error().As<worldsync::HTTPError>();
      if (e && e->Status == 401 && !renewed) {
        {
          std::lock_guard lock(app_.mu);
          app_.set.WorldKeys.erase(app_.set.Account);
        }
        renewed = true;
        std::tie(client, problem) = worldClientFor(ctx);
        if (!client) return {.Problem = problem};
        continue;
      }
      if (e && e->Status == 403 && !e->Message.empty()) return {.Problem = e->Message};
      app_.logf("claim %s: %s", what.Shared.c_str(), got.error().text().c_str());
      return {.Problem = unreachable};
    }
    if (got->Claimed) {
      auto run = std::make_shared<HostingRun>();
      run->World = what.Shared;
      run->Claim = got->Claim;
      run->ClaimedAt = ctx.clock().Now();
      std::string failed = fetchToPlay(ctx, *client, got->Head, have, what);
      if (failed.empty()) return {.Hosting = run};
      release(client, run);
      return {.Problem = failed};
    }
    if (got->Host) {
      person = got->Host->Person;
      if (!got->Host->Address.empty()) return {.Host = person, .Address = got->Host->Address};
      app_.update([&](Snapshot& s) { s.Host = person; });
    }
    if (ctx.Done()) return {.Problem = unreachable};
    if (ctx.clock().Now() >= deadline) {
      return {.Problem = (person.empty() ? "Someone" : person) + " is still opening " + label +
                         ". Try again in a moment."};
    }
    if (!ctx.Sleep(app_.Times.ClaimEvery)) return {.Problem = unreachable};
  }
}

std::string StoreSide::fetchToPlay(const base::Context& ctx, const worldsync::Client& client,
                                   int64_t head, bool have, const What& what) {
  const std::string& label = what.Label;
  const std::string latest =
      "Couldn't get the latest " + label + ". Check the internet, then try again.";
  const std::string away = "Couldn't get " + label + " right now. Try again in a few minutes.";
  if (head == 0) return have ? "" : label + " isn't on this computer yet.";
  const std::string folder = base::JoinPath(app_.GameDir, "saves/" + what.World);
  const std::string& id = what.Shared;

  base::Context call = ctx.WithTimeout(app_.Times.Transfer);
  const base::Time began = call.clock().Now();
  worldsync::FetchOptions opts;
  opts.Play = true;
  worldsync::FetchResult res;
  base::Error err = worldsync::Fetch(call, client, id, folder, opts, &res);
  if (err.Is(worldsync::ErrUnsavedPlay)) {
    app_.logf("fetch %s: play here not saved yet, saving first", id.c_str());
    worldsync::SaveOptions save;
    save.Name = label;
    worldsync::SaveResult saved;
    if (base::Error e = worldsync::Save(call, client, id, folder, save, &saved); !e.ok()) {
      call.Cancel();
      app_.logf("save before fetch: %s", e.text().c_str());
      return worldsync::IsFilesAway(e) ? away : latest;
    }
    dropPending(id);
    if (saved.Push.State == worldsync::kLost) lostNote(label);
    res = {};
    err = worldsync::Fetch(call, client, id, folder, opts, &res);
  }
  const base::Duration took = call.clock().Now() - began;
  call.Cancel();
  report::Fields fields{{"world", id},    {"secs", secs(took)},
                        {"ok", err.ok()}, {"version", res.Version},
                        {"got", res.Got}, {"bytes", res.GotBytes}};
  if (!err.ok()) fields["error"] = err.text();
  app_.event("world_fetch", fields, !err.ok());
  if (!err.ok()) {
    app_.logf("fetch %s: %s", id.c_str(), err.text().c_str());
    return worldsync::IsFilesAway(err) ? away : latest;
  }
  setLevelName(folder, label, [this](const std::string& line) { app_.logf("%s", line.c_str()); });
  return "";
}

// --- Hosting -------------------------------------------------------------------

void StoreSide::startHosting(std::shared_ptr<HostingRun> run, const std::string& label) {
  if (!run) return;
  {
    std::lock_guard lock(app_.mu);
    if (run->Ended) return;
    app_.hosting = run;
  }
  auto client = worldClient();
  if (!client || run->Claim.empty()) return;
  // The callback runs on the heartbeat's own task, which ends right after
  // it: it only tells the player, and never stops the heartbeat itself.
  auto keeper =
      client->KeepHosting(app_.ctx, run->World, run->Claim,
                          [this, world = run->World, label](const worldsync::Host& host) {
                            const std::string who = host.Person.empty() ? "Someone" : host.Person;
                            app_.logf("%s: %s is hosting now", world.c_str(), who.c_str());
                            app_.event("claim_lost", {{"world", world}});
                            app_.Notify(who + " is hosting " + label +
                                        " now. Close Minecraft and press Play to join them.");
                          });
  std::string waiting;
  bool ended;
  {
    std::lock_guard lock(app_.mu);
    ended = run->Ended;
    if (!ended) run->Keeper = keeper;
    waiting = std::exchange(run->Address, "");
  }
  if (ended) {
    keeper->Stop();  // the game ended meanwhile: no beat may follow its save
    return;
  }
  // An address that came before the heartbeat existed.
  if (!waiting.empty()) keeper->SetAddress(waiting);
}

void StoreSide::onHosting(const std::string& address) {
  std::shared_ptr<HostingRun> run;
  std::shared_ptr<worldsync::Keeper> keeper;
  {
    std::lock_guard lock(app_.mu);
    run = app_.hosting;
    if (run) {
      keeper = run->Keeper;
      if (!keeper) run->Address = address;  // handed over when the heartbeat starts
    }
  }
  app_.logf("open to others at %s", address.c_str());
  if (!run) return;
  app_.event("hosting", {{"world", run->World},
                         {"addr", address},
                         {"secs", secs(app_.ctx.clock().Now() - run->ClaimedAt)}});
  if (keeper) keeper->SetAddress(address);
}

void StoreSide::hostStopped(std::shared_ptr<HostingRun> run, base::Duration played,
                            const What& what) {
  if (!run) return;
  const std::string& label = what.Label;
  // One hold: from here until the save ends, the world is busy, so the
  // store loop's own saves stay off it.
  std::shared_ptr<worldsync::Keeper> keeper;
  app_.update([&](Snapshot& s) {
    if (app_.hosting == run) app_.hosting.reset();
    run->Ended = true;
    keeper = run->Keeper;
    s.Saving = label;
  });
  BusyMark saving(app_, &Snapshot::Saving, label);
  if (keeper) keeper->Stop();  // no beat follows the save

  const int64_t play_secs = WholeSecs(played);
  if (!PlainFolder(what.World)) {
    app_.logf("save %s: %s is not a world folder", run->World.c_str(),
              base::Quote(what.World).c_str());
    return;
  }
  auto client = worldClient();
  if (!client) {
    // The key went while the game ran: the play is kept for a later round.
    app_.logf("save %s: no connection to the world store", run->World.c_str());
    addPending(run->World, what.World, label, play_secs);
    app_.Notify(SavedHere(label));
    if (app_.Report) app_.Report->Soon();
    return;
  }

  worldsync::SaveOptions opts;
  opts.Name = label;
  opts.PlaySecs = play_secs;
  opts.Claim = run->Claim;
  opts.Release = !run->Claim.empty();
  worldsync::SaveResult res;
  const std::string folder = base::JoinPath(app_.GameDir, "saves/" + what.World);
  // Not the hub's context: the save goes on while the window closes.
  base::Context call = Outliving(app_, app_.Times.Transfer);
  const base::Time began = call.clock().Now();
  base::Error err;
  while (true) {
    res = {};
    err = worldsync::Save(call, *client, run->World, folder, opts, &res);
    // Another save of the world (a backup pass that began before the game
    // ended) holds its lock for a while: wait for it rather than failing.
    if (!err.Is(worldsync::ErrBusy) || !call.Sleep(app_.Times.SaveBusy)) break;
  }
  const base::Duration took = call.clock().Now() - began;
  call.Cancel();
  if (!err.ok()) {
    app_.logf("save %s: %s", run->World.c_str(), err.text().c_str());
    addPending(run->World, what.World, label, play_secs);
    app_.Notify(SavedHere(label));
  } else {
    dropPending(run->World);
  }
  report::Fields fields{
      {"world", run->World},          {"secs", secs(took)},      {"ok", err.ok()},
      {"version", res.Push.Version},  {"state", res.Push.State}, {"sentBytes", res.SentBytes},
      {"released", res.Push.Released}};
  if (!err.ok()) fields["error"] = err.text();
  app_.event("world_save", fields, !err.ok());
  if (err.ok() && res.Push.State == worldsync::kLost) lostNote(label);
}

void StoreSide::release(std::shared_ptr<worldsync::Client> client,
                        std::shared_ptr<HostingRun> run) {
  if (!client || !run || run->Claim.empty()) return;
  base::Context call = Outliving(app_, app_.Times.Release);
  base::Error err = client->Release(call, run->World, run->Claim);
  call.Cancel();
  if (!err.ok()) app_.logf("release %s: %s", run->World.c_str(), err.text().c_str());
}

void StoreSide::lostNote(const std::string& label) {
  app_.Notify("Someone else was playing " + label +
              " at the same time, so it carries on from their game, not yours.");
}

}  // namespace app
