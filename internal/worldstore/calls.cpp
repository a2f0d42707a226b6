// The world store's calls about worlds, copies, hosting, friends and groups.
#include <map>
#include <string>

#include "worldstore/client.h"
#include "worldstore/ids_internal.h"
#include "worldstore/records_internal.h"
#include "worldstore/transport_internal.h"

namespace worldsync {
namespace {

using base::Json;

// A world's path; the id is checked first, so that no id (".." say) can
// make the request name another path.
base::Result<std::string> folderPath(std::string_view id, std::string_view rest = {}) {
  RETURN_IF_ERROR(checkWorldID(id));
  return "/v1/folders/" + std::string(id) + std::string(rest);
}

std::string friendPath(int64_t id, std::string_view rest = {}) {
  return "/v1/friends/" + std::to_string(id) + std::string(rest);
}

std::string groupPath(int64_t id, std::string_view rest = {}) {
  return "/v1/groups/" + std::to_string(id) + std::string(rest);
}

Json nameBody(std::string_view name) { return Json{{"name", name}}; }

}  // namespace

base::Result<WorldInfo> Client::World(const base::Context& ctx, std::string_view id) const {
  ASSIGN_OR_RETURN(std::string path, folderPath(id));
  Json answer;
  RETURN_IF_ERROR(doJSON(ctx, *this, "GET", path, {}, {}, nullptr, &answer));
  return FromJson<WorldInfo>(answer);
}

base::Result<WorldList> Client::Worlds(const base::Context& ctx) const {
  Json answer;
  RETURN_IF_ERROR(doJSON(ctx, *this, "GET", "/v1/folders", {}, {}, nullptr, &answer));
  return FromJson<WorldList>(answer);
}

base::Result<Invites> Client::WorldInvites(const base::Context& ctx, std::string_view id) const {
  ASSIGN_OR_RETURN(std::string path, folderPath(id, "/people"));
  Json answer;
  RETURN_IF_ERROR(doJSON(ctx, *this, "GET", path, {}, {}, nullptr, &answer));
  return FromJson<Invites>(answer);
}

base::Error Client::SetWorldInvites(const base::Context& ctx, std::string_view id,
                                    const Invites& invites) const {
  ASSIGN_OR_RETURN(std::string path, folderPath(id, "/people"));
  Json body = ToJson(invites);
  return doJSON(ctx, *this, "PUT", path, {}, {}, &body, nullptr);
}

base::Result<WorldInfo> Client::Copy(const base::Context& ctx, std::string_view source,
                                     int64_t version, std::string_view new_id,
                                     std::string_view name, bool creative) const {
  ASSIGN_OR_RETURN(std::string path, folderPath(source, "/copy"));
  RETURN_IF_ERROR(checkWorldID(new_id));
  Json body = {{"id", new_id}, {"name", name}, {"version", version}, {"creative", creative}};
  WorldInfo copy;
  RETURN_IF_ERROR(retry(ctx, [&]() -> base::Error {
    Json answer;
    RETURN_IF_ERROR(doJSON(ctx, *this, "POST", path, {}, {}, &body, &answer));
    return FromJson(answer, copy);
  }));
  return copy;
}

base::Error Client::Throw(const base::Context& ctx, std::string_view id, bool throw_away) const {
  ASSIGN_OR_RETURN(std::string path, folderPath(id, throw_away ? "/throw" : "/bringback"));
  Json body = Json::object();
  return doJSON(ctx, *this, "POST", path, {}, {}, &body, nullptr);
}

base::Error Client::RenameCopy(const base::Context& ctx, std::string_view id,
                               std::string_view name) const {
  ASSIGN_OR_RETURN(std::string path, folderPath(id, "/name"));
  Json body = nameBody(name);
  return doJSON(ctx, *this, "PUT", path, {}, {}, &body, nullptr);
}

base::Result<ClaimResult> Client::Claim(const base::Context& ctx, std::string_view id) const {
  ASSIGN_OR_RETURN(std::string path, folderPath(id, "/host"));
  Json body = {{"pc", PC}};
  ClaimResult claim;
  RETURN_IF_ERROR(retry(ctx, [&]() -> base::Error {
    Json answer;
    RETURN_IF_ERROR(doJSON(ctx, *this, "POST", path, {}, {}, &body, &answer));
    return FromJson(answer, claim);
  }));
  return claim;
}

base::Result<Host> Client::Beat(const base::Context& ctx, std::string_view id,
                                std::string_view claim, std::string_view address) const {
  ASSIGN_OR_RETURN(std::string path, folderPath(id, "/host/beat"));
  Json body = {{"claim", claim}};
  if (!address.empty()) body["address"] = address;
  Json answer;
  RETURN_IF_ERROR(doJSON(ctx, *this, "POST", path, {}, {}, &body, &answer));
  worldsync::Host host;
  RETURN_IF_ERROR(HostFromBeat(answer, host));
  return host;
}

base::Error Client::Release(const base::Context& ctx, std::string_view id,
                            std::string_view claim) const {
  ASSIGN_OR_RETURN(std::string path, folderPath(id, "/host"));
  Query query = {{"claim", std::string(claim)}};
  return retry(ctx,
               [&] { return doJSON(ctx, *this, "DELETE", path, query, {}, nullptr, nullptr); });
}

base::Error Client::Presence(const base::Context& ctx, std::string_view state,
                             std::string_view world, std::string_view server) const {
  Json body = {{"state", state}, {"world", world}, {"server", server}};
  return doJSON(ctx, *this, "POST", "/v1/presence", {}, {}, &body, nullptr);
}

base::Error Client::Near(const base::Context& ctx, std::string_view where,
                         const std::map<std::string, int64_t>& secs) const {
  Json table = Json::object();
  for (const auto& [player, n] : secs) table[player] = n;
  Json body = {{"where", where}, {"secs", std::move(table)}};
  return doJSON(ctx, *this, "POST", "/v1/near", {}, {}, &body, nullptr);
}

base::Result<Friends> Client::Friends(const base::Context& ctx) const {
  Json answer;
  RETURN_IF_ERROR(doJSON(ctx, *this, "GET", "/v1/friends", {}, {}, nullptr, &answer));
  return FromJson<worldsync::Friends>(answer);
}

base::Result<FriendAsked> Client::AskFriend(const base::Context& ctx, std::string_view name) const {
  Json body = nameBody(name);
  Json answer;
  RETURN_IF_ERROR(doJSON(ctx, *this, "POST", "/v1/friends", {}, {}, &body, &answer));
  return FromJson<FriendAsked>(answer);
}

base::Error Client::NameFriend(const base::Context& ctx, int64_t id, std::string_view name) const {
  Json body = nameBody(name);
  return doJSON(ctx, *this, "PUT", friendPath(id, "/name"), {}, {}, &body, nullptr);
}

base::Error Client::Unfriend(const base::Context& ctx, int64_t id) const {
  return doJSON(ctx, *this, "DELETE", friendPath(id), {}, {}, nullptr, nullptr);
}

base::Error Client::AnswerAsk(const base::Context& ctx, int64_t id, bool yes) const {
  Json body = Json::object();
  return doJSON(ctx, *this, "POST", friendPath(id, yes ? "/yes" : "/no"), {}, {}, &body, nullptr);
}

base::Result<std::vector<Group>> Client::Groups(const base::Context& ctx) const {
  Json answer;
  RETURN_IF_ERROR(doJSON(ctx, *this, "GET", "/v1/groups", {}, {}, nullptr, &answer));
  if (!answer.is_object()) return base::Fail(base::Error::New("groups: not an object"));
  std::vector<Group> out;
  const Json* list = base::Field(answer, "groups");
  if (!list || list->is_null()) return out;
  if (!list->is_array()) return base::Fail(base::Error::New("groups: not a list"));
  for (const Json& item : *list) {
    ASSIGN_OR_RETURN(Group g, FromJson<Group>(item));
    out.push_back(std::move(g));
  }
  return out;
}

base::Result<int64_t> Client::MakeGroup(const base::Context& ctx, std::string_view name) const {
  Json body = nameBody(name);
  Json answer;
  RETURN_IF_ERROR(doJSON(ctx, *this, "POST", "/v1/groups", {}, {}, &body, &answer));
  int64_t id = 0;
  RETURN_IF_ERROR(IDFromJson(answer, id));
  return id;
}

base::Error Client::RenameGroup(const base::Context& ctx, int64_t id, std::string_view name) const {
  Json body = nameBody(name);
  return doJSON(ctx, *this, "PUT", groupPath(id, "/name"), {}, {}, &body, nullptr);
}

base::Error Client::DropGroup(const base::Context& ctx, int64_t id) const {
  return doJSON(ctx, *this, "DELETE", groupPath(id), {}, {}, nullptr, nullptr);
}

base::Error Client::Move(const base::Context& ctx, int64_t person, int64_t group,
                         int64_t to) const {
  Json body = {{"person", person}, {"group", group}, {"to", to}};
  return doJSON(ctx, *this, "POST", "/v1/groups/move", {}, {}, &body, nullptr);
}

}  // namespace worldsync
