// The world page's "Who can play" panel: the owner's tick tree of who may
// play the world, and the read-only list of the world's people with what
// each of them is doing.
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "ui/look.h"
#include "ui/tree.h"
#include "ui/ui.h"
#include "ui/wording.h"

namespace ui {

namespace {

using worldsync::Member;

constexpr double kTreeRow = 54, kPeopleRow = 64;

bool Shows(const Rect& view, const Rect& r) {
  if (view.width() <= 0) return true;  // no view set: everything shows
  return std::max(r.y0, view.y0) < std::min(r.y1, view.y1) &&
         std::max(r.x0, view.x0) < std::min(r.x1, view.x1);
}

bool Has(const std::vector<int64_t>& sorted, int64_t id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

}  // namespace

double UI::whoCanPlay(const d& dc, double x, double w, double y, const app::Snapshot& s) {
  const app::WorldPage& pg = s.Page;
  const std::vector<Member>& onWorld = pg.World.Info.People;

  tree t{*this, dc, s};
  t.x = static_cast<float>(x + 20);
  t.w = static_cast<float>(w - 40);
  t.y0 = static_cast<float>(y);
  t.scroll = "people";
  for (const worldsync::Group& g : s.Groups) {
    for (const Member& m : g.People) t.home[m.ID] = g.ID;  // the last group wins
  }

  // The others: everyone on the world but the player. Before the record
  // has arrived they all show ticked.
  std::vector<const Member*> others;
  others.reserve(onWorld.size());
  std::unordered_map<int64_t, const Member*> latest;
  latest.reserve(onWorld.size());
  for (const Member& m : onWorld) {
    latest.try_emplace(m.ID, &m);
    if (isMe(m, s)) continue;
    others.push_back(&m);
    if (m.State == "here") t.here[m.ID] = true;
  }
  if (pg.InvitesOK) {
    t.checks = newChoices(pg.Invites.People, pg.Invites.Groups, pg.Invites.Out, s.Groups);
  } else {
    std::vector<int64_t> people = pg.Invites.People;
    for (const Member* m : others) people.push_back(m->ID);
    t.checks = newChoices(people, pg.Invites.Groups, pg.Invites.Out, s.Groups);
  }
  // The press acts on the snapshot of the frame that handles it (the
  // newest record), and captures nothing the rows would copy.
  t.press = [this](const choice& ch) {
    if (!Do) return;
    const app::WorldPage& page = snap.Page;
    if (!page.InvitesOK) {
      Do->RetryInvites(page.World);
      return;
    }
    choices c = newChoices(page.Invites.People, page.Invites.Groups, page.Invites.Out, snap.Groups);
    ch.applyTo(c);
    Do->SetInvites(page.World, c.invites());
  };

  std::vector<int64_t> friends;
  friends.reserve(s.Friends.size());
  for (const worldsync::Friend& f : s.Friends) friends.push_back(f.ID);
  std::sort(friends.begin(), friends.end());

  // The people of the world this one was copied from, then everyone met
  // here during this visit, kept while they come and go.
  std::vector<const Member*> parent;
  std::unordered_set<int64_t> parentIds;
  for (const Member& m : pg.Original) {
    if (Has(friends, m.ID) || !parentIds.insert(m.ID).second) continue;
    parent.push_back(&m);
  }
  std::unordered_set<int64_t> seen;
  seen.reserve(also.size() + others.size());
  for (const Member& m : also) seen.insert(m.ID);
  for (const Member* m : others) {
    if (!Has(friends, m->ID) && seen.insert(m->ID).second) also.push_back(*m);
  }
  std::vector<const Member*> met;
  for (const Member& m : also) {
    if (!Has(friends, m.ID) && !parentIds.contains(m.ID)) met.push_back(&m);
  }

  if (s.Friends.empty() && parent.empty() && met.empty()) {
    auto uuid = s.UUIDs.find(s.Current);
    face(dc, s.Current, uuid == s.UUIDs->end() ? "" : uuid->second, x + 36, y + 8, 44);
    dc.textMid("Just you", 800, colour(ink), gfx::Align::Start, x + 96, y + 30, w - 130, 20);
    addLink(
        dc, "addfriend", "Add a friend",
        [this] {
          if (Do) Do->ShowScreen(app::ScreenAddFriend);
        },
        x + 20, y + 64, "people", 64);
    return 120;
  }

  // A person row with their latest fields. What they are doing is read
  // only from this world's people: a state kept from earlier (or from the
  // parent world) does not say they are here now. Only a row that shows
  // is worded (the day wording asks the calendar).
  const Rect view = scroll("people").view;
  auto row = [&](const Member& kept, float at) {
    auto it = latest.find(kept.ID);
    const bool now = it != latest.end();
    const Member& m = now ? *it->second : kept;
    const std::string_view state = now ? std::string_view(m.State) : std::string_view();
    std::string status;
    gfx::Colour col = colour(softInk);
    if (state == "here") {
      status = "Playing now";
      col = colour(accent);
    } else if (!state.empty()) {
      status = "Online";
    } else if (Shows(view, dc.rect(t.x + 4, at + 3, t.w - 8, 48))) {
      status = lastOn(m.LastSeen, s.Now);
    }
    t.person(m, status, col, t.x, t.w, at, false);
  };

  float at = t.draw(static_cast<float>(y + 4));
  for (const Member* m : met) {
    row(*m, at);
    at += kTreeRow;
  }
  if (!parent.empty()) {
    const Rect head = dc.rect(x + 36, at + 14, w - 72, 26);
    if (Shows(view, head)) {
      dc.text("More people from " + pg.World.Info.ParentName, 900, colour(ink), gfx::Align::Start,
              1, x + 36, at + 14, w - 72, 19);
    }
    at += 48;
    for (const Member* m : parent) {
      row(*m, at);
      at += kTreeRow;
    }
  }
  return at - y;
}

double UI::worldPeople(const d& dc, double x, double w, double y, const app::Snapshot& s) {
  const app::BackupWorld& world = s.Page.World;
  const std::vector<Member>& people = world.Info.People;
  if (std::all_of(people.begin(), people.end(), [&](const Member& m) { return isMe(m, s); })) {
    auto uuid = s.UUIDs.find(s.Current);
    face(dc, s.Current, uuid == s.UUIDs->end() ? "" : uuid->second, x + 36, y + 8, 44);
    dc.textMid("Just you", 800, colour(ink), gfx::Align::Start, x + 96, y + 30, w - 130, 20);
    return 68;
  }

  const Rect view = scroll("people").view;
  std::unordered_map<int64_t, const worldsync::Friend*> friends;
  double top = y + 4;
  for (const Member& m : people) {
    const double rowTop = top;
    top += kPeopleRow;
    if (!Shows(view, dc.rect(x, rowTop, w, kPeopleRow))) continue;
    std::string status;
    gfx::Colour col = colour(softInk);
    if (m.State == "here") {
      status = "Playing now";
      col = colour(accent);
    } else if (m.Maker) {
      status = world.Info.ParentName.empty() ? "Made this world" : "Made this copy";
    } else if (isMe(m, s)) {
      // the player: no line
    } else if (!m.State.empty()) {
      status = "Online";
      if (friends.empty()) {
        for (const worldsync::Friend& f : s.Friends) friends.try_emplace(f.ID, &f);
      }
      auto f = friends.find(m.ID);
      if (f != friends.end() && !f->second->State.empty()) status = friendLine(*f->second, s.Now);
    } else {
      status = lastOn(m.LastSeen, s.Now);
    }
    face(dc, m.Name, m.UUID, x + 36, rowTop + 4, 44);
    person(dc, m.Name, status, col, x + 96, rowTop + 26, w - 130);
  }
  return top - y;  // the rows and 4
}

}  // namespace ui
