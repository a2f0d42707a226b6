// The personal backup connection: which world store this computer's own
// worlds are backed up to, and with which key. It lives in "storage.json"
// in the data directory and is made by redeeming an invite, by entering an
// address and a key, or on first use from the key the hub already holds for
// the signed-in account.
//
//   storage::Conn conn = storage::Load(data);
//   if (!conn.Connected()) { ... storage::Join(ctx, server, code) ... }
//   storage::Save(data, conn);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "worldstore/records.h"

namespace storage {

// The world store this build backs up to when nothing else is set, and the
// host of the web site whose invite links mean that store. Both lie under
// the reserved ".invalid" domain until the maker's own services are named:
// a name anyone could register would send worlds to a stranger.
inline constexpr std::string_view kDefaultServer = "https://worlds.veltrin.invalid";
inline constexpr std::string_view kWebHost = "veltrin.invalid";

// Longest a join may take, and the most of its answer that is read.
inline constexpr base::Duration kJoinTimeout = std::chrono::seconds(30);
inline constexpr size_t kJoinAnswerLimit = 64 << 10;

// The contents of storage.json.
struct Conn {
  std::string Server;  // "server", always written
  std::string Key;     // "key", always written
  std::string Name;    // "name", left out when empty: who the server knows us as
  int64_t Since = 0;   // "since", left out when 0: first join try while unconnected (Unix ms)

  bool Connected() const { return !Server.empty() && !Key.empty(); }
  bool operator==(const Conn&) const = default;
};

base::Json ToJson(const Conn& c);
// Lenient: keys without regard to case, a value of the wrong type as empty.
Conn ConnFromJson(const base::Json& j);

// The connection in storage.json. When that file is missing, unreadable or
// not a JSON object, one is made from settings.json: the current account's
// world store key, else the key of the first account by name that has one
// (logged, since the backups then go to another account); the settings'
// world store address, else default_server; the account as name. A made
// connection is saved (its error ignored). No key anywhere: an empty Conn,
// nothing saved. Never fails. `log` may be null.
Conn Load(const std::string& data, base::Logger* log = nullptr,
          std::string_view default_server = kDefaultServer);

// Writes storage.json (mode 0600) through storage.json.tmp and a rename.
base::Error Save(const std::string& data, const Conn& conn);

// A parsed invite link.
struct Invite {
  std::string Server;  // scheme and host, e.g. "https://example.org:8443"
  std::string Code;    // lower case
  bool ok = false;
};

// An invite link: "http://" or "https://", a host name or address with an
// optional port, "/join/", a code of ASCII letters and digits and at most
// one final "/", white space around it allowed. A link on web_host (any
// port) means default_server.
Invite ParseLink(std::string_view text, std::string_view default_server = kDefaultServer,
                 std::string_view web_host = kWebHost);

// "no invite": the server has nothing to redeem (404).
extern const base::Error ErrNoInvite;

// Redeems an invite at server (a code, or none for the household's invite
// of this computer): POST /v1/join without a key, bounded by kJoinTimeout.
// The Conn keeps server as given.
base::Result<Conn> Join(const base::Context& ctx, std::string_view server, std::string_view code);

// Whether key opens server: GET /v1/folders. A wrong key is an HTTPError
// with status 401.
base::Error Check(const base::Context& ctx, std::string_view server, std::string_view key);

// Ties other_key to the connection's account: POST /v1/link. Any status but
// 200 fails with "link: <status line>".
base::Error Link(const base::Context& ctx, const Conn& conn, std::string_view other_key);

// The personal backups on the connection's server, in its order: worlds
// whose id begins with "own-", that have a version and are marked backup.
base::Result<std::vector<worldsync::WorldInfo>> Elsewhere(const base::Context& ctx,
                                                          const Conn& conn);

}  // namespace storage
