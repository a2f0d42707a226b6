// The world page: a row's history built from the store's versions and the
// local copies, the copies made from it, and keeping the page fresh while it
// shows.
#include <algorithm>
#include <iterator>
#include <set>
#include <unordered_map>
#include <utility>

#include "agent/processes.h"
#include "app/app.h"
#include "app/store_side.h"
#include "base/parallel.h"
#include "copies/copies.h"
#include "worldstore/ids.h"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kApartMs = 600'000;  // moments closer than 10 minutes are one

base::Time FromMs(int64_t ms) { return base::Time(std::chrono::milliseconds(ms)); }
int64_t ToMs(base::Time t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

// --- The history -------------------------------------------------------------

std::vector<Moment> moments(const std::vector<worldsync::VersionInfo>& versions,
                            const std::vector<CopyTime>& kept, const BackupWorld& row) {
  const worldsync::WorldInfo& info = row.Info;

  // Of a number given twice the last counts; numbers below 1 name no
  // version anyone could copy.
  std::unordered_map<int64_t, size_t> last;
  last.reserve(versions.size());
  for (size_t i = 0; i < versions.size(); i++) last[versions[i].Version] = i;
  auto counts = [&](size_t i) {
    return versions[i].Version > 0 && last.at(versions[i].Version) == i;
  };

  std::vector<worldsync::Member> here;
  for (const worldsync::Member& m : info.People)
    if (m.State == "here") here.push_back(m);

  std::vector<Moment> out;
  out.reserve(versions.size() + kept.size() + 2);
  bool leading = false;
  if (!row.Host.empty()) {
    out.push_back(Moment{.Live = true, .Players = here});
    leading = true;
  }

  const worldsync::VersionInfo* head = nullptr;
  for (size_t i = versions.size(); i-- > 0 && !head;) {
    if (!counts(i)) continue;
    const worldsync::VersionInfo& v = versions[i];
    if (info.Head != 0 ? v.Version == info.Head : v.State == "head") head = &v;
  }

  bool nowIsHead = false;
  if (row.Host.empty() && (!row.Path.empty() || !row.StoreID.empty() || row.Remote)) {
    Moment now{.At = row.LastPlayed, .Now = true};
    if (head) {
      if (!row.Path.empty() && !row.Shared) {
        // Play here since the head was saved is a state of its own; else the
        // folder is that version, and a copy of it clones the folder (the
        // moment keeps no version number).
        if (ToMs(row.LastPlayed) - head->ReceivedAt < kApartMs) {
          now.Players = head->Players;
          nowIsHead = true;
        }
      } else {
        now.Version = head->Version;
        now.At = FromMs(head->ReceivedAt);
        now.Players = head->Players;
        nowIsHead = true;
      }
    }
    out.push_back(std::move(now));
    leading = true;
  }

  std::optional<Moment> from;
  if (!info.ParentName.empty()) from = Moment{.At = FromMs(info.ParentAt), .From = info.ParentName};

  for (size_t i = 0; i < versions.size(); i++) {
    if (!counts(i)) continue;
    const worldsync::VersionInfo& v = versions[i];
    if (v.Kind == "copy") {
      if (from) {
        from->Version = v.Version;
        from->Players.clear();
      }
      continue;
    }
    if (v.State == "suspicious" || v.Kind == "checkpoint") continue;
    if (nowIsHead && &v == head) continue;
    out.push_back(Moment{.At = FromMs(v.ReceivedAt), .Version = v.Version, .Players = v.Players});
  }

  if (!row.Shared && !kept.empty()) {
    // The times of the moments so far (live has none), to keep copies 10
    // minutes away from every one of them and from each other.
    std::multiset<int64_t> times;
    for (const Moment& m : out)
      if (!m.Live && m.At != base::Time{}) times.insert(ToMs(m.At));
    auto near = [&](int64_t t) {
      auto it = times.lower_bound(t - kApartMs + 1);
      return it != times.end() && *it < t + kApartMs;
    };
    for (const CopyTime& c : kept) {
      const int64_t t = c.Newest != 0 ? c.Newest : c.Taken;
      if (near(t) || (from && t < info.CreatedAt)) continue;
      times.insert(t);
      out.push_back(Moment{.At = FromMs(t), .Taken = c.Taken});
    }
  }

  auto first = out.begin() + (leading ? 1 : 0);
  std::stable_sort(first, out.end(), [](const Moment& a, const Moment& b) { return a.At > b.At; });
  if (from) out.push_back(std::move(*from));
  return out;
}

// --- The page ------------------------------------------------------------------

std::optional<BackupWorld> StoreSide::row(const std::string& id) {
  std::lock_guard lock(app_.mu);
  const std::vector<BackupWorld>& rows = app_.snap.Backups.get();
  for (const BackupWorld& r : rows)
    if (r.ID == id) return r;
  for (const BackupWorld& r : rows)
    if (!r.StoreID.empty() && "shared:" + r.StoreID == id) return r;
  return std::nullopt;
}

void StoreSide::OpenWorld(const std::string& id) {
  std::optional<BackupWorld> found = row(id);
  if (!found) return;
  {
    std::lock_guard lock(app_.mu);
    if (app_.page.ID != found->StoreID) {
      app_.page = worldsync::WorldInfo{};
      app_.page.ID = found->StoreID;
    }
  }
  app_.update([&](Snapshot& s) {
    s.Screen = ScreenWorldPage;
    s.Page = WorldPage{.ID = id, .World = *found};
  });
  refreshPage();
  app_.go([this](const base::Context& c) { loadPage(c); });
  app_.go([this](const base::Context&) { IGNORE_ERROR(loadInvites()); });
}

void StoreSide::loadPage(const base::Context& ctx) {
  std::string id;
  {
    std::lock_guard lock(app_.mu);
    id = app_.page.ID;
  }
  if (id.empty()) return;
  auto client = worldClient();
  if (!client) return;
  base::Context call = ctx.WithTimeout(app_.Times.Request);
  auto got = client->World(call, id);
  call.Cancel();
  if (!got) {
    app_.logf("history of %s: %s", id.c_str(), got.error().text().c_str());
    return;
  }
  {
    std::lock_guard lock(app_.mu);
    if (app_.page.ID != id) return;  // another world's page opened meanwhile
    app_.page = std::move(*got);
    app_.page.ID = id;  // the page is keyed by the id asked for, whatever came back
  }
  refreshPage();
}

std::vector<CopyTime> StoreSide::copyTimes(const std::string& id) {
  const copies::Store store(agent::CopiesDir(app_.Data));
  const std::vector<int64_t> times = store.RecordTimes(id);  // newest first
  std::map<int64_t, int64_t> known;
  {
    std::lock_guard lock(copyTimesMu_);
    if (auto it = copyTimes_.find(id); it != copyTimes_.end()) known = it->second;
  }
  // Records never change once written: only new ones are read, side by side.
  constexpr int64_t kUnreadable = -1;
  std::vector<int64_t> fresh;
  for (int64_t t : times)
    if (!known.contains(t)) fresh.push_back(t);
  std::vector<int64_t> newest(fresh.size(), kUnreadable);
  IGNORE_ERROR(base::ParallelFor(base::Context::Background(), fresh.size(),
                                 [&](size_t i) {
                                   if (auto copy = store.Record(id, fresh[i]))
                                     newest[i] = copy->Newest();
                                   return base::Error();
                                 },
                                 {.workers = 4, .per_worker = 8}));

  std::map<int64_t, int64_t> now;
  std::vector<CopyTime> out;
  out.reserve(times.size());
  for (size_t i = 0, j = 0; i < times.size(); i++) {
    const int64_t t = times[i];
    int64_t n;
    if (auto it = known.find(t); it != known.end()) {
      n = it->second;
    } else {
      n = newest[j++];
    }
    now.emplace(t, n);
    if (n != kUnreadable) out.push_back(CopyTime{.Taken = t, .Newest = n});
  }
  {
    std::lock_guard lock(copyTimesMu_);
    // Only the worlds asked about lately: a list dropped copies forgets them.
    if (now.empty())
      copyTimes_.erase(id);
    else
      copyTimes_[id] = std::move(now);
  }
  return out;
}

void StoreSide::refreshPage() {
  std::string pageID, storeID;
  Screen screen;
  std::vector<worldsync::VersionInfo> versions;
  std::vector<worldsync::WorldInfo> thrown;
  {
    std::lock_guard lock(app_.mu);
    pageID = app_.snap.Page.ID;
    screen = app_.snap.Screen;
    storeID = app_.page.ID;
    if (!storeID.empty()) versions = app_.page.Versions;
    thrown = app_.thrown;
  }
  if (pageID.empty() || screen != ScreenWorldPage) return;
  std::optional<BackupWorld> found = row(pageID);
  if (!found) return;  // the row left the list: the page stays as it was

  // The copy store names worlds by their finder id; other row ids name none.
  std::vector<CopyTime> kept;
  if (worldsync::checkWorldID(found->ID).ok()) kept = copyTimes(found->ID);
  if (storeID != found->StoreID) versions.clear();
  std::vector<Moment> history = moments(versions, kept, *found);

  std::vector<BackupWorld> made;
  if (!found->StoreID.empty()) {
    {
      std::lock_guard lock(app_.mu);
      for (const BackupWorld& r : app_.snap.Backups.get())
        if (r.Info.Parent == found->StoreID) made.push_back(r);
    }
    for (const worldsync::WorldInfo& w : thrown) {
      if (w.Parent != found->StoreID) continue;
      BackupWorld r;
      r.ID = "thrown:" + w.ID;
      r.Name = w.Name;
      r.StoreID = w.ID;
      r.Mine = r.Thrown = true;
      r.Info = w;
      made.push_back(std::move(r));
    }
    std::stable_sort(made.begin(), made.end(), [](const BackupWorld& a, const BackupWorld& b) {
      return a.Info.CreatedAt > b.Info.CreatedAt;
    });
  }

  app_.update([&](Snapshot& s) {
    if (s.Page.ID != pageID) return;  // another page opened meanwhile
    s.Page.World = std::move(*found);
    s.Page.Moments = std::move(history);
    s.Page.Copies = std::move(made);
  });
}

}  // namespace app
