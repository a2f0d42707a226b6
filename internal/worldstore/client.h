// The world store client: one connection to a world store, the two request
// primitives every store call goes through, blob transfers (also through the
// file store at home), the store's calls and the hosting heartbeat.
//
// A Client is a plain value built for each use and never changed afterwards;
// many tasks may use one at once. Every call takes the caller's context,
// which alone bounds its time (the HTTP client has no overall time-out) and
// whose clock paces the retry waits and heartbeats.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/log.h"
#include "web/http.h"
#include "worldstore/records.h"

namespace worldsync {

// A store answer with status 300 or more. It travels as the payload of a
// base::Error; find it with err.As<HTTPError>() (it survives wrapping).
struct HTTPError {
  int Status = 0;
  std::string Code;     // the answer's "error"
  std::string Message;  // the answer's "message", or the body's text when it is not JSON
  std::vector<std::string> Missing;     // hashes the store lacks
  std::optional<worldsync::Host> Host;  // who hosts the world

  // "server: <status> <code>: <message>".
  std::string Error() const;
  // As a base::Error carrying this record.
  base::Error ToError() const;
};

// Whether err is, or wraps, a 503 answer with the code "files_away": the
// world's files sit at a file store that cannot be reached now.
bool IsFilesAway(const base::Error& err);

// Bytes moved so far out of all, reported by long transfers.
struct Progress {
  int64_t Done = 0;
  int64_t Total = 0;
};

using Query = std::vector<std::pair<std::string, std::string>>;

class Keeper;

struct Client {
  std::string Server;                 // base address; trailing slashes are ignored
  std::string Token;                  // bearer token, sent with every request (also when empty)
  std::string PC;                     // machine id; empty: no X-Gravelin-Pc header
  std::string StateDir;               // folder of the per-world sync state and lock files
  web::Client* HTTP = nullptr;        // none: the process's shared client
  std::shared_ptr<base::Logger> Log;  // none: nothing is logged
  std::function<void(const worldsync::Progress&)> Progress;  // none: no reports
  int Parallel = 0;                                          // workers; 0 means 4
  // A transfer that receives nothing for this long fails its try; zero: only
  // the context bounds it.
  base::Duration StallTimeout = base::Duration::zero();

  // --- Worlds ------------------------------------------------------------

  base::Result<WorldInfo> World(const base::Context& ctx, std::string_view id) const;
  base::Result<WorldList> Worlds(const base::Context& ctx) const;
  base::Result<worldsync::Invites> WorldInvites(const base::Context& ctx,
                                                std::string_view id) const;
  base::Error SetWorldInvites(const base::Context& ctx, std::string_view id,
                              const worldsync::Invites& invites) const;
  base::Result<WorldInfo> Copy(const base::Context& ctx, std::string_view source, int64_t version,
                               std::string_view new_id, std::string_view name, bool creative) const;
  // Throws the world away, or (throw_away false) brings it back.
  base::Error Throw(const base::Context& ctx, std::string_view id, bool throw_away) const;
  base::Error RenameCopy(const base::Context& ctx, std::string_view id,
                         std::string_view name) const;

  // --- Hosting ---------------------------------------------------------

  base::Result<ClaimResult> Claim(const base::Context& ctx, std::string_view id) const;
  // An empty address is left out of the beat.
  base::Result<worldsync::Host> Beat(const base::Context& ctx, std::string_view id,
                                     std::string_view claim, std::string_view address = {}) const;
  base::Error Release(const base::Context& ctx, std::string_view id, std::string_view claim) const;
  // Starts the heartbeat of a claim (see Keeper). `lost` (may be empty) runs
  // on the heartbeat task when the store answers 409.
  std::shared_ptr<Keeper> KeepHosting(const base::Context& ctx, std::string id, std::string claim,
                                      std::function<void(const worldsync::Host&)> lost) const;

  // --- People ----------------------------------------------------------

  base::Error Presence(const base::Context& ctx, std::string_view state, std::string_view world,
                       std::string_view server) const;
  // The players near this one, with seconds each, and where ("on <server>",
  // "in <world>" or empty).
  base::Error Near(const base::Context& ctx, std::string_view where,
                   const std::map<std::string, int64_t>& secs) const;
  base::Result<worldsync::Friends> Friends(const base::Context& ctx) const;
  base::Result<FriendAsked> AskFriend(const base::Context& ctx, std::string_view name) const;
  base::Error NameFriend(const base::Context& ctx, int64_t id, std::string_view name) const;
  base::Error Unfriend(const base::Context& ctx, int64_t id) const;
  base::Error AnswerAsk(const base::Context& ctx, int64_t id, bool yes) const;
  // The account's groups, in the store's order.
  base::Result<std::vector<Group>> Groups(const base::Context& ctx) const;
  base::Result<int64_t> MakeGroup(const base::Context& ctx, std::string_view name) const;
  base::Error RenameGroup(const base::Context& ctx, int64_t id, std::string_view name) const;
  base::Error DropGroup(const base::Context& ctx, int64_t id) const;
  // Moves a person (group 0) or a group (person 0) into `to` (0: out of every group).
  base::Error Move(const base::Context& ctx, int64_t person, int64_t group, int64_t to) const;
};

}  // namespace worldsync
