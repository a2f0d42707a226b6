// The fake world store's built-in routes.
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>
#include <vector>

#include "codec/hash.h"
#include "codec/zstd.h"
#include "testing/fake_store.h"
#include "testing/fake_store_upload_internal.h"

namespace testkit {
namespace {

using base::Json;
using Call = FakeStore::Call;
using State = FakeStore::State;

constexpr int64_t kThrownKeepMs = 30LL * 24 * 3600 * 1000;

bool validWorldID(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

std::string randomToken() {
  static std::mt19937_64 rng{std::random_device{}()};
  static std::mutex mu;
  std::lock_guard lock(mu);
  return base::Sprintf("%016llx", static_cast<unsigned long long>(rng()));
}

// The list under key, or an empty one.
const Json& listAt(const Json& obj, const char* key) {
  static const Json empty = Json::array();
  auto it = obj.find(key);
  return it != obj.end() && it->is_array() ? *it : empty;
}

bool contains(const Json& list, int64_t id) {
  if (!list.is_array()) return false;
  return std::any_of(list.begin(), list.end(),
                     [&](const Json& v) { return v.is_number() && v.get<int64_t>() == id; });
}

const FakeStore::Account* accountByID(const State& s, int64_t id) {
  for (const auto& [token, a] : s.accounts) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

std::string nameOf(const State& s, int64_t id, const FakeStore::Account* me) {
  if (me && me->id == id) return me->name;
  const FakeStore::Account* a = accountByID(s, id);
  return a ? a->name : "";
}

// Everybody in a group, directly or through inner groups (cycles tolerated).
std::vector<int64_t> everyone(const State& s, int64_t group) {
  std::set<int64_t> people, seen;
  std::vector<int64_t> todo = {group};
  while (!todo.empty()) {
    int64_t g = todo.back();
    todo.pop_back();
    if (!seen.insert(g).second) continue;
    auto it = s.groups.find(g);
    if (it == s.groups.end()) continue;
    people.insert(it->second.people.begin(), it->second.people.end());
    todo.insert(todo.end(), it->second.groups.begin(), it->second.groups.end());
  }
  return {people.begin(), people.end()};
}

bool mayPlay(const State& s, const FakeStore::Folder& f, int64_t me) {
  if (f.owner == me) return true;
  if (contains(listAt(f.invites, "out"), me)) return false;
  if (contains(listAt(f.invites, "people"), me)) return true;
  for (const Json& g : listAt(f.invites, "groups")) {
    if (!g.is_number()) continue;
    auto all = everyone(s, g.get<int64_t>());
    if (std::find(all.begin(), all.end(), me) != all.end()) return true;
  }
  return false;
}

bool hosted(const FakeStore::Folder& f, int64_t now) {
  return !f.claim.empty() && f.host.value("expiresAt", int64_t{0}) > now;
}

Json worldRecord(const State& s, const FakeStore::Folder& f, const FakeStore::Account& me,
                 bool with_versions) {
  Json j = f.info;
  if (f.owner == me.id) j["mine"] = true;
  // The maker, the people invited, then everybody in an invited group,
  // less the people left out; each once.
  Json people = Json::array();
  people.push_back({{"id", f.owner}, {"name", nameOf(s, f.owner, &me)}, {"maker", true}});
  std::set<int64_t> listed = {f.owner};
  const std::vector<int64_t> out = [&] {
    std::vector<int64_t> ids;
    for (const Json& p : listAt(f.invites, "out"))
      if (p.is_number()) ids.push_back(p.get<int64_t>());
    return ids;
  }();
  auto add = [&](int64_t id) {
    if (std::find(out.begin(), out.end(), id) != out.end() || !listed.insert(id).second) return;
    people.push_back({{"id", id}, {"name", nameOf(s, id, &me)}});
  };
  for (const Json& p : listAt(f.invites, "people"))
    if (p.is_number()) add(p.get<int64_t>());
  for (const Json& g : listAt(f.invites, "groups"))
    if (g.is_number())
      for (int64_t id : everyone(s, g.get<int64_t>())) add(id);
  j["people"] = people;
  if (with_versions) {
    Json versions = Json::array();
    for (const auto& v : f.versions) versions.push_back(v.info);
    j["versions"] = versions;
  }
  return j;
}

Json friendRecord(const State& s, const FakeStore::Account& me, const FakeStore::Account& a) {
  Json j = {{"id", a.id}};
  auto named = s.friend_names.find({me.id, a.id});
  j["name"] = named != s.friend_names.end() ? named->second : a.name;
  if (!a.uuid.empty()) j["uuid"] = a.uuid;
  j["minecraft"] = a.name;
  j["state"] = a.state;
  if (!a.world.empty()) j["world"] = a.world;
  if (!a.server.empty()) j["server"] = a.server;
  if (a.last_seen) j["lastSeen"] = a.last_seen;
  return j;
}

// An id from the path ([0-9]+); one too large for 64 bits names nothing.
int64_t idOf(const std::string& text) {
  int64_t id = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  return ec == std::errc() && end == text.data() + text.size() ? id : -1;
}

std::pair<int64_t, int64_t> pairOf(int64_t a, int64_t b) {
  return {std::min(a, b), std::max(a, b)};
}

FakeStore::Folder* folderFor(Call& c, const std::string& id) {
  auto it = c.state.folders.find(id);
  if (it == c.state.folders.end() || !mayPlay(c.state, it->second, c.me->id)) {
    c.Fail(404, "not_found", "There's no such world.");
    return nullptr;
  }
  return &it->second;
}

FakeStore::Group* groupFor(Call& c, const std::string& id) {
  auto it = c.state.groups.find(idOf(id));
  if (it == c.state.groups.end() || it->second.owner != c.me->id) {
    c.Fail(404, "not_found", "There's no such group.");
    return nullptr;
  }
  return &it->second;
}

Json idsJson(const std::vector<int64_t>& ids) {
  Json out = Json::array();
  for (int64_t id : ids) out.push_back(id);
  return out;
}

}  // namespace

void FakeStore::addRoutes() {
  const std::string kWorld = "/v1/folders/([^/]+)";
  const std::string kID = "([0-9]+)";

  // --- Blobs ---
  // An upload comes decoded and hashed as its body arrived (serveUpload);
  // the store's lock is held only to look up and to store.
  addRoute(
      "PUT", "/v1/blobs/([0-9a-f]{64})",
      [this](Call& c) {
        const std::string& sha = c.params[0];
        BlobUpload& up = *c.upload;
        if (up.bad_size()) return c.Fail(400, "bad_size", "X-Gravelin-Size isn't a size.");
        if (up.kind() == BlobUpload::Kind::kUnknown)
          return c.Fail(400, "bad_kind", "Unknown body kind.");
        if (!up.error().empty()) return c.Fail(422, "bad_body", up.error());
        std::string bytes;
        if (up.kind() == BlobUpload::Kind::kPack) {
          std::optional<std::string> base;
          PackApplier apply;
          {
            std::shared_lock lock(mu_);
            auto it = state_.blobs.find(c.req.get_param_value("base"));
            if (it != state_.blobs.end()) base = it->second;
            apply = pack_applier_;
          }
          if (!base) return c.Fail(422, "no_base", "The base isn't stored.");
          if (!apply) return c.Fail(422, "no_packs", "Packs aren't taken here.");
          auto out = apply(*base, up.body, up.size());
          if (!out) return c.Fail(422, "bad_pack", out.error().text());
          if (codec::Sha256Hex(*out) != sha)
            return c.Fail(422, "mismatch", "The content doesn't match its hash.");
          bytes = std::move(*out);
        } else {
          // Content past its size was not kept, nor hashed.
          if (!up.past_size() && up.sha() != sha)
            return c.Fail(422, "mismatch", "The content doesn't match its hash.");
          bytes = std::move(up.content);
        }
        if (up.past_size() || (up.size() >= 0 && static_cast<int64_t>(bytes.size()) != up.size()))
          return c.Fail(422, "size", "The content doesn't have its size.");
        {
          std::unique_lock lock(mu_);
          state_.blobs[sha] = std::move(bytes);
          if (up.kind() == BlobUpload::Kind::kZstd && up.kept() && state_.keep_zstd)
            state_.zstd_blobs[sha] = std::move(up.body);
        }
        c.Reply(200, Json::object());
      },
      true, Access::kOwn, true);

  Route(
      "GET", "/v1/blobs/([0-9a-f]{64})",
      [this](Call& c) {
        const bool zstd_ok =
            c.req.get_header_value("X-Gravelin-Accept").find("zstd") != std::string::npos;
        const std::string have_sha = c.req.get_param_value("have");
        std::optional<std::string> want, have, kept_zstd;
        PackMaker make_pack;
        bool serve_zstd = false, omit_body_header = false;
        {
          std::shared_lock lock(mu_);
          auto it = state_.blobs.find(c.params[0]);
          if (it != state_.blobs.end()) {
            if (auto h = state_.blobs.find(have_sha);
                !have_sha.empty() && pack_maker_ && h != state_.blobs.end()) {
              have = h->second;
              make_pack = pack_maker_;
            }
            auto z = state_.zstd_blobs.find(c.params[0]);
            if (zstd_ok && state_.keep_zstd && z != state_.zstd_blobs.end() && !have) {
              kept_zstd = z->second;
            } else {
              want = it->second;
            }
            serve_zstd = state_.serve_zstd;
            omit_body_header = state_.omit_body_header;
          }
        }
        auto send = [&](const char* kind, std::string body) {
          if (kind) c.res.set_header("X-Gravelin-Body", kind);
          c.res.body = std::move(body);
          c.res.set_header("Content-Type", "application/octet-stream");
        };
        if (kept_zstd) return send("zstd", std::move(*kept_zstd));
        if (!want) return c.Fail(404, "not_found", "No such file.");
        if (have) {
          if (auto pack = make_pack(*have, *want)) return send("pack", std::move(*pack));
        }
        if (serve_zstd && zstd_ok) {
          if (auto z = codec::ZstdCompress(*want, 1)) return send("zstd", std::move(*z));
        }
        send(omit_body_header ? nullptr : "full", std::move(*want));
      },
      true, Access::kOwn);

  // --- The file store at home ---
  Route("GET", "/v1/files/home", [](Call& c) { c.Reply(200, c.state.home); });
  Route(
      "GET", "/healthz",
      [](Call& c) {
        if (c.state.health_id.empty()) return c.Fail(404, "not_found");
        c.Reply(200, {{"id", c.state.health_id}});
      },
      false);

  // --- Worlds ---
  Route("GET", "/v1/folders", [](Call& c) {
    Json worlds = Json::array(), thrown = Json::array();
    for (const auto& [id, f] : c.state.folders) {
      if (!mayPlay(c.state, f, c.me->id)) continue;
      bool gone = f.info.value("thrownAt", int64_t{0}) != 0;
      if (gone && f.owner != c.me->id) continue;
      (gone ? thrown : worlds).push_back(worldRecord(c.state, f, *c.me, false));
    }
    c.Reply(200, {{"worlds", worlds}, {"thrown", thrown}});
  });

  Route("GET", kWorld, [](Call& c) {
    if (auto* f = folderFor(c, c.params[0])) c.Reply(200, worldRecord(c.state, *f, *c.me, true));
  });

  Route("GET", kWorld + "/people", [](Call& c) {
    if (auto* f = folderFor(c, c.params[0])) c.Reply(200, f->invites);
  });

  Route("PUT", kWorld + "/people", [](Call& c) {
    auto* f = folderFor(c, c.params[0]);
    Json body;
    if (!f || !c.Body(body)) return;
    if (f->owner != c.me->id)
      return c.Fail(403, "not_yours", "Only the world's maker can do that.");
    for (const char* key : {"people", "groups", "out"}) {
      f->invites[key] = body.contains(key) && body[key].is_array() ? body[key] : Json::array();
    }
    // Shared while anyone or any group is invited.
    f->info["shared"] = !f->invites["people"].empty() || !f->invites["groups"].empty();
    c.Reply(200, f->invites);
  });

  Route("PUT", kWorld + "/name", [](Call& c) {
    auto* f = folderFor(c, c.params[0]);
    Json body;
    if (!f || !c.Body(body)) return;
    std::string name = base::GetString(body, "name");
    if (name.empty()) return c.Fail(400, "no_name", "Type a name.");
    f->info["name"] = name;
    c.Reply(200, Json::object());
  });

  Route("POST", kWorld + "/copy", [](Call& c) {
    auto* src = folderFor(c, c.params[0]);
    Json body;
    if (!src || !c.Body(body)) return;
    std::string id = base::GetString(body, "id");
    if (!validWorldID(id)) return c.Fail(400, "bad_id", "That world id can't be used.");
    if (c.state.folders.count(id)) return c.Fail(409, "exists", "That world is there already.");
    int64_t version = base::GetInt(body, "version");
    if (version == 0) version = src->info.value("head", int64_t{0});
    FakeStore::Folder copy;
    copy.owner = c.me->id;
    copy.info = {{"id", id},
                 {"name", base::GetString(body, "name")},
                 {"head", 0},
                 {"createdBy", c.me->name},
                 {"createdAt", c.now},
                 {"shared", false},
                 {"parent", src->info.value("id", "")},
                 {"parentName", src->info.value("name", "")}};
    if (version > 0) {
      auto v = std::find_if(src->versions.begin(), src->versions.end(),
                            [&](const FakeStore::Version& v) {
                              return v.info.value("version", int64_t{0}) == version;
                            });
      if (v == src->versions.end()) return c.Fail(404, "no_version", "There's no such version.");
      FakeStore::Version first = *v;
      first.info["version"] = 1;
      first.info["parent"] = 0;
      first.info["kind"] = "copy";
      first.info["receivedAt"] = c.now;
      copy.versions.push_back(first);
      copy.info["head"] = 1;
      copy.info["parentVersion"] = version;
      copy.info["parentAt"] = v->info.value("receivedAt", int64_t{0});
    }
    if (base::GetBool(body, "creative")) copy.info["creative"] = true;
    Json answer = worldRecord(c.state, copy, *c.me, false);
    c.state.folders[id] = std::move(copy);
    c.Reply(200, answer);
  });

  Route("POST", kWorld + "/(throw|bringback)", [](Call& c) {
    auto* f = folderFor(c, c.params[0]);
    if (!f) return;
    if (f->owner != c.me->id)
      return c.Fail(403, "not_yours", "Only the world's maker can do that.");
    if (c.params[1] == "throw") {
      if (hosted(*f, c.now)) {
        return c.Fail(409, "hosted", "Someone is playing this world right now. Try again later.");
      }
      f->info["thrownAt"] = c.now;
      f->info["goneAt"] = c.now + kThrownKeepMs;
    } else {
      f->info.erase("thrownAt");
      f->info.erase("goneAt");
    }
    c.Reply(200, Json::object());
  });

  // --- Hosting ---
  Route("POST", kWorld + "/host", [](Call& c) {
    auto* f = folderFor(c, c.params[0]);
    Json body;
    if (!f || !c.Body(body)) return;
    std::string pc = base::GetString(body, "pc");
    int64_t head = f->info.value("head", int64_t{0});
    if (hosted(*f, c.now) && !(f->host.value("pc", "") == pc && !pc.empty())) {
      return c.Reply(200, {{"claimed", false}, {"head", head}, {"host", f->host}});
    }
    f->claim = "claim-" + randomToken();
    f->host = {{"world", c.params[0]},
               {"person", c.me->name},
               {"pc", pc},
               {"since", c.now},
               {"beatAt", c.now},
               {"base", head},
               {"expiresAt", c.now + kClaimLifeMs}};
    c.Reply(200, {{"claimed", true}, {"claim", f->claim}, {"head", head}});
  });

  Route("POST", kWorld + "/host/beat", [](Call& c) {
    auto* f = folderFor(c, c.params[0]);
    Json body;
    if (!f || !c.Body(body)) return;
    if (f->claim.empty() || base::GetString(body, "claim") != f->claim || !hosted(*f, c.now)) {
      Json lost = {{"error", "lost"}, {"message", "Someone else is hosting this world now."}};
      if (hosted(*f, c.now)) lost["host"] = f->host;
      return c.Reply(409, lost);
    }
    f->host["beatAt"] = c.now;
    f->host["expiresAt"] = c.now + kClaimLifeMs;
    if (std::string address = base::GetString(body, "address"); !address.empty())
      f->host["address"] = address;
    c.Reply(200, {{"host", f->host}});
  });

  Route("DELETE", kWorld + "/host", [](Call& c) {
    auto* f = folderFor(c, c.params[0]);
    if (!f) return;
    if (f->claim.empty() || c.req.get_param_value("claim") != f->claim) {
      return c.Fail(409, "not_host", "This computer isn't hosting the world.");
    }
    f->claim.clear();
    f->host = Json();
    c.Reply(200, Json::object());
  });

  // Live claims of the worlds the caller may play, in world id order.
  Route(
      "GET", "/v1/hosts",
      [](Call& c) {
        Json hosts = Json::array();
        for (const auto& [id, f] : c.state.folders) {
          if (!hosted(f, c.now) || !mayPlay(c.state, f, c.me->id)) continue;
          hosts.push_back({{"world", id},
                           {"person", f.host.value("person", "")},
                           {"address", f.host.value("address", "")}});
        }
        c.Reply(200, {{"hosts", hosts}});
      },
      true, Access::kRead);

  // --- People ---
  Route("POST", "/v1/near", [](Call& c) {
    Json body;
    if (!c.Body(body)) return;
    if (!body.contains("secs") || !body["secs"].is_object())
      return c.Fail(400, "bad_request", "\"secs\" must be an object.");
    body["from"] = c.me->id;
    c.state.near.push_back(body);
    c.Reply(200, Json::object());
  });

  Route("POST", "/v1/presence", [](Call& c) {
    Json body;
    if (!c.Body(body)) return;
    c.me->state = base::GetString(body, "state");
    c.me->world = base::GetString(body, "world");
    c.me->server = base::GetString(body, "server");
    c.me->last_seen = c.now;
    c.Reply(200, Json::object());
  });

  Route("GET", "/v1/friends", [](Call& c) {
    Json friends = Json::array(), asks = Json::array();
    for (const auto& [token, a] : c.state.accounts) {
      if (a.id == c.me->id) continue;
      if (c.state.friendships.count(pairOf(a.id, c.me->id)))
        friends.push_back(friendRecord(c.state, *c.me, a));
      if (c.state.asks.count({a.id, c.me->id})) asks.push_back(friendRecord(c.state, *c.me, a));
    }
    auto sug = c.state.suggestions.find(c.me->id);
    c.Reply(200, {{"friends", friends},
                  {"asks", asks},
                  {"suggested", sug != c.state.suggestions.end() ? sug->second : Json::array()}});
  });

  Route("POST", "/v1/friends", [](Call& c) {
    Json body;
    if (!c.Body(body)) return;
    std::string name = base::GetString(body, "name");
    const FakeStore::Account* other = nullptr;
    for (const auto& [token, a] : c.state.accounts) {
      if (strcasecmp(a.name.c_str(), name.c_str()) == 0) other = &a;
    }
    if (!other) return c.Fail(404, "no_such_player", "Nobody plays Minecraft as " + name + ".");
    if (other->id == c.me->id) return c.Fail(400, "self", "That's you.");
    auto pair = pairOf(other->id, c.me->id);
    bool now_friends = c.state.friendships.count(pair) > 0;
    if (!now_friends && c.state.asks.erase({other->id, c.me->id})) {
      c.state.friendships.insert(pair);
      now_friends = true;
    }
    if (!now_friends) c.state.asks.insert({c.me->id, other->id});
    c.Reply(200, {{"friend", friendRecord(c.state, *c.me, *other)}, {"friends", now_friends}});
  });

  Route("PUT", "/v1/friends/" + kID + "/name", [](Call& c) {
    int64_t id = idOf(c.params[0]);
    Json body;
    if (!c.Body(body)) return;
    if (!c.state.friendships.count(pairOf(id, c.me->id)))
      return c.Fail(404, "not_found", "No such friend.");
    // An empty name gives the friend their own again.
    if (std::string name = base::GetString(body, "name"); name.empty()) {
      c.state.friend_names.erase({c.me->id, id});
    } else {
      c.state.friend_names[{c.me->id, id}] = name;
    }
    c.Reply(200, Json::object());
  });

  Route("DELETE", "/v1/friends/" + kID, [](Call& c) {
    int64_t id = idOf(c.params[0]);
    bool had = c.state.friendships.erase(pairOf(id, c.me->id)) > 0;
    had |= c.state.asks.erase({c.me->id, id}) > 0;
    had |= c.state.asks.erase({id, c.me->id}) > 0;
    if (!had) return c.Fail(404, "not_found", "No such friend.");
    c.Reply(200, Json::object());
  });

  Route("POST", "/v1/friends/" + kID + "/(yes|no)", [](Call& c) {
    int64_t id = idOf(c.params[0]);
    if (!c.state.asks.erase({id, c.me->id})) return c.Fail(404, "not_found", "Nobody asked.");
    if (c.params[1] == "yes") c.state.friendships.insert(pairOf(id, c.me->id));
    c.Reply(200, Json::object());
  });

  // --- Groups ---
  Route("GET", "/v1/groups", [](Call& c) {
    Json groups = Json::array();
    for (const auto& [id, g] : c.state.groups) {
      if (g.owner != c.me->id) continue;
      Json people = Json::array();
      for (int64_t p : g.people) people.push_back({{"id", p}, {"name", nameOf(c.state, p, c.me)}});
      Json plays = Json::array();
      for (const auto& [wid, f] : c.state.folders) {
        if (contains(listAt(f.invites, "groups"), id)) plays.push_back(wid);
      }
      groups.push_back({{"id", id},
                        {"name", g.name},
                        {"people", people},
                        {"groups", idsJson(g.groups)},
                        {"all", idsJson(everyone(c.state, id))},
                        {"plays", plays}});
    }
    c.Reply(200, {{"groups", groups}});
  });

  Route("POST", "/v1/groups", [](Call& c) {
    Json body;
    if (!c.Body(body)) return;
    FakeStore::Group g;
    g.id = c.state.next_id++;
    g.owner = c.me->id;
    g.name = base::GetString(body, "name");
    c.state.groups[g.id] = g;
    c.Reply(200, {{"id", g.id}});
  });

  Route("PUT", "/v1/groups/" + kID + "/name", [](Call& c) {
    auto* g = groupFor(c, c.params[0]);
    Json body;
    if (!g || !c.Body(body)) return;
    g->name = base::GetString(body, "name");
    c.Reply(200, Json::object());
  });

  Route("DELETE", "/v1/groups/" + kID, [](Call& c) {
    auto* g = groupFor(c, c.params[0]);
    if (!g) return;
    int64_t id = g->id;
    c.state.groups.erase(id);
    for (auto& [gid, other] : c.state.groups) std::erase(other.groups, id);
    c.Reply(200, Json::object());
  });

  Route("POST", "/v1/groups/move", [](Call& c) {
    Json body;
    if (!c.Body(body)) return;
    int64_t person = base::GetInt(body, "person"), group = base::GetInt(body, "group"),
            to = base::GetInt(body, "to");
    if ((person == 0) == (group == 0)) return c.Fail(400, "bad_move", "Move a person or a group.");
    if (to != 0 && !groupFor(c, std::to_string(to))) return;
    if (group != 0 && !groupFor(c, std::to_string(group))) return;
    if (group != 0 && to != 0) {
      // A group never goes inside itself.
      std::set<int64_t> inner = {group};
      std::vector<int64_t> todo = {group};
      while (!todo.empty()) {
        int64_t g = todo.back();
        todo.pop_back();
        for (int64_t sub : c.state.groups[g].groups) {
          if (inner.insert(sub).second) todo.push_back(sub);
        }
      }
      if (inner.count(to)) return c.Fail(409, "cycle", "A group can't go inside itself.");
    }
    for (auto& [gid, g] : c.state.groups) {
      if (g.owner != c.me->id) continue;
      if (person != 0) std::erase(g.people, person);
      if (group != 0) std::erase(g.groups, group);
    }
    if (to != 0) {
      auto& target = c.state.groups[to];
      if (person != 0) target.people.push_back(person);
      if (group != 0) target.groups.push_back(group);
    }
    c.Reply(200, Json::object());
  });

  // --- The relay mod's broker (no token): the store runs its own ---
  Route(
      "GET", "/v1/relay", [](Call& c) { c.Reply(200, Json::object()); }, false, Access::kRead);

  // --- Join and link ---
  Route(
      "POST", "/v1/join",
      [](Call& c) {
        Json body;
        if (!c.Body(body)) return;
        auto it = c.state.join_codes.find(base::GetString(body, "code"));
        if (it == c.state.join_codes.end())
          return c.Fail(404, "no_invite", "There's no such invite.");
        // Once the store checks tokens, the key handed out signs in.
        std::string key = base::GetString(it->second, "key");
        if (!c.state.accounts.empty() && !key.empty() && !c.state.accounts.count(key)) {
          FakeStore::Account a;
          a.id = c.state.next_id++;
          a.name = base::GetString(it->second, "name");
          c.state.accounts[key] = a;
        }
        c.Reply(200, it->second);
      },
      false);

  Route(
      "POST", "/v1/signin/minecraft",
      [this](Call& c) {
        Json body;
        if (!c.Body(body)) return;
        auto it = c.state.game_tokens.find(base::GetString(body, "accessToken"));
        if (it == c.state.game_tokens.end())
          return c.Fail(401, "minecraft_signin", "Sign in to Minecraft again.");
        auto account = c.state.accounts.find(it->second);
        const std::string name =
            account == c.state.accounts.end() ? default_account_.name : account->second.name;
        c.Reply(200, {{"key", it->second}, {"name", name}});
      },
      false);

  Route("POST", "/v1/link", [](Call& c) {
    Json body;
    if (!c.Body(body)) return;
    std::string key = base::GetString(body, "key");
    if (key.empty()) return c.Fail(400, "no_key", "No key to link.");
    std::string auth = c.req.get_header_value("Authorization");
    c.state.links.emplace_back(auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "", key);
    c.Reply(200, Json::object());
  });
}

}  // namespace testkit
