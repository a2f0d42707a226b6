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
//   play-row ID                 Play the worlds-list row with that id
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
//   quit           Close, then exit 0 (also at the end of the input)
//
//   hubwatch --data DIR [--game DIR] [--endpoints file.json] [--fakes]
//
// --fakes serves the fake Modrinth (with the modpack) and the fake update
// service in-process and runs the fake driver (whose sign-in needs no code);
// --endpoints overrides service addresses by their keys ("modrinth",
// "worldStore", ...). The hub's log goes to standard error.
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
#include "testing/fake_maker.h"
#include "testing/fake_modrinth.h"
#include "testing/fake_pack_releases.h"
#include "testing/hub_fakes.h"
#include "watch.h"

namespace {

int Usage(const char* why) {
  std::fprintf(stderr,
               "hubwatch: %s\nusage: hubwatch --data DIR [--game DIR] [--endpoints file.json] "
               "[--fakes]\n",
               why);
  return 2;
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
    if (diff.empty()) return;
    std::string line = base::DumpJson(diff, base::JsonStyle::kCompact) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  app::App& hub_;
  std::mutex mu_;
  base::Json last_ = base::Json::object();
};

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
  std::fprintf(stderr, "hubwatch: no row %s\n", id.c_str());
  return std::nullopt;
}

// A friend, else a friend request, with that id.
std::optional<worldsync::Friend> Friend(app::App& hub, int64_t id) {
  app::Snapshot s = hub.Snapshot();
  for (const auto* list : {&s.Friends.get(), &s.Asks.get()})
    for (const worldsync::Friend& f : *list)
      if (f.ID == id) return f;
  std::fprintf(stderr, "hubwatch: no friend %lld\n", static_cast<long long>(id));
  return std::nullopt;
}

// The people actions; false when the action is none of them or is
// malformed (the reason went to standard error).
bool People(app::App& hub, app::StoreSide& side, std::string_view action,
            const std::vector<std::string>& words) {
  auto usage = [](const char* line) {
    std::fprintf(stderr, "hubwatch: %s\n", line);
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
    std::fprintf(stderr, "hubwatch: no row %s\n", id.c_str());
    return false;
  }
  for (const app::Moment& m : s.Page.Moments) {
    if (app::Key(m) == key) {
      moment = m;
      return true;
    }
  }
  std::fprintf(stderr, "hubwatch: no moment %s on the page\n", key.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data, game, endpoints;
  bool fakes = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "--fakes") {
      fakes = true;
    } else if (a == "--data" || a == "--game" || a == "--endpoints") {
      if (!value(a == "--data" ? data : a == "--game" ? game : endpoints))
        return Usage(("no value for " + a).c_str());
    } else {
      return Usage(("unknown argument " + a).c_str());
    }
  }
  if (data.empty()) return Usage("--data is needed");
  if (game.empty()) game = base::JoinPath(data, "game");

  app::App hub;
  hub.Data = data;
  hub.GameDir = game;
  hub.Log = base::Logger::ToStream(stderr, false);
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
    } else if (action.starts_with("play-row ")) {
      const std::string id(base::TrimSpace(action.substr(9)));
      bool found = false;
      for (const app::BackupWorld& row : hub.Snapshot().Backups) {
        if (row.ID != id) continue;
        side->PlayBackup(row);
        found = true;
        break;
      }
      if (!found) {
        std::fprintf(stderr, "hubwatch: no row %s\n", id.c_str());
        continue;
      }
    } else if (action.starts_with("play ")) {
      // play FOLDER [ID]
      std::vector<std::string> words = Words(action.substr(5));
      app::What w;
      w.World = words.at(0);
      w.Label = words.at(0);
      if (words.size() > 1) w.Shared = words[1];
      hub.Play(w);
    } else if (action.starts_with("new-world ")) {
      // new-world NAME MODE [LINK]
      std::vector<std::string> words = Words(action.substr(10));
      if (words.size() < 2) {
        std::fprintf(stderr, "hubwatch: new-world NAME MODE [LINK]\n");
        continue;
      }
      hub.StartNewWorld(words[0], words[1], words.size() > 2 ? words[2] : "", false);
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
    } else if (action.starts_with("connect ")) {
      // connect TEXT [KEY]
      std::vector<std::string> words = Words(action.substr(8));
      side->Connect(words.at(0), words.size() > 1 ? words[1] : "");
    } else if (action.starts_with("open-copy ") || action.starts_with("start-copy ")) {
      // open-copy ROW KEY; start-copy ROW KEY NAME MODE
      const bool start = action.starts_with("start-copy ");
      std::vector<std::string> words = Words(action.substr(start ? 11 : 10));
      if (words.size() < (start ? 4u : 2u)) {
        std::fprintf(stderr, start ? "hubwatch: start-copy ROW KEY NAME MODE\n"
                                   : "hubwatch: open-copy ROW KEY\n");
        continue;
      }
      app::BackupWorld row;
      app::Moment moment;
      if (!FindMoment(hub.Snapshot(), words[0], words[1], row, moment)) continue;
      if (start) {
        std::string name = words[2];
        for (size_t i = 3; i + 1 < words.size(); i++) name += " " + words[i];
        side->StartCopy(row, moment, name, words.back());
      } else {
        side->OpenCopy(row, moment);
      }
    } else if (action.starts_with("open-world ")) {
      side->OpenWorld(std::string(base::TrimSpace(action.substr(11))));
    } else if (action.starts_with("open-rename ")) {
      const std::string what(base::TrimSpace(action.substr(12)));
      const app::Snapshot s = hub.Snapshot();
      app::Renaming r;
      if (what.starts_with("group:")) {
        r.Group = std::atoll(what.c_str() + 6);
        for (const worldsync::Group& g : s.Groups.get())
          if (g.ID == r.Group) r.Name = g.Name;
      } else if (auto row = FindRow(s, what)) {
        r.World = *row;
        r.Name = row->Name;
      }
      if (r.Group == 0 && r.World.ID.empty()) {
        std::fprintf(stderr, "hubwatch: no row or group %s\n", what.c_str());
        continue;
      }
      side->OpenRename(r);
    } else if (action.starts_with("give-name ")) {
      side->GiveName(std::string(action.substr(10)));
    } else if (action.starts_with("throw-away ") || action.starts_with("bring-back-copy ")) {
      const bool away = action.starts_with("throw-away ");
      const std::string id(base::TrimSpace(action.substr(away ? 11 : 16)));
      auto row = FindRow(hub.Snapshot(), id);
      if (!row) {
        std::fprintf(stderr, "hubwatch: no row %s\n", id.c_str());
        continue;
      }
      if (away)
        side->ThrowAway(*row);
      else
        side->BringBackCopy(*row);
    } else if (kPeople.contains(Words(action)[0])) {
      if (!People(hub, *side, action, Words(action))) continue;
    } else if (action.starts_with("join-friend ")) {
      const std::string id(base::TrimSpace(action.substr(12)));
      std::optional<worldsync::Friend> found;
      for (const worldsync::Friend& f : hub.Snapshot().Friends)
        if (std::to_string(f.ID) == id) found = f;
      if (!found) {
        std::fprintf(stderr, "hubwatch: no friend %s\n", id.c_str());
        continue;
      }
      side->JoinFriend(*found);
    } else if (action.starts_with("switch ")) {
      hub.SwitchAccount(std::string(base::TrimSpace(action.substr(7))));
    } else if (action.starts_with("use-prism ")) {
      hub.UsePrism(std::string(base::TrimSpace(action.substr(10))));
    } else if (action.starts_with("show ")) {
      int n = std::atoi(std::string(action.substr(5)).c_str());
      if (n < app::ScreenNone || n > app::ScreenNewWorld) {
        std::fprintf(stderr, "hubwatch: no screen %d\n", n);
        continue;
      }
      hub.ShowScreen(static_cast<app::Screen>(n));
    } else if (!action.empty()) {
      std::fprintf(stderr, "hubwatch: unknown action %s\n", std::string(action).c_str());
      continue;
    }
    printer.Print();
  }
  hub.Close();
  hub.Changed = nullptr;
  return 0;
}
