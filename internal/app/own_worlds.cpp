// The own-worlds record, the borrowed-worlds table, the account's store
// world list with its cache, and the rows the window shows.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "app/app.h"
#include "app/store_side.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "base/strings.h"
#include "worldstore/ids.h"

namespace app {
namespace {

using base::Json;

// Reads of the record files stop here.
constexpr size_t kRecordLimit = 16 << 20;

base::Time FromMs(int64_t ms) { return base::Time(std::chrono::milliseconds(ms)); }

// Reads one entry; false when a field had the wrong type.
bool DecodeOwn(const Json& j, OwnWorld& w) {
  if (!j.is_object()) return false;
  bool whole = true;
  auto text = [&](std::string_view key, std::string& out) {
    if (const Json* v = base::Field(j, key)) {
      if (v->is_string())
        out = v->get<std::string>();
      else if (!v->is_null())
        whole = false;
    }
  };
  auto number = [&](std::string_view key, int64_t& out) {
    if (const Json* v = base::Field(j, key)) {
      if (v->is_number())
        out = base::GetInt(j, key);
      else if (!v->is_null())
        whole = false;
    }
  };
  text("id", w.ID);
  text("account", w.Account);
  number("saved", w.Saved);
  text("from", w.From);
  if (const Json* c = base::Field(j, "copyOf"); c && !c->is_null()) {
    worldsync::CopyOf copy;
    if (c->is_object() && worldsync::FromJson(*c, copy).ok())
      w.CopyOf = std::move(copy);
    else
      whole = false;
  }
  text("copyName", w.CopyName);
  number("copiedAt", w.CopiedAt);
  return whole;
}

Json EncodeOwn(const OwnWorld& w) {
  Json j = Json::object();
  j["id"] = w.ID;
  j["account"] = w.Account;
  j["saved"] = w.Saved;
  if (!w.From.empty()) j["from"] = w.From;
  if (w.CopyOf) j["copyOf"] = worldsync::ToJson(*w.CopyOf);
  if (!w.CopyName.empty()) j["copyName"] = w.CopyName;
  if (w.CopiedAt != 0) j["copiedAt"] = w.CopiedAt;
  return j;
}

// A table of entries; false when it or one of them was not as it should be.
template <class T, class F>
bool DecodeTable(const Json& root, std::string_view key, std::map<std::string, T>& out, F one) {
  const Json* table = base::Field(root, key);
  if (!table || table->is_null()) return true;
  if (!table->is_object()) return false;
  bool whole = true;
  for (const auto& [k, v] : table->items()) {
    T item{};
    if (one(v, item))
      out[k] = std::move(item);
    else
      whole = false;
  }
  return whole;
}

bool DecodeMark(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

Json Marks(const std::map<std::string, bool>& marks) {
  Json j = Json::object();
  for (const auto& [k, v] : marks) j[k] = v;
  return j;
}

bool SameText(std::string_view a, std::string_view b) {
  return base::ToLowerASCII(a) == base::ToLowerASCII(b);
}

// The store records that may be used: ids that could name another path or
// request are dropped.
std::vector<worldsync::WorldInfo> Checked(std::vector<worldsync::WorldInfo> list, App& app,
                                          const char* from) {
  std::erase_if(list, [&](const worldsync::WorldInfo& w) {
    if (base::Error err = worldsync::checkWorldID(w.ID); !err.ok()) {
      app.logf("worlds on storage: %s: passed over %s: %s", from, base::Quote(w.ID).c_str(),
               err.text().c_str());
      return true;
    }
    return false;
  });
  return list;
}

}  // namespace

std::string EncodeOwnWorlds(const OwnWorlds& w) {
  Json root = Json::object();
  Json worlds = Json::object();
  for (const auto& [folder, entry] : w.Worlds) worlds[folder] = EncodeOwn(entry);
  root["worlds"] = std::move(worlds);
  if (!w.Restoring.empty()) root["restoring"] = Marks(w.Restoring);
  if (!w.Restored.empty()) root["restored"] = Marks(w.Restored);
  if (w.Thrown && !w.Thrown->empty()) {
    Json thrown = Json::object();
    for (const auto& [id, t] : *w.Thrown) {
      Json j = EncodeOwn(t);
      j["folder"] = t.Folder;
      j["at"] = t.At;
      thrown[id] = std::move(j);
    }
    root["thrown"] = std::move(thrown);
  }
  return base::DumpJson(root) + "\n";
}

bool DecodeOwnWorlds(std::string_view text, OwnWorlds& out) {
  out = {};
  auto parsed = base::ParseJson(text);
  if (!parsed || !parsed->is_object()) return false;
  const Json& root = *parsed;
  bool whole = DecodeTable(root, "worlds", out.Worlds, DecodeOwn);
  whole &= DecodeTable(root, "restoring", out.Restoring, DecodeMark);
  whole &= DecodeTable(root, "restored", out.Restored, DecodeMark);
  if (const Json* t = base::Field(root, "thrown"); t && !t->is_null()) {
    out.Thrown.emplace();
    whole &= DecodeTable(root, "thrown", *out.Thrown, [](const Json& v, ThrownWorld& w) {
      bool ok = DecodeOwn(v, w);
      w.Folder = base::GetString(v, "folder");
      w.At = base::GetInt(v, "at");
      return ok;
    });
  }
  return whole;
}

std::string safeFolder(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) {
      out += '-';
    } else if (c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') {
      continue;
    } else {
      out += static_cast<char>(c);
    }
  }
  // Folder names have a length limit: cut without splitting a character.
  constexpr size_t kMaxBytes = 200;
  if (out.size() > kMaxBytes) {
    size_t n = kMaxBytes;
    while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) n--;
    out.resize(n);
  }
  out = std::string(base::TrimSpace(out));
  while (!out.empty() && out.back() == '.') out.pop_back();
  // A leading dot would hide the folder: the game and the worlds list pass
  // over hidden folders.
  const size_t shown = out.find_first_not_of('.');
  out = shown == std::string::npos ? "" : std::string(base::TrimSpace(out.substr(shown)));
  return out.empty() ? "World" : out;
}

// --- Own worlds ------------------------------------------------------------

std::string StoreSide::ownWorldsPath() const {
  return base::JoinPath(app_.Data, base::datafiles::kOwnWorlds);
}

OwnWorlds StoreSide::loadOwnWorlds() {
  OwnWorlds out;
  DecodeOwnWorlds(base::ReadStateFile(ownWorldsPath(), kRecordLimit), out);
  return out;
}

void StoreSide::changeOwnWorlds(const std::function<void(OwnWorlds&)>& change) {
  std::lock_guard lock(app_.ownMu);
  const std::string path = ownWorldsPath();
  OwnWorlds w;
  const std::string text = base::ReadStateFile(path, kRecordLimit);
  if (!DecodeOwnWorlds(text, w) && !text.empty()) {
    // What could not be read may still name worlds' store ids: keep it
    // aside rather than writing over it.
    const std::string bad = path + ".bad";
    if (base::Error err = base::Rename(path, bad); err.ok())
      app_.logf("own worlds: kept the unreadable %s as %s", base::BaseName(path).c_str(),
                base::BaseName(bad).c_str());
    else
      app_.logf("own worlds: %s", err.text().c_str());
  }
  change(w);
  saveOwnWorlds(w);
}

void StoreSide::saveOwnWorlds(const OwnWorlds& w) {
  if (base::Error err = base::WriteFileAtomic(ownWorldsPath(), EncodeOwnWorlds(w)); !err.ok())
    app_.logf("own worlds: %s", err.text().c_str());
}

// --- Borrowed worlds -------------------------------------------------------

std::map<std::string, std::string> StoreSide::loadBorrowed() {
  std::map<std::string, std::string> out;
  // What a torn or hand-edited file still holds; a folder that is not one
  // plain name under "saves", or a home that is no absolute path, would
  // send a move somewhere else and is passed over.
  const Json parsed = base::ParseJsonPrefix(
      base::ReadStateFile(base::JoinPath(app_.Data, base::datafiles::kBorrowed)));
  if (!parsed.is_object()) return out;
  for (const auto& [folder, home] : parsed.items()) {
    if (!home.is_string() || !PlainFolder(folder) || !base::IsAbsPath(home.get<std::string>()))
      continue;
    out[folder] = base::CleanPath(home.get<std::string>());
  }
  return out;
}

base::Error StoreSide::saveBorrowed(const std::map<std::string, std::string>& table) {
  Json j = Json::object();
  for (const auto& [folder, home] : table) j[folder] = home;
  const std::string path = base::JoinPath(app_.Data, base::datafiles::kBorrowed);
  return base::WriteFileAtomicVia(path, path + ".tmp", base::DumpJson(j) + "\n");
}

bool StoreSide::isOut(const std::string& folder, const std::string& home) {
  const std::string here = base::JoinPath(base::JoinPath(app_.GameDir, "saves"), folder);
  return base::Exists(base::JoinPath(here, "level.dat")) &&
         !base::Exists(base::JoinPath(home, "level.dat"));
}

// --- The store world list ----------------------------------------------------

std::string StoreSide::storeWorldsFile(const std::string& account) {
  return base::JoinPath(base::JoinPath(app_.Data, base::datafiles::kStoreWorlds),
                        safeFolder(account) + ".json");
}

std::optional<std::vector<worldsync::WorldInfo>> StoreSide::knownStoreWorlds() {
  std::string account;
  {
    std::lock_guard lock(app_.mu);
    if (app_.storeWorlds) return app_.storeWorlds;
    account = app_.set.Account;
  }
  auto parsed = base::ParseJson(base::ReadStateFile(storeWorldsFile(account), kRecordLimit));
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<worldsync::WorldInfo> list;
  for (const Json& item : *parsed) {
    worldsync::WorldInfo w;
    if (worldsync::FromJson(item, w).ok()) list.push_back(std::move(w));
  }
  list = Checked(std::move(list), app_, "cache");
  std::lock_guard lock(app_.mu);
  // A list that arrived meanwhile, or another account, wins over the file.
  if (!app_.storeWorlds && app_.set.Account == account) app_.storeWorlds = list;
  return list;
}

void StoreSide::refreshWorldList(const base::Context& ctx) {
  auto client = worldClient();
  if (!client) return;
  std::string account;
  int64_t asked;
  {
    std::lock_guard lock(app_.mu);
    account = app_.set.Account;
    asked = ++app_.listAsked;
  }
  base::Context call = ctx.WithTimeout(app_.Times.List);
  auto got = client->Worlds(call);
  call.Cancel();
  if (!got) {
    app_.logf("worlds on storage: %s", got.error().text().c_str());
    return;
  }
  std::vector<worldsync::WorldInfo> worlds = Checked(std::move(got->Worlds), app_, "list");
  std::vector<worldsync::WorldInfo> thrown = Checked(std::move(got->Thrown), app_, "thrown");
  {
    std::lock_guard written(app_.listMu);
    {
      std::lock_guard lock(app_.mu);
      // An answer for the account used before a switch is not this one's.
      if (app_.set.Account != account) return;
      // The loop's, the queue's and the window's refreshes overlap: the
      // later-begun one wins, so a list from before a change never comes
      // back after the list that shows it.
      if (asked < app_.listShown) return;
      app_.listShown = asked;
      app_.storeWorlds = worlds;
      app_.thrown = thrown;
      app_.storeHeard = true;
    }
    const std::string file = storeWorldsFile(account);
    Json list = Json::array();
    for (const auto& w : worlds) list.push_back(worldsync::ToJson(w));
    // Through a temporary file: tasks that refresh at once must not tear it.
    if (base::Error err = base::MakeDirs(base::DirName(file)); err.ok()) {
      IGNORE_ERROR(
          base::WriteFileAtomic(file, base::DumpJson(list, base::JsonStyle::kCompact), 0600));
    }
  }
  putThrownAway(thrown);
  redecorate();
}

void StoreSide::redecorate() {
  std::vector<World> local;
  {
    std::lock_guard lock(app_.mu);
    local = app_.localWorlds;
  }
  std::vector<World> rows = decorate(std::move(local));
  app_.update([&](Snapshot& s) { s.Worlds = std::move(rows); });
}

std::vector<World> StoreSide::decorate(std::vector<World> rows) {
  const OwnWorlds own = loadOwnWorlds();
  knownStoreWorlds();
  const MainWorld main = app_.mainWorld();
  std::string account;
  std::vector<worldsync::WorldInfo> store;
  bool heard;
  std::vector<Hosting> others;
  {
    std::lock_guard lock(app_.mu);
    account = app_.set.Account;
    if (app_.storeWorlds) store = *app_.storeWorlds;
    heard = app_.storeHeard;
    others = app_.snap.Others;
  }

  std::unordered_map<std::string, const worldsync::WorldInfo*> byID;
  for (const auto& w : store) byID.emplace(w.ID, &w);
  std::unordered_map<std::string, std::string> hosts;
  for (const Hosting& h : others)
    if (!h.Address.empty()) hosts.emplace(h.World, h.Person);
  auto hostOf = [&](const std::string& id) {
    auto it = hosts.find(id);
    return it == hosts.end() ? std::string() : it->second;
  };

  // Store worlds with a place here: borrowed ones away from home, and
  // every row with an entry.
  std::set<std::string> placed;
  for (const auto& [folder, home] : loadBorrowed()) {
    auto it = own.Worlds.find(folder);
    if (it != own.Worlds.end() && !it->second.ID.empty() && isOut(folder, home))
      placed.insert(it->second.ID);
  }

  std::vector<World> out;
  out.reserve(rows.size() + store.size());
  for (World& row : rows) {
    auto entry = own.Worlds.find(row.Folder);
    if (entry == own.Worlds.end()) {
      row.Mine = true;
      out.push_back(std::move(row));
      continue;
    }
    const OwnWorld& e = entry->second;
    row.ID = e.ID;
    placed.insert(e.ID);
    row.Mine = e.From.empty() && (e.Account.empty() || SameText(e.Account, account));
    if (auto it = byID.find(e.ID); it != byID.end()) {
      const worldsync::WorldInfo& info = *it->second;
      row.Info = info;
      row.Shared = info.Shared;
      row.Mine = info.Mine;
      if (!info.ParentName.empty() && !info.Name.empty()) row.Name = info.Name;
      if (!info.Mine) row.Owner = info.CreatedBy;
      if (FromMs(info.PlayedAt) > row.LastPlayed) row.LastPlayed = FromMs(info.PlayedAt);
    } else {
      if ((!e.From.empty() && heard) || (e.CopyOf && !row.Mine)) continue;
      row.Owner = e.From;
      if (e.CopyOf) {
        row.Info = worldsync::WorldInfo{};
        row.Info.ID = e.ID;
        row.Info.Name = row.Name;
        row.Info.CreatedAt = e.CopiedAt;
        row.Info.Parent = e.CopyOf->World;
        row.Info.ParentName = e.CopyName;
        row.Info.ParentVersion = e.CopyOf->Version;
        row.Info.ParentAt = e.CopyOf->At;
        row.Info.Creative = e.CopyOf->Creative;
        row.Info.Mine = true;
      }
    }
    row.Host = hostOf(e.ID);
    out.push_back(std::move(row));
  }

  for (const auto& info : store) {
    if ((!main.ID.empty() && info.ID == main.ID) || placed.contains(info.ID)) continue;
    if (info.Head == 0 || info.Backup || !(info.Shared || info.Mine)) continue;
    World row;
    row.ID = info.ID;
    row.Name = info.Name;
    row.Shared = info.Shared;
    row.Mine = info.Mine;
    row.Info = info;
    row.Host = hostOf(info.ID);
    row.LastPlayed = FromMs(info.PlayedAt);
    if (!info.Mine) row.Owner = info.CreatedBy;
    placed.insert(info.ID);  // a store list naming a world twice shows it once
    out.push_back(std::move(row));
  }

  std::stable_partition(out.begin(), out.end(), [](const World& w) { return !w.Host.empty(); });
  return out;
}

std::pair<std::string, std::string> StoreSide::worldName(const std::string& name,
                                                         const std::string& skip) {
  auto [clean, problem] = NameRules(name);
  if (!problem.empty()) return {clean, problem};
  std::lock_guard lock(app_.mu);
  for (const BackupWorld& row : app_.snap.Backups) {
    if (row.ID != skip && SameText(row.Name, clean))
      return {clean, "You already have a world called " + row.Name + "."};
  }
  return {clean, ""};
}

}  // namespace app
