#include "worldstore/records.h"

#include "worldstore/records_internal.h"

namespace worldsync {
namespace {

using base::Json;

// Optional keys are left out when they hold their zero value.
template <class T>
void putOpt(Json& j, const char* key, const T& v) {
  if (v != T{}) j[key] = v;
}

template <class T>
void putOptList(Json& j, const char* key, const std::vector<T>& list) {
  if (!list.empty()) j[key] = ListToJson(list);
}

Json idList(const std::vector<int64_t>& ids) {
  Json out = Json::array();
  for (int64_t id : ids) out.push_back(id);
  return out;
}

Json stringList(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

void friendFields(Json& j, const Friend& v) {
  j["id"] = v.ID;
  j["name"] = v.Name;
  putOpt(j, "uuid", v.UUID);
  putOpt(j, "minecraft", v.Minecraft);
  j["state"] = v.State;
  putOpt(j, "world", v.World);
  putOpt(j, "joinWorld", v.JoinWorld);
  putOpt(j, "server", v.Server);
  putOpt(j, "lastSeen", v.LastSeen);
}

}  // namespace

// ToJson for Member, VersionInfo and the rest also serves ListToJson.
Json ToJson(const Member& v) {
  Json j = Json::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  putOpt(j, "uuid", v.UUID);
  putOpt(j, "maker", v.Maker);
  putOpt(j, "state", v.State);
  putOpt(j, "lastSeen", v.LastSeen);
  return j;
}

Json ToJson(const VersionInfo& v) {
  Json j = Json::object();
  j["version"] = v.Version;
  j["parent"] = v.Parent;
  j["person"] = v.Person;
  putOpt(j, "pc", v.PC);
  j["kind"] = v.Kind;
  j["state"] = v.State;
  j["playSecs"] = v.PlaySecs;
  j["receivedAt"] = v.ReceivedAt;
  j["files"] = v.Files;
  j["size"] = v.Size;
  j["added"] = v.Added;
  putOptList(j, "players", v.Players);
  return j;
}

Json ToJson(const WorldInfo& v) {
  Json j = Json::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  j["head"] = v.Head;
  j["createdBy"] = v.CreatedBy;
  j["createdAt"] = v.CreatedAt;
  putOpt(j, "playedAt", v.PlayedAt);
  j["shared"] = v.Shared;
  putOpt(j, "mine", v.Mine);
  putOptList(j, "people", v.People);
  putOpt(j, "parent", v.Parent);
  putOpt(j, "parentName", v.ParentName);
  putOpt(j, "parentVersion", v.ParentVersion);
  putOpt(j, "parentAt", v.ParentAt);
  putOpt(j, "creative", v.Creative);
  if (!v.Pack.is_null()) j["pack"] = v.Pack;
  putOpt(j, "backup", v.Backup);
  putOpt(j, "thrownAt", v.ThrownAt);
  putOpt(j, "goneAt", v.GoneAt);
  putOptList(j, "versions", v.Versions);
  return j;
}

Json ToJson(const Friend& v) {
  Json j = Json::object();
  friendFields(j, v);
  return j;
}

Json ToJson(const Suggestion& v) {
  Json j = Json::object();
  friendFields(j, v);
  putOpt(j, "where", v.Where);
  if (!v.Knows.empty()) j["knows"] = stringList(v.Knows);
  putOpt(j, "asked", v.Asked);
  return j;
}

Json ToJson(const Friends& v) {
  Json j = Json::object();
  j["friends"] = ListToJson(v.Friends);
  j["asks"] = ListToJson(v.Asks);
  j["suggested"] = ListToJson(v.Suggested);
  return j;
}

Json ToJson(const Group& v) {
  Json j = Json::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  j["people"] = ListToJson(v.People);
  j["groups"] = idList(v.Groups);
  j["all"] = idList(v.All);
  j["plays"] = stringList(v.Plays);
  return j;
}

Json ToJson(const Invites& v) {
  Json j = Json::object();
  j["people"] = idList(v.People);
  j["groups"] = idList(v.Groups);
  j["out"] = idList(v.Out);
  return j;
}

Json ToJson(const Host& v) {
  Json j = Json::object();
  j["world"] = v.World;
  j["person"] = v.Person;
  putOpt(j, "pc", v.PC);
  putOpt(j, "address", v.Address);
  j["since"] = v.Since;
  j["beatAt"] = v.BeatAt;
  j["base"] = v.Base;
  j["expiresAt"] = v.ExpiresAt;
  return j;
}

Json ToJson(const ClaimResult& v) {
  Json j = Json::object();
  j["claimed"] = v.Claimed;
  putOpt(j, "claim", v.Claim);
  j["head"] = v.Head;
  if (v.Host) j["host"] = ToJson(*v.Host);
  return j;
}

Json ToJson(const PushResult& v) {
  Json j = {{"world", v.World},
            {"version", v.Version},
            {"isHead", v.IsHead},
            {"state", v.State},
            {"head", v.Head}};
  if (v.Duplicate) j["duplicate"] = true;
  if (!v.Decision.empty()) j["decision"] = v.Decision;
  if (v.Released) j["released"] = true;
  return j;
}

Json ToJson(const CopyOf& v) {
  Json j = Json::object();
  putOpt(j, "world", v.World);
  putOpt(j, "version", v.Version);
  putOpt(j, "at", v.At);
  putOpt(j, "creative", v.Creative);
  return j;
}

namespace {

// Reads the fields of one record: a missing or null field is empty, one of
// another type the first decoding failure, which `err` keeps.
class fieldReader {
 public:
  fieldReader(const Json& j, const char* what) : j_(j), what_(what) {
    if (!j.is_object()) err = base::Errorf("%s: not an object", what);
  }

  std::string str(std::string_view key) {
    const Json* v = get(key);
    if (!v) return {};
    if (!v->is_string()) return wrong(key, std::string());
    return v->get<std::string>();
  }

  int64_t num(std::string_view key) {
    const Json* v = get(key);
    if (!v) return 0;
    int64_t out = 0;
    if (!integral(*v, &out)) return wrong(key, int64_t{0});
    return out;
  }

  int small(std::string_view key) {
    int64_t n = num(key);
    if (n < INT32_MIN || n > INT32_MAX) return wrong(key, 0);
    return static_cast<int>(n);
  }

  bool flag(std::string_view key) {
    const Json* v = get(key);
    if (!v) return false;
    if (!v->is_boolean()) return wrong(key, false);
    return v->get<bool>();
  }

  std::vector<int64_t> ids(std::string_view key) {
    std::vector<int64_t> out;
    const Json* list = get(key);
    if (!list) return out;
    if (!list->is_array()) return wrong(key, out);
    for (const Json& item : *list) {
      int64_t n = 0;
      if (!integral(item, &n)) return wrong(key, std::vector<int64_t>{});
      out.push_back(n);
    }
    return out;
  }

  std::vector<std::string> strs(std::string_view key) {
    std::vector<std::string> out;
    const Json* list = get(key);
    if (!list) return out;
    if (!list->is_array()) return wrong(key, out);
    for (const Json& item : *list) {
      if (!item.is_string()) return wrong(key, std::vector<std::string>{});
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  template <class T>
  std::vector<T> list(std::string_view key) {
    std::vector<T> out;
    const Json* list = get(key);
    if (!list) return out;
    if (!list->is_array()) return wrong(key, out);
    out.reserve(list->size());
    for (const Json& item : *list) {
      T v;
      if (base::Error e = FromJson(item, v); !e.ok()) return failed(e, std::vector<T>{});
      out.push_back(std::move(v));
    }
    return out;
  }

  template <class T>
  std::optional<T> record(std::string_view key) {
    const Json* v = get(key);
    if (!v) return std::nullopt;
    T out;
    if (base::Error e = FromJson(*v, out); !e.ok()) return failed(e, std::optional<T>{});
    return out;
  }

  // A value passed on as it came; null when missing.
  Json raw(std::string_view key) {
    const Json* v = j_.is_object() ? base::Field(j_, key) : nullptr;
    return v ? *v : Json();
  }

  base::Error err;

 private:
  const Json* get(std::string_view key) {
    if (!err.ok()) return nullptr;
    const Json* v = base::Field(j_, key);
    return v && !v->is_null() ? v : nullptr;
  }

  // Any integral number that fits (7, 7.0, 7e2).
  static bool integral(const Json& v, int64_t* out) {
    if (v.is_number_unsigned()) {
      if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
      *out = static_cast<int64_t>(v.get<uint64_t>());
      return true;
    }
    if (v.is_number_integer()) {
      *out = v.get<int64_t>();
      return true;
    }
    if (v.is_number_float()) {
      double d = v.get<double>();
      if (!(d >= -9.2e18 && d <= 9.2e18) || d != static_cast<double>(static_cast<int64_t>(d)))
        return false;
      *out = static_cast<int64_t>(d);
      return true;
    }
    return false;
  }

  template <class T>
  T wrong(std::string_view key, T empty) {
    if (err.ok()) {
      err = base::Errorf("%s: %s has the wrong type", what_, base::Quote(key).c_str());
    }
    return empty;
  }

  template <class T>
  T failed(const base::Error& e, T empty) {
    if (err.ok()) err = e;
    return empty;
  }

  const Json& j_;
  const char* what_;
};

}  // namespace

base::Error FromJson(const Json& j, Member& v) {
  fieldReader r(j, "member");
  v = {};
  v.ID = r.num("id");
  v.Name = r.str("name");
  v.UUID = r.str("uuid");
  v.Maker = r.flag("maker");
  v.State = r.str("state");
  v.LastSeen = r.num("lastSeen");
  return r.err;
}

base::Error FromJson(const Json& j, VersionInfo& v) {
  fieldReader r(j, "version");
  v = {};
  v.Version = r.num("version");
  v.Parent = r.num("parent");
  v.Person = r.str("person");
  v.PC = r.str("pc");
  v.Kind = r.str("kind");
  v.State = r.str("state");
  v.PlaySecs = r.num("playSecs");
  v.ReceivedAt = r.num("receivedAt");
  v.Files = r.small("files");
  v.Size = r.num("size");
  v.Added = r.num("added");
  v.Players = r.list<Member>("players");
  return r.err;
}

base::Error FromJson(const Json& j, WorldInfo& v) {
  fieldReader r(j, "world");
  v = {};
  v.ID = r.str("id");
  v.Name = r.str("name");
  v.Head = r.num("head");
  v.CreatedBy = r.str("createdBy");
  v.CreatedAt = r.num("createdAt");
  v.PlayedAt = r.num("playedAt");
  v.Shared = r.flag("shared");
  v.Mine = r.flag("mine");
  v.People = r.list<Member>("people");
  v.Parent = r.str("parent");
  v.ParentName = r.str("parentName");
  v.ParentVersion = r.num("parentVersion");
  v.ParentAt = r.num("parentAt");
  v.Creative = r.flag("creative");
  v.Pack = r.raw("pack");
  v.Backup = r.flag("backup");
  v.ThrownAt = r.num("thrownAt");
  v.GoneAt = r.num("goneAt");
  v.Versions = r.list<VersionInfo>("versions");
  return r.err;
}

namespace {

void friendFieldsFrom(fieldReader& r, Friend& v) {
  v.ID = r.num("id");
  v.Name = r.str("name");
  v.UUID = r.str("uuid");
  v.Minecraft = r.str("minecraft");
  v.State = r.str("state");
  v.World = r.str("world");
  v.JoinWorld = r.str("joinWorld");
  v.Server = r.str("server");
  v.LastSeen = r.num("lastSeen");
}

}  // namespace

base::Error FromJson(const Json& j, Friend& v) {
  fieldReader r(j, "friend");
  v = {};
  friendFieldsFrom(r, v);
  return r.err;
}

base::Error FromJson(const Json& j, Suggestion& v) {
  fieldReader r(j, "suggestion");
  v = {};
  friendFieldsFrom(r, v);
  v.Where = r.str("where");
  v.Knows = r.strs("knows");
  v.Asked = r.flag("asked");
  return r.err;
}

base::Error FromJson(const Json& j, Friends& v) {
  fieldReader r(j, "friends");
  v = {};
  v.Friends = r.list<Friend>("friends");
  v.Asks = r.list<Friend>("asks");
  v.Suggested = r.list<Suggestion>("suggested");
  return r.err;
}

base::Error FromJson(const Json& j, Group& v) {
  fieldReader r(j, "group");
  v = {};
  v.ID = r.num("id");
  v.Name = r.str("name");
  v.People = r.list<Member>("people");
  v.Groups = r.ids("groups");
  v.All = r.ids("all");
  v.Plays = r.strs("plays");
  return r.err;
}

base::Error FromJson(const Json& j, Invites& v) {
  fieldReader r(j, "invites");
  v = {};
  v.People = r.ids("people");
  v.Groups = r.ids("groups");
  v.Out = r.ids("out");
  return r.err;
}

base::Error FromJson(const Json& j, Host& v) {
  fieldReader r(j, "host");
  v = {};
  v.World = r.str("world");
  v.Person = r.str("person");
  v.PC = r.str("pc");
  v.Address = r.str("address");
  v.Since = r.num("since");
  v.BeatAt = r.num("beatAt");
  v.Base = r.num("base");
  v.ExpiresAt = r.num("expiresAt");
  return r.err;
}

base::Error FromJson(const Json& j, ClaimResult& v) {
  fieldReader r(j, "claim");
  v = {};
  v.Claimed = r.flag("claimed");
  v.Claim = r.str("claim");
  v.Head = r.num("head");
  v.Host = r.record<Host>("host");
  return r.err;
}

base::Error FromJson(const Json& j, CopyOf& v) {
  fieldReader r(j, "copy");
  v = {};
  v.World = r.str("world");
  v.Version = r.num("version");
  v.At = r.num("at");
  v.Creative = r.flag("creative");
  return r.err;
}

base::Error FromJson(const Json& j, WorldList& v) {
  fieldReader r(j, "world list");
  v = {};
  v.Worlds = r.list<WorldInfo>("worlds");
  v.Thrown = r.list<WorldInfo>("thrown");
  return r.err;
}

base::Error FromJson(const Json& j, FriendAsked& v) {
  fieldReader r(j, "friend asked");
  v = {};
  v.Friend = r.record<worldsync::Friend>("friend").value_or(worldsync::Friend{});
  v.Friends = r.flag("friends");
  return r.err;
}

base::Error FromJson(const Json& j, PushResult& v) {
  fieldReader r(j, "commit answer");
  v = {};
  v.World = r.str("world");
  v.Version = r.num("version");
  v.IsHead = r.flag("isHead");
  v.State = r.str("state");
  v.Head = r.num("head");
  v.Duplicate = r.flag("duplicate");
  v.Decision = r.str("decision");
  v.Released = r.flag("released");
  return r.err;
}

base::Error StringsFromJson(const Json& j, std::string_view key, std::vector<std::string>& out) {
  fieldReader r(j, "answer");
  out = r.strs(key);
  return r.err;
}

base::Error HostFromBeat(const Json& j, Host& out) {
  fieldReader r(j, "beat answer");
  out = r.record<Host>("host").value_or(Host{});
  return r.err;
}

base::Error IDFromJson(const Json& j, int64_t& out) {
  fieldReader r(j, "answer");
  out = r.num("id");
  return r.err;
}

}  // namespace worldsync
