#include "worldsync/records.h"

namespace worldsync {
namespace {

using base::GetBool;
using base::GetInt;
using base::GetString;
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

std::vector<int64_t> idsFrom(const Json& obj, std::string_view key) {
  std::vector<int64_t> out;
  const Json* list = base::Field(obj, key);
  if (!list || !list->is_array()) return out;
  for (const auto& item : *list) {
    if (item.is_number_integer()) out.push_back(item.get<int64_t>());
  }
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

Json ToJson(const CopyOf& v) {
  Json j = Json::object();
  putOpt(j, "world", v.World);
  putOpt(j, "version", v.Version);
  putOpt(j, "at", v.At);
  putOpt(j, "creative", v.Creative);
  return j;
}

void FromJson(const Json& j, Member& v) {
  v = {};
  if (!j.is_object()) return;
  v.ID = GetInt(j, "id");
  v.Name = GetString(j, "name");
  v.UUID = GetString(j, "uuid");
  v.Maker = GetBool(j, "maker");
  v.State = GetString(j, "state");
  v.LastSeen = GetInt(j, "lastSeen");
}

void FromJson(const Json& j, VersionInfo& v) {
  v = {};
  if (!j.is_object()) return;
  v.Version = GetInt(j, "version");
  v.Parent = GetInt(j, "parent");
  v.Person = GetString(j, "person");
  v.PC = GetString(j, "pc");
  v.Kind = GetString(j, "kind");
  v.State = GetString(j, "state");
  v.PlaySecs = GetInt(j, "playSecs");
  v.ReceivedAt = GetInt(j, "receivedAt");
  v.Files = static_cast<int>(GetInt(j, "files"));
  v.Size = GetInt(j, "size");
  v.Added = GetInt(j, "added");
  v.Players = ListFromJson<Member>(j, "players");
}

void FromJson(const Json& j, WorldInfo& v) {
  v = {};
  if (!j.is_object()) return;
  v.ID = GetString(j, "id");
  v.Name = GetString(j, "name");
  v.Head = GetInt(j, "head");
  v.CreatedBy = GetString(j, "createdBy");
  v.CreatedAt = GetInt(j, "createdAt");
  v.PlayedAt = GetInt(j, "playedAt");
  v.Shared = GetBool(j, "shared");
  v.Mine = GetBool(j, "mine");
  v.People = ListFromJson<Member>(j, "people");
  v.Parent = GetString(j, "parent");
  v.ParentName = GetString(j, "parentName");
  v.ParentVersion = GetInt(j, "parentVersion");
  v.ParentAt = GetInt(j, "parentAt");
  v.Creative = GetBool(j, "creative");
  if (const Json* pack = base::Field(j, "pack")) v.Pack = *pack;
  v.Backup = GetBool(j, "backup");
  v.ThrownAt = GetInt(j, "thrownAt");
  v.GoneAt = GetInt(j, "goneAt");
  v.Versions = ListFromJson<VersionInfo>(j, "versions");
}

void FromJson(const Json& j, Friend& v) {
  v = {};
  if (!j.is_object()) return;
  v.ID = GetInt(j, "id");
  v.Name = GetString(j, "name");
  v.UUID = GetString(j, "uuid");
  v.Minecraft = GetString(j, "minecraft");
  v.State = GetString(j, "state");
  v.World = GetString(j, "world");
  v.JoinWorld = GetString(j, "joinWorld");
  v.Server = GetString(j, "server");
  v.LastSeen = GetInt(j, "lastSeen");
}

void FromJson(const Json& j, Suggestion& v) {
  v = {};
  if (!j.is_object()) return;
  FromJson(j, static_cast<Friend&>(v));
  v.Where = GetString(j, "where");
  v.Knows = base::GetStrings(j, "knows");
  v.Asked = GetBool(j, "asked");
}

void FromJson(const Json& j, Friends& v) {
  v = {};
  if (!j.is_object()) return;
  v.Friends = ListFromJson<Friend>(j, "friends");
  v.Asks = ListFromJson<Friend>(j, "asks");
  v.Suggested = ListFromJson<Suggestion>(j, "suggested");
}

void FromJson(const Json& j, Group& v) {
  v = {};
  if (!j.is_object()) return;
  v.ID = GetInt(j, "id");
  v.Name = GetString(j, "name");
  v.People = ListFromJson<Member>(j, "people");
  v.Groups = idsFrom(j, "groups");
  v.All = idsFrom(j, "all");
  v.Plays = base::GetStrings(j, "plays");
}

void FromJson(const Json& j, Invites& v) {
  v = {};
  if (!j.is_object()) return;
  v.People = idsFrom(j, "people");
  v.Groups = idsFrom(j, "groups");
  v.Out = idsFrom(j, "out");
}

void FromJson(const Json& j, Host& v) {
  v = {};
  if (!j.is_object()) return;
  v.World = GetString(j, "world");
  v.Person = GetString(j, "person");
  v.PC = GetString(j, "pc");
  v.Address = GetString(j, "address");
  v.Since = GetInt(j, "since");
  v.BeatAt = GetInt(j, "beatAt");
  v.Base = GetInt(j, "base");
  v.ExpiresAt = GetInt(j, "expiresAt");
}

void FromJson(const Json& j, ClaimResult& v) {
  v = {};
  if (!j.is_object()) return;
  v.Claimed = GetBool(j, "claimed");
  v.Claim = GetString(j, "claim");
  v.Head = GetInt(j, "head");
  if (const Json* host = base::Field(j, "host"); host && host->is_object()) {
    v.Host = FromJson<Host>(*host);
  }
}

void FromJson(const Json& j, CopyOf& v) {
  v = {};
  if (!j.is_object()) return;
  v.World = GetString(j, "world");
  v.Version = GetInt(j, "version");
  v.At = GetInt(j, "at");
  v.Creative = GetBool(j, "creative");
}

}  // namespace worldsync
