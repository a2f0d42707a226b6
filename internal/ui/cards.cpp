#include "ui/cards.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/strings.h"
#include "mc/mc.h"
#include "ui/look.h"
#include "ui/rows.h"

namespace ui {

namespace {

constexpr size_t kCards = 2;
constexpr double kCardH = 104;

}  // namespace

std::string ServerLabel(const worldsync::Friend& f) { return mc::ServerName(f.Server, f.World); }

std::string liveWorld::playing() const {
  switch (who.size()) {
    case 0:
    case 1:
      return Host + " is playing";
    case 2:
      return who[0] + " and " + who[1] + " are playing";
    case 3:
      return who[0] + ", " + who[1] + " and " + who[2] + " are playing";
    default:
      return who[0] + ", " + who[1] + " and " + std::to_string(who.size() - 2) +
             " more are playing";
  }
}

std::string liveWorld::line() const {
  return Info.Creative ? playing() + " · Creative" : playing();
}

LiveWorlds liveWorlds(const app::Snapshot& snap) {
  LiveWorlds out;
  std::unordered_set<std::string> seen;
  // The first friend in each hosted world.
  std::unordered_map<std::string_view, const worldsync::Friend*> hostOf;
  for (const worldsync::Friend& f : snap.Friends) {
    if (!f.JoinWorld.empty()) hostOf.emplace(f.JoinWorld, &f);
  }

  out.rows.reserve(snap.Backups.size());
  for (const app::BackupWorld& row : snap.Backups) {
    app::BackupWorld w = row;
    if (!w.StoreID.empty()) {
      seen.insert(w.StoreID);
      if (w.Host.empty()) {
        if (auto it = hostOf.find(w.StoreID); it != hostOf.end()) w.Host = it->second->Name;
      }
    }
    if (!w.Playable || w.Host.empty() || out.cards.size() >= kCards) {
      out.rows.push_back(std::move(w));
      continue;
    }
    liveWorld card;
    static_cast<app::BackupWorld&>(card) = std::move(w);
    for (const worldsync::Member& m : card.Info.People) {
      if (m.State == "here") card.who.push_back(m.Name);
    }
    if (!card.who.empty() &&
        std::find(card.who.begin(), card.who.end(), card.Host) == card.who.end()) {
      card.who.insert(card.who.begin(), card.Host);
    }
    out.cards.push_back(std::move(card));
  }

  for (const worldsync::Friend& f : snap.Friends) {
    if (out.cards.size() >= kCards) break;
    if (f.JoinWorld.empty() || f.World.empty() || seen.contains(f.JoinWorld)) continue;
    seen.insert(f.JoinWorld);
    liveWorld card;
    card.friend_ = f;
    card.ID = "friend:" + f.JoinWorld;
    card.Name = f.World;
    card.StoreID = f.JoinWorld;
    card.Host = f.Name;
    card.Playable = card.Shared = true;
    out.cards.push_back(std::move(card));
  }

  for (const worldsync::Friend& f : snap.Friends) {
    if (!f.JoinWorld.empty() || !mc::Joinable(f.Server)) continue;
    auto on = std::find_if(out.cards.begin(), out.cards.end(), [&](const liveWorld& c) {
      return !c.server.empty() && mc::SameAddress(c.server, f.Server);
    });
    if (on != out.cards.end()) {
      on->who.push_back(f.Name);
      continue;
    }
    if (out.cards.size() >= kCards) continue;
    liveWorld card;
    card.friend_ = f;
    card.server = f.Server;
    card.who = {f.Name};
    card.ID = "server:" + base::ToLowerASCII(f.Server);
    card.Name = ServerLabel(f);
    card.Host = f.Name;
    card.Playable = true;
    out.cards.push_back(std::move(card));
  }
  return out;
}

bool UI::isLive(const worldsync::Friend& f) const {
  for (const liveWorld& c : live) {
    if (!f.JoinWorld.empty()) {
      if (c.StoreID == f.JoinWorld) return true;
    } else if (!c.server.empty() && mc::SameAddress(c.server, f.Server)) {
      return true;
    }
  }
  return false;
}

void UI::liveCard(const d& dc, double x, double y, double w, const liveWorld& card) {
  const Rect box = dc.rect(x, y, w, kCardH);
  const bool own = !card.friend_.has_value();
  const std::string openId = "open:" + card.ID;
  dc.fill(box, colour(tintStrong), 18);
  if (own) {
    if (auto it = clicks.find(openId); it != clicks.end() && it->second.hovered) {
      dc.fill(box, colour(tint), 18);
    }
  }

  double e = x + w - 20;
  const bool cancel = !snap.Starting.empty() && snap.Starting == card.Name;
  if (snap.Playing.empty() && (snap.Starting.empty() || cancel)) {
    const std::string id = "play:" + card.ID;
    const Rect r = dc.rect(e - 148, y + 20, 148, 64);
    labels[id] = cancel ? "Cancel" : "Join";
    Action act;
    if (cancel) {
      act = [this] {
        if (Do) Do->CancelStart();
      };
    } else if (card.friend_) {
      act = [this, f = *card.friend_] {
        if (Do) Do->JoinFriend(f);
      };
    } else {
      act = [this, world = static_cast<const app::BackupWorld&>(card)] {
        if (Do) Do->PlayBackup(world);
      };
    }
    auto [hov, foc] = hit(dc, id, r, std::move(act));
    if (cancel) {
      pill(dc, r, "Cancel", hov, foc);
    } else {
      dc.fill(r, colour(hov ? greenHover : green), 16);
      dc.textMid("Join", 900, colour(greenInk), gfx::Align::Middle, e - 148, y + 52, 148, 24);
      if (foc) ring(dc, r, 16);
    }
    e -= 160;
  }

  bool focused = false;
  if (own) {
    focused = hit(dc, openId, dc.rect(x, y, e - x, kCardH), [this, id = card.ID] {
                if (Do) Do->OpenWorld(id);
              }).second;
  }

  const Happening h = happening(card.Name, card.server.empty() ? card.Host : "", snap);
  const std::string status = h.on ? h.text : card.line();
  const int role = h.on ? h.colour : accent;

  const double named = dc.text1(card.Name, 900, colour(ink), x + 24, y + 20, e - (x + 24) - 30, 26);
  if (own) dc.more(x + 24 + named + 4, y + 38, 24);
  dc.text(status, 700, colour(role), gfx::Align::Start, 1, x + 24, y + 59, e - (x + 24), 18);
  if (h.bar) {
    const double track = (e - 12) - (x + 24);
    dc.fill(dc.rect(x + 24, y + 90, track, 4), colour(outline), 2);
    dc.fill(dc.rect(x + 24, y + 90, track * fraction(snap.Loading), 4), colour(green), 2);
  }
  if (focused) ring(dc, box, 18);
}

}  // namespace ui
