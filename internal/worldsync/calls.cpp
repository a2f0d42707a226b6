// The world store's calls about worlds, copies, hosting, friends and groups.
#include <string>

#include "worldsync/client.h"
#include "worldsync/ids.h"

namespace worldsync {
namespace {

using base::Json;

std::string folderPath(std::string_view id, std::string_view rest = {}) {
  return "/v1/folders/" + web::PathEscape(id) + std::string(rest);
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
  Json answer;
  if (base::Error err = doJSON(ctx, "GET", folderPath(id), {}, {}, nullptr, &answer); !err.ok()) {
    return base::Fail(err);
  }
  return FromJson<WorldInfo>(answer);
}

base::Result<WorldList> Client::Worlds(const base::Context& ctx) const {
  Json answer;
  if (base::Error err = doJSON(ctx, "GET", "/v1/folders", {}, {}, nullptr, &answer); !err.ok()) {
    return base::Fail(err);
  }
  return WorldList{ListFromJson<WorldInfo>(answer, "worlds"),
                   ListFromJson<WorldInfo>(answer, "thrown")};
}

base::Result<Invites> Client::WorldInvites(const base::Context& ctx, std::string_view id) const {
  Json answer;
  if (base::Error err = doJSON(ctx, "GET", folderPath(id, "/people"), {}, {}, nullptr, &answer);
      !err.ok()) {
    return base::Fail(err);
  }
  return FromJson<Invites>(answer);
}

base::Error Client::SetWorldInvites(const base::Context& ctx, std::string_view id,
                                    const Invites& invites) const {
  Json body = ToJson(invites);
  return doJSON(ctx, "PUT", folderPath(id, "/people"), {}, {}, &body, nullptr);
}

base::Result<WorldInfo> Client::Copy(const base::Context& ctx, std::string_view source,
                                     int64_t version, std::string_view new_id,
                                     std::string_view name, bool creative) const {
  Json body = {{"id", new_id}, {"name", name}, {"version", version}, {"creative", creative}};
  Json answer;
  base::Error err = retry(ctx, [&] {
    return doJSON(ctx, "POST", folderPath(source, "/copy"), {}, {}, &body, &answer);
  });
  if (!err.ok()) return base::Fail(err);
  return FromJson<WorldInfo>(answer);
}

base::Error Client::Throw(const base::Context& ctx, std::string_view id, bool throw_away) const {
  Json body = Json::object();
  return doJSON(ctx, "POST", folderPath(id, throw_away ? "/throw" : "/bringback"), {}, {}, &body,
                nullptr);
}

base::Error Client::RenameCopy(const base::Context& ctx, std::string_view id,
                               std::string_view name) const {
  Json body = nameBody(name);
  return doJSON(ctx, "PUT", folderPath(id, "/name"), {}, {}, &body, nullptr);
}

base::Result<ClaimResult> Client::Claim(const base::Context& ctx, std::string_view id) const {
  if (base::Error err = checkWorldID(id); !err.ok()) return base::Fail(err);
  Json body = {{"pc", PC}};
  Json answer;
  base::Error err = retry(
      ctx, [&] { return doJSON(ctx, "POST", folderPath(id, "/host"), {}, {}, &body, &answer); });
  if (!err.ok()) return base::Fail(err);
  return FromJson<ClaimResult>(answer);
}

base::Result<Host> Client::Beat(const base::Context& ctx, std::string_view id,
                                std::string_view claim, std::string_view address) const {
  Json body = {{"claim", claim}};
  if (!address.empty()) body["address"] = address;
  Json answer;
  if (base::Error err = doJSON(ctx, "POST", folderPath(id, "/host/beat"), {}, {}, &body, &answer);
      !err.ok()) {
    return base::Fail(err);
  }
  const Json* host = answer.is_object() ? base::Field(answer, "host") : nullptr;
  return host ? FromJson<worldsync::Host>(*host) : worldsync::Host{};
}

base::Error Client::Release(const base::Context& ctx, std::string_view id,
                            std::string_view claim) const {
  Query query = {{"claim", std::string(claim)}};
  return retry(ctx, [&] {
    return doJSON(ctx, "DELETE", folderPath(id, "/host"), query, {}, nullptr, nullptr);
  });
}

base::Error Client::Presence(const base::Context& ctx, std::string_view state,
                             std::string_view world, std::string_view server) const {
  Json body = {{"state", state}, {"world", world}, {"server", server}};
  return doJSON(ctx, "POST", "/v1/presence", {}, {}, &body, nullptr);
}

base::Result<Friends> Client::Friends(const base::Context& ctx) const {
  Json answer;
  if (base::Error err = doJSON(ctx, "GET", "/v1/friends", {}, {}, nullptr, &answer); !err.ok()) {
    return base::Fail(err);
  }
  return FromJson<worldsync::Friends>(answer);
}

base::Result<FriendAsked> Client::AskFriend(const base::Context& ctx, std::string_view name) const {
  Json body = nameBody(name);
  Json answer;
  if (base::Error err = doJSON(ctx, "POST", "/v1/friends", {}, {}, &body, &answer); !err.ok()) {
    return base::Fail(err);
  }
  FriendAsked asked;
  if (answer.is_object()) {
    if (const Json* f = base::Field(answer, "friend")) asked.Friend = FromJson<Friend>(*f);
    asked.Friends = base::GetBool(answer, "friends");
  }
  return asked;
}

base::Error Client::NameFriend(const base::Context& ctx, int64_t id, std::string_view name) const {
  Json body = nameBody(name);
  return doJSON(ctx, "PUT", friendPath(id, "/name"), {}, {}, &body, nullptr);
}

base::Error Client::Unfriend(const base::Context& ctx, int64_t id) const {
  return doJSON(ctx, "DELETE", friendPath(id), {}, {}, nullptr, nullptr);
}

base::Error Client::AnswerAsk(const base::Context& ctx, int64_t id, bool yes) const {
  Json body = Json::object();
  return doJSON(ctx, "POST", friendPath(id, yes ? "/yes" : "/no"), {}, {}, &body, nullptr);
}

base::Result<int64_t> Client::MakeGroup(const base::Context& ctx, std::string_view name) const {
  Json body = nameBody(name);
  Json answer;
  if (base::Error err = doJSON(ctx, "POST", "/v1/groups", {}, {}, &body, &answer); !err.ok()) {
    return base::Fail(err);
  }
  return answer.is_object() ? base::GetInt(answer, "id") : 0;
}

base::Error Client::RenameGroup(const base::Context& ctx, int64_t id, std::string_view name) const {
  Json body = nameBody(name);
  return doJSON(ctx, "PUT", groupPath(id, "/name"), {}, {}, &body, nullptr);
}

base::Error Client::DropGroup(const base::Context& ctx, int64_t id) const {
  return doJSON(ctx, "DELETE", groupPath(id), {}, {}, nullptr, nullptr);
}

base::Error Client::Move(const base::Context& ctx, int64_t person, int64_t group,
                         int64_t to) const {
  Json body = {{"person", person}, {"group", group}, {"to", to}};
  return doJSON(ctx, "POST", "/v1/groups/move", {}, {}, &body, nullptr);
}

}  // namespace worldsync
