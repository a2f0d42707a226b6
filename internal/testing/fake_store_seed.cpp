#include "testing/fake_store_seed.h"

#include <strings.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "codec/hash.h"

namespace testkit {

namespace {

using base::Json;

struct SeedFile {
  std::string path, sha;
  int64_t size = 0, mtime = 0;
};

// The folder's file list as the save routes keep it, its files stored.
base::Result<Json> manifestOf(FakeStore& store, const std::string& folder) {
  if (!base::Exists(base::JoinPath(folder, "level.dat")))
    return base::Fail(base::Error::New(folder + ": no level.dat"));
  std::vector<SeedFile> files;
  std::vector<std::string> dirs;
  base::Error failed;
  RETURN_IF_ERROR(base::Walk(folder, [&](const std::string& rel, const base::FileInfo& info) {
    if (info.is_dir()) {
      dirs.push_back(rel);
    } else if (info.is_regular()) {
      auto bytes = base::ReadFile(base::JoinPath(folder, rel), 1 << 30);
      if (!bytes) {
        failed = bytes.error();
        return base::WalkStep::kStop;
      }
      files.push_back({rel, store.PutBlob(std::move(*bytes)), info.size, info.mtime_ms});
    }
    return base::WalkStep::kContinue;
  }));
  RETURN_IF_ERROR(failed);
  // Byte order of whole paths, as the manifest keeps them.
  std::sort(files.begin(), files.end(),
            [](const SeedFile& a, const SeedFile& b) { return a.path < b.path; });
  std::sort(dirs.begin(), dirs.end());
  Json list = Json::array();
  for (const SeedFile& f : files)
    list.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha}, {"mtime", f.mtime}});
  Json manifest = {{"files", list}};
  if (!dirs.empty()) manifest["dirs"] = dirs;
  return manifest;
}

// The account a name signs in as: its id and name; the default one for "".
base::Result<std::pair<int64_t, std::string>> ownerNamed(FakeStore& store,
                                                         const std::string& name) {
  if (name.empty()) return std::pair<int64_t, std::string>{FakeStore::kDefaultAccount, ""};
  auto found = store.WithShared([&](const FakeStore::State& s) {
    for (const auto& [token, a] : s.accounts)
      if (strcasecmp(a.name.c_str(), name.c_str()) == 0) return std::optional(a);
    return std::optional<FakeStore::Account>();
  });
  if (!found) return base::Fail(base::Error::New("no account is named " + name));
  return std::pair{found->id, found->name};
}

// The ids of a list of account names.
base::Result<Json> idsNamed(FakeStore& store, const Json* names, const std::string& what) {
  Json ids = Json::array();
  if (!names) return ids;
  if (!names->is_array()) return base::Fail(base::Error::New(what + " is not a list of names"));
  for (const Json& n : *names) {
    if (!n.is_string()) return base::Fail(base::Error::New(what + " is not a list of names"));
    ASSIGN_OR_RETURN(auto owner, ownerNamed(store, n.get<std::string>()));
    ids.push_back(owner.first);
  }
  return ids;
}

base::Error seedWorld(FakeStore& store, const Json& w, int64_t owner, const std::string& person,
                      const std::string& dir) {
  if (!w.is_object()) return base::Error::New("a world is not an object");
  const std::string id = base::GetString(w, "id");
  if (id.empty()) return base::Error::New("a world lacks \"id\"");
  const Json* versions = base::Field(w, "versions");
  if (versions && !versions->is_array())
    return base::Error::New(id + ": \"versions\" is not a list");
  std::vector<FakeStore::Version> made;
  for (const Json& v : versions ? *versions : Json::array()) {
    if (!v.is_string() || v.get<std::string>().empty())
      return base::Error::New(id + ": a version is not a folder");
    const std::string folder =
        base::JoinPath(base::IsAbsPath(v.get<std::string>()) ? "" : dir, v.get<std::string>());
    auto manifest = manifestOf(store, folder);
    if (!manifest) return base::Wrap(manifest.error(), id);
    int64_t size = 0;
    for (const Json& f : (*manifest)["files"]) size += f["size"].get<int64_t>();
    const int64_t n = static_cast<int64_t>(made.size()) + 1;
    Json info = {{"version", n},
                 {"parent", n - 1},
                 {"person", person},
                 {"kind", "save"},
                 {"state", "ok"},
                 {"playSecs", 0},
                 {"files", (*manifest)["files"].size()},
                 {"size", size},
                 {"added", 0}};
    made.push_back({std::move(info), std::move(*manifest)});
  }
  auto people = idsNamed(store, base::Field(w, "people"), id + ": \"people\"");
  if (!people) return people.error();
  Json record = {{"id", id}, {"name", base::GetString(w, "name")}, {"createdBy", person}};
  store.AddWorld(record, owner);
  store.With([&](FakeStore::State& s) {
    FakeStore::Folder& f = s.folders.at(id);
    f.invites["people"] = *people;
    const int64_t at = f.info.value("createdAt", int64_t{0});
    for (FakeStore::Version& v : made) v.info["receivedAt"] = at;
    f.info["head"] = static_cast<int64_t>(made.size());
    if (!made.empty()) f.info["playedAt"] = at;
    f.versions = std::move(made);
  });
  return {};
}

// A list of [name, name] pairs as account id pairs.
base::Result<std::vector<std::pair<int64_t, int64_t>>> pairsNamed(FakeStore& store,
                                                                  const Json* list,
                                                                  const std::string& what) {
  std::vector<std::pair<int64_t, int64_t>> out;
  if (!list) return out;
  if (!list->is_array()) return base::Fail(base::Error::New(what + " is not a list"));
  for (const Json& pair : *list) {
    if (!pair.is_array() || pair.size() != 2)
      return base::Fail(base::Error::New(what + ": each is a pair of names"));
    ASSIGN_OR_RETURN(Json ids, idsNamed(store, &pair, what));
    out.push_back({ids[0].get<int64_t>(), ids[1].get<int64_t>()});
  }
  return out;
}

base::Error seedPeople(FakeStore& store, const Json& seed) {
  ASSIGN_OR_RETURN(auto friends, pairsNamed(store, base::Field(seed, "friends"), "\"friends\""));
  ASSIGN_OR_RETURN(auto asks, pairsNamed(store, base::Field(seed, "asks"), "\"asks\""));
  store.With([&](FakeStore::State& s) {
    for (auto [a, b] : friends) s.friendships.insert({std::min(a, b), std::max(a, b)});
    for (auto ask : asks) s.asks.insert(ask);
  });

  const Json* groups = base::Field(seed, "groups");
  if (groups && !groups->is_array()) return base::Error::New("\"groups\" is not a list");
  std::map<std::pair<int64_t, std::string>, int64_t> made;  // (owner, name) -> group id
  for (const Json& g : groups ? *groups : Json::array()) {
    if (!g.is_object()) return base::Error::New("a group is not an object");
    const std::string name = base::GetString(g, "name");
    ASSIGN_OR_RETURN(auto owner, ownerNamed(store, base::GetString(g, "owner")));
    ASSIGN_OR_RETURN(Json people, idsNamed(store, base::Field(g, "people"), name + ": \"people\""));
    FakeStore::Group group{.id = 0, .owner = owner.first, .name = name, .people = {}, .groups = {}};
    for (const Json& p : people) group.people.push_back(p.get<int64_t>());
    const Json* inner = base::Field(g, "groups");
    for (const Json& n : inner && inner->is_array() ? *inner : Json::array()) {
      auto it = n.is_string() ? made.find({owner.first, n.get<std::string>()}) : made.end();
      if (it == made.end())
        return base::Error::New(name + ": no group " + n.dump() + " of its owner before it");
      group.groups.push_back(it->second);
    }
    store.With([&](FakeStore::State& s) {
      group.id = s.next_id++;
      s.groups[group.id] = group;
    });
    made[{owner.first, name}] = group.id;
  }

  const Json* presence = base::Field(seed, "presence");
  if (presence && !presence->is_array()) return base::Error::New("\"presence\" is not a list");
  for (const Json& p : presence ? *presence : Json::array()) {
    if (!p.is_object()) return base::Error::New("a presence is not an object");
    ASSIGN_OR_RETURN(auto who, ownerNamed(store, base::GetString(p, "name")));
    store.With([&](FakeStore::State& s) {
      for (auto& [token, a] : s.accounts) {
        if (a.id != who.first) continue;
        a.state = base::GetString(p, "state", "online");
        a.world = base::GetString(p, "world");
        a.server = base::GetString(p, "server");
        a.last_seen = base::UnixMillis(base::RealClock().Now());
      }
    });
  }
  return {};
}

}  // namespace

base::Error SeedStore(FakeStore& store, std::string_view text, const std::string& dir) {
  auto seed = base::ParseJson(text);
  if (!seed || !seed->is_object()) return base::Error::New("seed: not a JSON object");
  const Json* worlds = base::Field(*seed, "worlds");
  const Json* joins = base::Field(*seed, "joins");
  if ((worlds && !worlds->is_array()) || (joins && !joins->is_array()))
    return base::Error::New("seed: \"worlds\" and \"joins\" are lists");
  for (const Json& w : worlds ? *worlds : Json::array()) {
    auto owner = ownerNamed(store, w.is_object() ? base::GetString(w, "owner") : "");
    if (!owner) return base::Wrap(owner.error(), "seed");
    RETURN_IF_ERROR(base::Wrap(seedWorld(store, w, owner->first, owner->second, dir), "seed"));
  }
  for (const Json& j : joins ? *joins : Json::array()) {
    if (!j.is_object()) return base::Error::New("seed: a join is not an object");
    const std::string code = base::GetString(j, "code"), key = base::GetString(j, "key"),
                      name = base::GetString(j, "name");
    if (code.empty() || key.empty())
      return base::Error::New("seed: a join lacks \"code\" or \"key\"");
    store.AddJoinCode(code, key, name);
    const Json* list = base::Field(j, "worlds");
    if (!list) continue;
    if (!list->is_array()) return base::Error::New("seed: " + code + ": \"worlds\" is not a list");
    auto id = store.WithShared([&](const FakeStore::State& s) {
      auto it = s.accounts.find(key);
      return it == s.accounts.end() ? int64_t{0} : it->second.id;
    });
    if (id == 0) id = store.AddAccount(key, name);
    for (const Json& w : *list)
      RETURN_IF_ERROR(base::Wrap(seedWorld(store, w, id, name, dir), "seed: " + code));
  }
  return base::Wrap(seedPeople(store, *seed), "seed");
}

}  // namespace testkit
