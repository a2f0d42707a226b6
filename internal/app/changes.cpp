// The change queue, the single request and who can play a world.
//
// Changes the window shows at once (who can play, group moves) are queued
// and sent one after another by one task, which then reloads what they
// touched; a reload started before a change was queued is not published
// over it (changeNo). Other requests go one at a time through `send`,
// marked by the snapshot's Sending.
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app/app.h"
#include "app/busy_mark.h"
#include "app/store_side.h"
#include "base/strings.h"
#include "worldstore/client.h"

namespace app {
namespace {

const base::Error kNotSignedIn = base::Error::New("not signed in");

// Logs every change that will never be sent.
void LogUnsent(App& app, const std::deque<QueuedChange>& dropped) {
  for (const QueuedChange& c : dropped) app.logf("%s: not sent", c.what.c_str());
}

// Clears `changing` when the queue task never ran (the hub was closing):
// its changes are dropped, each logged.
class QueueTask {
 public:
  explicit QueueTask(App& app) : app_(app) {}
  ~QueueTask() {
    if (ran) return;
    std::deque<QueuedChange> dropped;
    {
      std::lock_guard lock(app_.mu);
      dropped = std::exchange(app_.changes, {});
      app_.changing = false;
    }
    LogUnsent(app_, dropped);
  }
  QueueTask(const QueueTask&) = delete;
  QueueTask& operator=(const QueueTask&) = delete;
  bool ran = false;

 private:
  App& app_;
};

// The notice of a failed change: a sentence meant for the person, else its own.
std::string NoticeOf(const base::Error& err, const std::string& cant) {
  if (const std::string* say = sayThis::In(err)) return *say;
  return cant;
}

}  // namespace

std::string cantInvite(const std::string& name) {
  return "Couldn't change who can play " + name + ". Check the internet, then try again.";
}

// --- The queue -------------------------------------------------------------------

void StoreSide::later(std::string what, std::string cant, std::function<void(Snapshot&)> show,
                      Request request) {
  QueuedChange c;
  c.what = std::move(what);
  c.cant = std::move(cant);
  c.show = std::move(show);
  if (auto client = worldClient()) {
    c.request = [client, request = std::move(request)](const base::Context& ctx) {
      return request(ctx, *client);
    };
  } else {
    c.request = [](const base::Context&) { return kNotSignedIn; };
  }
  std::function<void(Snapshot&)> shown = c.show;
  bool running;
  {
    std::lock_guard lock(app_.mu);
    app_.changes.push_back(std::move(c));
    app_.changeNo++;
    running = std::exchange(app_.changing, true);
  }
  app_.update(shown);
  if (running) return;  // the running task reaches it
  auto task = std::make_shared<QueueTask>(app_);
  app_.go([this, task](const base::Context& ctx) {
    task->ran = true;
    makeChanges(ctx);
  });
}

void StoreSide::makeChanges(const base::Context&) {
  int64_t drained = 0;
  for (;;) {
    QueuedChange c;
    {
      std::lock_guard lock(app_.mu);
      if (app_.changes.empty()) {
        app_.changing = false;
        drained = app_.changeNo;
        break;
      }
      c = std::move(app_.changes.front());
      app_.changes.pop_front();
    }
    base::Error err = c.request(app_.ctx);
    if (err.ok()) continue;
    app_.logf("%s: %s", c.what.c_str(), err.text().c_str());
    app_.Notify(NoticeOf(err, c.cant));
    // A store's refusal is about this change alone; anything else (no
    // network, no key, a failed backup) would fail the next ones too.
    if (err.As<worldsync::HTTPError>()) continue;
    std::deque<QueuedChange> dropped;
    {
      std::lock_guard lock(app_.mu);
      dropped = std::exchange(app_.changes, {});
    }
    LogUnsent(app_, dropped);
  }
  // What the changes showed gives way to what the store holds now.
  refreshFriends(app_.ctx);
  refreshWorldList(app_.ctx);
  refreshBackups();
  sayMoved(drained);
  IGNORE_ERROR(loadInvites());
}

void StoreSide::finishChanges() {
  for (int i = 0; i < 50; i++) {
    {
      std::lock_guard lock(app_.mu);
      if (!app_.changing) return;
    }
    std::this_thread::sleep_for(app_.Times.FinishStep);
  }
  // The hub closes now: what is still queued will not go.
  std::deque<QueuedChange> left;
  {
    std::lock_guard lock(app_.mu);
    left = std::exchange(app_.changes, {});
  }
  LogUnsent(app_, left);
}

// --- The single request --------------------------------------------------------------

void StoreSide::send(std::string what, std::string cant, Request request,
                     std::function<void()> after) {
  {
    std::lock_guard lock(app_.mu);
    if (app_.snap.Sending) return;  // a press while one runs is dropped
    app_.snap.Sending = true;
  }
  // Redraws now; clears Sending once the request is answered, or when the
  // hub is closing and drops the task.
  auto mark = std::make_shared<BusyMark>(app_, &Snapshot::Sending);
  app_.go([this, mark, what = std::move(what), cant = std::move(cant), request = std::move(request),
           after = std::move(after)](const base::Context& task) mutable {
    base::Error err = kNotSignedIn;
    if (auto client = worldClient()) {
      base::Context ctx = task.WithTimeout(app_.Times.Request);
      err = request(ctx, *client);
      ctx.Cancel();
    }
    // The task's own copy: a press while the reloads below run counts.
    mark.reset();
    if (!err.ok()) {
      app_.logf("%s: %s", what.c_str(), err.text().c_str());
      app_.Notify(cant);
      return;
    }
    if (after) after();
  });
}

// --- Who gained and lost worlds by group moves -------------------------------------------

std::map<std::string, playable> StoreSide::whoPlays(const Snapshot& s) {
  std::map<std::string, playable> out;
  for (const BackupWorld& row : s.Backups) {
    if (!row.Mine || row.Info.ID.empty()) continue;
    playable& p = out[row.Info.ID];
    p.name = row.Name;
    for (const worldsync::Member& m : row.Info.People) p.people.insert(m.ID);
  }
  return out;
}

void StoreSide::sayMoved(std::optional<int64_t> drained) {
  const std::map<std::string, playable> now = whoPlays(app_.Snapshot());
  std::map<std::string, playable> was;
  base::Time at;
  {
    std::lock_guard lock(app_.mu);
    // More changes came meanwhile: the message waits for the queue to run
    // dry, and the reloads of an earlier drain leave it to the later one.
    if (app_.before.empty() || app_.changing || (drained && *drained != app_.changeNo)) return;
    was = std::exchange(app_.before, {});
    at = app_.movedAt = std::chrono::system_clock::now();
  }
  std::map<int64_t, Change> changed;
  for (const auto& [id, old] : was) {
    auto it = now.find(id);
    if (it == now.end()) continue;
    const playable& cur = it->second;
    for (int64_t p : cur.people)
      if (!old.people.contains(p)) changed[p].Gained.push_back(cur.name);
    for (int64_t p : old.people)
      if (!cur.people.contains(p)) changed[p].Lost.push_back(cur.name);
  }
  if (changed.empty()) return;
  for (auto& [p, c] : changed) {
    std::sort(c.Gained.begin(), c.Gained.end());
    std::sort(c.Lost.begin(), c.Lost.end());
  }
  app_.update([&](Snapshot& s) { s.Changed = std::move(changed); });
  app_.go([this, at](const base::Context& ctx) {
    if (!ctx.Sleep(app_.Times.Moved)) return;
    app_.update([&](Snapshot& s) {
      if (app_.movedAt == at) s.Changed = {};  // a newer message keeps its own time
    });
  });
}

// --- Who can play ----------------------------------------------------------------------

std::vector<worldsync::Member> StoreSide::others(const worldsync::WorldInfo& world) {
  std::string account, uuid;
  {
    std::lock_guard lock(app_.mu);
    account = app_.set.Account;
    if (auto it = app_.snap.UUIDs.find(account); it != app_.snap.UUIDs.end()) uuid = it->second;
  }
  std::erase(uuid, '-');
  uuid = base::ToLowerASCII(uuid);
  const std::string name = base::ToLowerASCII(account);
  std::vector<worldsync::Member> out;
  for (const worldsync::Member& m : world.People) {
    const bool me = !m.UUID.empty() && !uuid.empty() ? base::ToLowerASCII(m.UUID) == uuid
                                                     : base::ToLowerASCII(m.Name) == name;
    if (!me) out.push_back(m);
  }
  return out;
}

base::Error StoreSide::loadInvites() {
  int64_t no;
  WorldPage page;
  {
    std::lock_guard lock(app_.mu);
    no = app_.changeNo;
    page = app_.snap.Page;
  }
  const BackupWorld& row = page.World;
  if (!row.Mine || !row.Playable || row.Thrown) return {};

  worldsync::Invites invites;
  if (row.Info.Head > 0) {
    auto client = worldClient();
    if (!client) return kNotSignedIn;
    base::Context ctx = app_.ctx.WithTimeout(app_.Times.Request);
    auto got = client->WorldInvites(ctx, row.StoreID);
    ctx.Cancel();
    if (!got) {
      app_.logf("who can play %s: %s", row.Name.c_str(), got.error().text().c_str());
      return got.error();
    }
    invites = std::move(*got);
  }
  std::vector<worldsync::Member> original;
  if (!row.Info.Parent.empty()) {
    if (auto known = knownStoreWorlds()) {
      auto it = std::find_if(known->rbegin(), known->rend(),
                             [&](const auto& w) { return w.ID == row.Info.Parent; });
      if (it != known->rend()) original = others(*it);
    }
  }
  app_.update([&](Snapshot& s) {
    // Not over a page opened since, nor over a change shown since.
    if (s.Page.ID != page.ID || app_.changing || app_.changeNo != no) return;
    s.Page.Invites = std::move(invites);
    s.Page.InvitesOK = true;
    s.Page.Original = std::move(original);
  });
  return {};
}

void StoreSide::RetryInvites(const BackupWorld& world) {
  app_.go([this, name = world.Name](const base::Context&) {
    if (!loadInvites().ok()) app_.Notify(cantInvite(name));
  });
}

void StoreSide::SetInvites(const BackupWorld& world, const worldsync::Invites& invites) {
  const std::string name = world.Name;
  auto show = [id = world.ID, invites](Snapshot& s) {
    if (s.Page.ID == id) s.Page.Invites = invites;
  };
  later("invite", cantInvite(name), show,
        [this, world, invites](const base::Context& ctx, const worldsync::Client& client) {
          return shareWorld(ctx, client, world, invites);
        });
}

base::Error StoreSide::shareWorld(const base::Context& ctx, const worldsync::Client& client,
                                  const BackupWorld& world, const worldsync::Invites& invites) {
  std::string id = world.StoreID;
  const bool onStore = world.Info.Head > 0;
  auto gameOpen = [&] {
    std::lock_guard lock(app_.mu);
    return !app_.snap.Playing.empty() || !app_.snap.Starting.empty();
  };
  const base::Error closeFirst =
      sayThis::Make("Close Minecraft, then choose who can play " + world.Name + ".");
  if (!world.Home.empty() && !onStore) {
    if (gameOpen()) return closeFirst;
    auto held = borrow(ctx, world.Home, world.Name);
    if (!held) return held.error();
    auto [own, err] = backUpOne(ctx, held->folder());
    // Only once the backup has ended may a give-back pass send it home:
    // before, the share would find an empty folder.
    held->release();
    giveBackAll();
    RETURN_IF_ERROR(err);
    id = own.ID;
  } else if (!world.Folder.empty() && !onStore) {
    if (gameOpen()) return closeFirst;
    auto [own, err] = backUpOne(ctx, world.Folder);
    RETURN_IF_ERROR(err);
    id = own.ID;
    std::lock_guard lock(app_.mu);
    if (app_.snap.Page.ID == world.ID) app_.page.ID = id;
  }
  base::Context call = ctx.WithTimeout(app_.Times.Request);
  base::Error err = client.SetWorldInvites(call, id, invites);
  call.Cancel();
  RETURN_IF_ERROR(err);
  app_.event("world_invited",
             {{"people", invites.People.size()}, {"groups", invites.Groups.size()}});
  return {};
}

}  // namespace app
