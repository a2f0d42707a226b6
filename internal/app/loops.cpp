// The two long loops that keep the hub in touch with the world store: the
// store loop (hosts, the store list, the restore, pending saves and
// backups) and the friends loop (friends and presence), with the hosts call
// they share with the sign-in.
#include <optional>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/store_side.h"
#include "base/strings.h"

namespace app {
namespace {

using base::Json;

// Whether `every` has passed since `last` (always, the first time); notes
// the time when it has.
bool Due(std::optional<base::Time>& last, base::Time now, base::Duration every) {
  if (last && now - *last <= every) return false;
  last = now;
  return true;
}

// The hosts answer's records; none when it is not what the store sends.
std::optional<std::vector<Hosting>> DecodeHosts(const Json& answer) {
  const Json* hosts = answer.is_object() ? base::Field(answer, "hosts") : nullptr;
  if (!hosts || !hosts->is_array()) return std::nullopt;
  std::vector<Hosting> out;
  for (const Json& h : *hosts) {
    if (!h.is_object()) return std::nullopt;
    Hosting rec;
    for (auto [key, field] : {std::pair{"world", &rec.World}, std::pair{"person", &rec.Person},
                              std::pair{"address", &rec.Address}}) {
      const Json* v = base::Field(h, key);
      if (v && !v->is_null() && !v->is_string()) return std::nullopt;
      *field = base::GetString(h, key);
    }
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace

bool StoreSide::storeBusy() {
  std::lock_guard lock(app_.mu);
  return app_.game || !app_.snap.Playing.empty() || !app_.snap.Starting.empty() ||
         !app_.snap.Saving.empty() || app_.hosting;
}

bool StoreSide::sleep(base::Duration d) { return app_.ctx.Sleep(d); }

void StoreSide::watchHosting(const base::Context& ctx) {
  std::optional<base::Time> listed, backed;
  while (!ctx.Done()) {
    // A game writes its world and a final save sends it: the loop's own
    // saves would race them, so the whole round waits.
    if (!storeBusy()) {
      if (worldKey().second.empty()) {
        if (!worldSignIn(ctx).ok() && !ctx.Sleep(app_.Times.SignInBack)) return;
      } else {
        checkHosting(ctx);
        if (Due(listed, ctx.clock().Now(), app_.Times.ListEvery)) refreshWorldList(ctx);
        restoreWorlds(ctx);
        if (Due(backed, ctx.clock().Now(), app_.Times.BackUpEvery)) {
          retryPending(ctx);
          backUpWorlds(ctx);
        }
      }
    }
    if (!ctx.Sleep(app_.Times.Round)) return;
  }
}

void StoreSide::checkHosting(const base::Context& ctx) {
  std::string account;
  {
    std::lock_guard lock(app_.mu);
    account = app_.set.Account;
  }
  Json answer;
  auto status = worldCall(ctx, "GET", "/v1/hosts", nullptr, &answer);
  if (!status) return;  // no key, or no answer
  if (*status == 401) {
    // The key is no longer good: a new one comes from a sign-in.
    {
      std::lock_guard lock(app_.mu);
      app_.set.WorldKeys.erase(app_.set.Account);
    }
    app_.saveSettings();
    IGNORE_ERROR(worldSignIn(ctx));
    return;
  }
  if (*status != 200) return;
  auto hosts = DecodeHosts(answer);
  if (!hosts) {
    app_.logf("hosts: an answer that isn't a list of hosts");
    return;
  }
  const std::string me = base::ToLowerASCII(account);
  std::erase_if(*hosts, [&](const Hosting& h) { return base::ToLowerASCII(h.Person) == me; });
  bool same = false;
  app_.update([&](Snapshot& s) {
    // An answer for the account used before a switch is not this one's.
    if (app_.set.Account != account) return;
    same = true;
    s.Others = std::move(*hosts);
  });
  if (same) redecorate();
}

void StoreSide::watchFriends(const base::Context& ctx) {
  std::optional<base::Time> said;
  while (!ctx.Done()) {
    if (worldClient()) {
      if (Due(said, ctx.clock().Now(), app_.Times.PresenceEvery)) sayOn();
      refreshFriends(ctx);
    }
    if (!ctx.Sleep(app_.Times.FriendsRound)) return;
  }
}

}  // namespace app
