// hubwatch: runs the real hub and prints each change of its snapshot as one
// JSON line of the changed fields (the first line holds them all), reading
// actions from standard input, one a line:
//
//   show N         ShowScreen(N)
//   dismiss        DismissNotice
//   refresh        Refresh
//   retry-prepare  RetryPrepare
//   play FOLDER [ID]            Play that world (a shared one with a store id)
//   play-main                   PlayMain
//   play-backup ROW             PlayBackup of the worlds-list row with that id
//                               (also: play-row ROW)
//   new-world NAME MODE [LINK]  StartNewWorld
//   cancel-start                CancelStart
//   retry-signin   RetrySignIn
//   add-account    AddAccount
//   cancel-add     CancelAddAccount
//   switch NAME    SwitchAccount(NAME)
//   use-prism NAME UsePrism(NAME)
//   not-prism      NotPrism
//   backup         one backup pass of the own worlds (waits for it)
//   restore        one round of the own-world restore (waits for it)
//   connect TEXT [KEY]          Connect: an invite link, or an address and key
//   open-copy ROW KEY           OpenCopy of the open page's moment KEY of row ROW
//   start-copy ROW KEY NAME MODE  StartCopy of that moment (NAME may hold blanks)
//   open-world ID               OpenWorld: the page of that row
//   open-rename ROW|group:ID    OpenRename: a row (of the list or the page's
//                               copies) or a group
//   give-name NAME              GiveName (the rest of the line)
//   throw-away ROW              ThrowAway of that row
//   bring-back-copy ID          BringBackCopy of the page's copy with that id
//                               ("thrown:..." or its store id)
//   invite ROW [people=1,2] [groups=3] [out=4]   SetInvites of that row
//   retry-invites ROW           RetryInvites of that row
//   make-group NAME             MakeGroup
//   move P G TO                 Move a person (G 0) or a group (P 0) into TO
//   drop-group ID               DropGroup
//   add-friend NAME             AddFriend
//   open-friend ID              OpenFriend of a friend (or a request) by id
//   name-friend [NAME]          NameFriend of the open friend
//   remove-friend               RemoveFriend of the open friend
//   answer ID yes|no            AnswerAsk of a friend request
//   join-friend ID              JoinFriend: the friend of that id in Friends
//   bring-back-remote ID NAME   BringBackRemote of a backup server's world
//   quit           Close, then exit 0 once every task ended (also at the
//                  end of the input)
//
//   hubwatch --data DIR [--game DIR] [--endpoints file.json] [--fakes]
//            [--timing fast] [--clock-offset D]
//
// --fakes serves the fake Modrinth (with the modpack) and the fake update
// service in-process and runs the fake driver (whose sign-in needs no code);
// --endpoints overrides service addresses by their keys ("modrinth",
// "worldStore", ...). --timing fast runs the world side's loops and waits
// at a test's pace (rounds of 200 ms); --clock-offset puts the hub's clock D
// ahead ("721h", "1h30m"). Every line of standard output is one JSON object:
// a snapshot change, a usage event {"event": NAME, "fields": {...}}, an early
// upload asked for {"soon": true}, or {"error": TEXT} for an action that
// could not be taken. The hub's log goes to standard error.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/store_side.h"
#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "report/recorder.h"
#include "testing/ahead_clock.h"
#include "testing/hub_fakes.h"
#include "watch.h"

namespace {

int Usage(const char* why) {
  std::fprintf(stderr,
               "hubwatch: %s\nusage: hubwatch --data DIR [--game DIR] [--endpoints file.json] "
               "[--fakes] [--timing fast] [--clock-offset D]\n",
               why);
  return 2;
}

// Standard output: one JSON object a line, from any hub task. The first
// line is the whole snapshot: what comes before it waits.
class Out {
 public:
  void Line(const base::Json& j, bool snapshot = false) {
    std::string line = base::DumpJson(j, base::JsonStyle::kCompact) + "\n";
    std::lock_guard lock(mu_);
    if (!snapshot && !started_) {
      waiting_ += line;
      return;
    }
    if (!started_) line += std::exchange(waiting_, {});
    started_ = true;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
  bool started_ = false;
  std::string waiting_;
};

Out out;

// An action that could not be taken: {"error": ...} on standard output,
// the same on standard error beside the hub's log.
void Bad(const std::string& text) {
  std::fprintf(stderr, "hubwatch: %s\n", text.c_str());
  out.Line({{"error", text}});
}

// Prints what changed since the last line; called from any hub task.
class Printer {
 public:
  explicit Printer(app::App& hub) : hub_(hub) {}
  void Print() {
    std::lock_guard lock(mu_);
    base::Json now = hubwatch::SnapshotJson(hub_.Snapshot());
    base::Json diff = hubwatch::Changed(last_, now);
    last_ = std::move(now);
    if (!diff.empty()) out.Line(diff, true);
  }

 private:
  app::App& hub_;
  std::mutex mu_;
  base::Json last_ = base::Json::object();
};

// The hub's usage events and early-upload requests as lines.
class EventLines : public report::Recorder {
 public:
  void Event(std::string_view name, const report::Fields& fields) override {
    out.Line({{"event", name}, {"fields", fields}});
  }
  void SetAccount(std::string_view) override {}
  void Soon() override { out.Line({{"soon", true}}); }
};

// The world side's waits at a test's pace: loop rounds of 200 ms, claim
// tries 300 ms apart, a "/go" question held 2 s, the per-person message
// after group moves shown 1 s; saves and fetches give up after 10 s.
// Thrown-away copies are still kept 30 days.
app::WorldTimes FastTimes() {
  using namespace std::chrono_literals;
  app::WorldTimes t;
  t.Round = 200ms;
  t.ListEvery = 1s;
  t.BackUpEvery = 2s;
  t.SignInBack = 1s;
  t.FriendsRound = 200ms;
  t.PresenceEvery = 2s;
  t.ClaimEvery = 300ms;
  t.Go = 2s;
  t.Moved = 1s;
  t.FinishStep = 20ms;
  t.SaveBusy = 1s;
  t.Transfer = 10s;
  return t;
}

// A whole decimal id; none for anything else.
std::optional<int64_t> ID(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// "1,2,3" as ids; none when one of them is not an id.
std::optional<std::vector<int64_t>> IDs(std::string_view text) {
  std::vector<int64_t> out;
  while (!text.empty()) {
    size_t comma = text.find(',');
    auto id = ID(text.substr(0, comma));
    if (!id) return std::nullopt;
    out.push_back(*id);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// The worlds-list row with that id.
std::optional<app::BackupWorld> Row(app::App& hub, const std::string& id) {
  for (const app::BackupWorld& row : hub.Snapshot().Backups)
    if (row.ID == id) return row;
  Bad("no row " + id);
  return std::nullopt;
}

// A friend, else a friend request, with that id.
std::optional<worldsync::Friend> Friend(app::App& hub, int64_t id) {
  app::Snapshot s = hub.Snapshot();
  for (const auto* list : {&s.Friends.get(), &s.Asks.get()})
    for (const worldsync::Friend& f : *list)
      if (f.ID == id) return f;
  Bad("no friend " + std::to_string(id));
  return std::nullopt;
}

// The people actions; false when the action is none of them or is
// malformed (the reason went to standard error).
bool People(app::App& hub, app::StoreSide& side, std::string_view action,
            const std::vector<std::string>& words) {
  auto usage = [](const char* line) {
    Bad(line);
    return false;
  };
  auto rest = [&](std::string_view verb) {
    return std::string(base::TrimSpace(action.substr(std::min(action.size(), verb.size()))));
  };
  const std::string& verb = words[0];
  if (verb == "invite") {
    if (words.size() < 2) return usage("invite ROW [people=1,2] [groups=3] [out=4]");
    worldsync::Invites in;
    for (size_t i = 2; i < words.size(); i++) {
      const std::string& w = words[i];
      size_t eq = w.find('=');
      std::string key = w.substr(0, eq);
      auto ids = eq == std::string::npos ? std::nullopt : IDs(std::string_view(w).substr(eq + 1));
      std::vector<int64_t>* to = key == "people"   ? &in.People
                                 : key == "groups" ? &in.Groups
                                 : key == "out"    ? &in.Out
                                                   : nullptr;
      if (!to || !ids) return usage("invite ROW [people=1,2] [groups=3] [out=4]");
      *to = std::move(*ids);
    }
    auto row = Row(hub, words[1]);
    if (!row) return false;
    side.SetInvites(*row, in);
  } else if (verb == "retry-invites") {
    if (words.size() != 2) return usage("retry-invites ROW");
    auto row = Row(hub, words[1]);
    if (!row) return false;
    side.RetryInvites(*row);
  } else if (verb == "make-group") {
    side.MakeGroup(rest(verb));
  } else if (verb == "move") {
    std::optional<int64_t> p, g, to;
    if (words.size() == 4) p = ID(words[1]), g = ID(words[2]), to = ID(words[3]);
    if (!p || !g || !to) return usage("move P G TO");
    side.Move(*p, *g, *to);
  } else if (verb == "drop-group") {
    auto id = words.size() == 2 ? ID(words[1]) : std::nullopt;
    if (!id) return usage("drop-group ID");
    side.DropGroup(*id);
  } else if (verb == "add-friend") {
    side.AddFriend(rest(verb));
  } else if (verb == "open-friend") {
    auto id = words.size() == 2 ? ID(words[1]) : std::nullopt;
    if (!id) return usage("open-friend ID");
    auto f = Friend(hub, *id);
    if (!f) return false;
    side.OpenFriend(*f);
  } else if (verb == "name-friend") {
    side.NameFriend(rest(verb));
  } else if (verb == "remove-friend") {
    side.RemoveFriend();
  } else if (verb == "answer") {
    auto id = words.size() == 3 ? ID(words[1]) : std::nullopt;
    if (!id || (words[2] != "yes" && words[2] != "no")) return usage("answer ID yes|no");
    auto f = Friend(hub, *id);
    if (!f) return false;
    side.AnswerAsk(*f, words[2] == "yes");
  } else {
    return false;
  }
  return true;
}

// The words of an action, split at blanks; never empty.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) out.push_back(std::exchange(word, {}));
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(word);
  if (out.empty()) out.push_back("");
  return out;
}

// A row of the worlds list, else one of the open page's copies, by id (a
// copy also by its store id).
std::optional<app::BackupWorld> FindRow(const app::Snapshot& s, const std::string& id) {
  for (const app::BackupWorld& row : s.Backups.get())
    if (row.ID == id) return row;
  for (const app::BackupWorld& row : s.Page.Copies)
    if (row.ID == id || row.StoreID == id) return row;
  return std::nullopt;
}
const std::set<std::string> kPeople = {
    "invite",     "retry-invites", "make-group",    "move",   "drop-group",
    "add-friend", "open-friend",   "remove-friend", "answer", "name-friend"};

// The row (of the list, the page's copies, else the open page's world) and
// the open page's moment for `open-copy` and `start-copy`.
bool FindMoment(const app::Snapshot& s, const std::string& id, const std::string& key,
                app::BackupWorld& row, app::Moment& moment) {
  if (auto found = FindRow(s, id)) {
    row = *found;
  } else if (s.Page.ID == id) {
    row = s.Page.World;
  } else {
    Bad("no row " + id);
    return false;
  }
  for (const app::Moment& m : s.Page.Moments) {
    if (app::Key(m) == key) {
      moment = m;
      return true;
    }
  }
  Bad("no moment " + key + " on the page");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data, game, endpoints, timing, offset;
  bool fakes = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string* to = a == "--data"           ? &data
                      : a == "--game"         ? &game
                      : a == "--endpoints"    ? &endpoints
                      : a == "--timing"       ? &timing
                      : a == "--clock-offset" ? &offset
                                              : nullptr;
    if (a == "--fakes") {
      fakes = true;
    } else if (to) {
      if (!value(*to)) return Usage(("no value for " + a).c_str());
    } else {
      return Usage(("unknown argument " + a).c_str());
    }
  }
  if (data.empty()) return Usage("--data is needed");
  if (game.empty()) game = base::JoinPath(data, "game");
  if (!timing.empty() && timing != "fast") return Usage("--timing takes only fast");
  const int64_t ahead = offset.empty() ? 0 : testkit::ParseMillis(offset);
  if (ahead < 0) return Usage(("--clock-offset: " + offset + " is not a duration").c_str());

  testkit::AheadClock clock;  // outlives the hub, whose tasks read it
  clock.Add(ahead);
  app::App hub;
  hub.ctx = base::Context::Background().WithClock(clock);
  hub.Data = data;
  hub.GameDir = game;
  hub.Log = base::Logger::ToStream(stderr, false);
  hub.Report = std::make_shared<EventLines>();
  if (timing == "fast") hub.Times = FastTimes();
  auto side = std::make_shared<app::StoreSide>(hub);
  hub.World = side;
  if (!endpoints.empty()) {
    auto text = base::ReadFile(endpoints, 1 << 20);
    auto json = text ? base::ParseJson(*text) : base::Result<base::Json>(base::Fail(text.error()));
    if (!json || !json->is_object()) return Usage(("unreadable endpoints " + endpoints).c_str());
    hub.Endpoints = app::EndpointsFrom(*json);
  }

  // The fakes (sign-in and the game's profiles too) fill in only addresses
  // that --endpoints left at their defaults.
  std::unique_ptr<testkit::HubFakes> served;
  if (fakes) {
    served = std::make_unique<testkit::HubFakes>();
    base::Error err = served->Start();
    if (err.ok()) err = served->Apply(hub);
    if (!err.ok()) {
      std::fprintf(stderr, "hubwatch: %s\n", err.text().c_str());
      return 1;
    }
  }

  Printer printer(hub);
  hub.Changed = [&] { printer.Print(); };
  if (base::Error err = hub.Start(); !err.ok()) {
    std::fprintf(stderr, "hubwatch: start: %s\n", err.text().c_str());
    return 1;
  }
  printer.Print();

  std::string line;
  while (std::getline(std::cin, line)) {
    std::string_view action = base::TrimSpace(line);
    const std::vector<std::string> words = Words(action);
    const std::string& verb = words[0];
    // The rest of the line after the verb.
    const std::string rest(base::TrimSpace(action.substr(std::min(action.size(), verb.size()))));
    if (action == "quit") break;
    if (action == "dismiss") {
      hub.DismissNotice();
    } else if (action == "refresh") {
      hub.Refresh();
    } else if (action == "retry-prepare") {
      hub.RetryPrepare();
    } else if (action == "play-main") {
      hub.PlayMain();
    } else if (action == "cancel-start") {
      hub.CancelStart();
    } else if (verb == "play-row" || verb == "play-backup") {
      if (words.size() != 2) {
        Bad(verb + " ROW");
        continue;
      }
      auto row = Row(hub, words[1]);
      if (!row) continue;
      side->PlayBackup(*row);
    } else if (verb == "play") {
      // play FOLDER [ID]
      if (words.size() < 2 || words.size() > 3) {
        Bad("play FOLDER [ID]");
        continue;
      }
      app::What w;
      w.World = words[1];
      w.Label = words[1];
      if (words.size() > 2) w.Shared = words[2];
      hub.Play(w);
    } else if (verb == "new-world") {
      // new-world NAME MODE [LINK]
      if (words.size() < 3) {
        Bad("new-world NAME MODE [LINK]");
        continue;
      }
      hub.StartNewWorld(words[1], words[2], words.size() > 3 ? words[3] : "", false);
    } else if (action == "retry-signin") {
      hub.RetrySignIn();
    } else if (action == "add-account") {
      hub.AddAccount();
    } else if (action == "cancel-add") {
      hub.CancelAddAccount();
    } else if (action == "not-prism") {
      hub.NotPrism();
    } else if (action == "backup") {
      side->backUpWorlds(hub.ctx);
    } else if (action == "restore") {
      side->restoreWorlds(hub.ctx);
    } else if (verb == "connect") {
      // connect TEXT [KEY]
      if (words.size() < 2 || words.size() > 3) {
        Bad("connect TEXT [KEY]");
        continue;
      }
      side->Connect(words[1], words.size() > 2 ? words[2] : "");
    } else if (verb == "open-copy" || verb == "start-copy") {
      // open-copy ROW KEY; start-copy ROW KEY NAME MODE
      const bool start = verb == "start-copy";
      if (words.size() < (start ? 5u : 3u)) {
        Bad(start ? "start-copy ROW KEY NAME MODE" : "open-copy ROW KEY");
        continue;
      }
      app::BackupWorld row;
      app::Moment moment;
      if (!FindMoment(hub.Snapshot(), words[1], words[2], row, moment)) continue;
      if (start) {
        std::string name = words[3];
        for (size_t i = 4; i + 1 < words.size(); i++) name += " " + words[i];
        side->StartCopy(row, moment, name, words.back());
      } else {
        side->OpenCopy(row, moment);
      }
    } else if (verb == "open-world") {
      side->OpenWorld(rest);
    } else if (verb == "open-rename") {
      const app::Snapshot s = hub.Snapshot();
      app::Renaming r;
      if (rest.starts_with("group:")) {
        r.Group = ID(std::string_view(rest).substr(6)).value_or(0);
        for (const worldsync::Group& g : s.Groups.get())
          if (g.ID == r.Group) r.Name = g.Name;
      } else if (auto row = FindRow(s, rest)) {
        r.World = *row;
        r.Name = row->Name;
      }
      if (r.Group == 0 && r.World.ID.empty()) {
        Bad("no row or group " + rest);
        continue;
      }
      side->OpenRename(r);
    } else if (verb == "give-name") {
      side->GiveName(std::string(action.substr(std::min(action.size(), size_t{10}))));
    } else if (verb == "throw-away" || verb == "bring-back-copy") {
      auto row = FindRow(hub.Snapshot(), rest);
      if (!row) {
        Bad("no row " + rest);
        continue;
      }
      if (verb == "throw-away")
        side->ThrowAway(*row);
      else
        side->BringBackCopy(*row);
    } else if (kPeople.contains(verb)) {
      if (!People(hub, *side, action, words)) continue;
    } else if (verb == "join-friend") {
      std::optional<worldsync::Friend> found;
      for (const worldsync::Friend& f : hub.Snapshot().Friends)
        if (std::to_string(f.ID) == rest) found = f;
      if (!found) {
        Bad("no friend " + rest);
        continue;
      }
      side->JoinFriend(*found);
    } else if (verb == "bring-back-remote") {
      // bring-back-remote ID NAME (NAME may hold blanks)
      if (words.size() < 3) {
        Bad("bring-back-remote ID NAME");
        continue;
      }
      side->BringBackRemote(
          words[1], std::string(base::TrimSpace(std::string_view(rest).substr(words[1].size()))));
    } else if (verb == "switch") {
      hub.SwitchAccount(rest);
    } else if (verb == "use-prism") {
      hub.UsePrism(rest);
    } else if (verb == "show") {
      auto n = words.size() == 2 ? ID(words[1]) : std::nullopt;
      if (!n || *n < app::ScreenNone || *n > app::ScreenNewWorld) {
        Bad("no screen " + rest);
        continue;
      }
      hub.ShowScreen(static_cast<app::Screen>(*n));
    } else if (!action.empty()) {
      Bad("unknown action " + std::string(action));
      continue;
    }
    printer.Print();
  }
  hub.Close();
  hub.Changed = nullptr;
  return 0;
}
