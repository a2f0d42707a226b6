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

// Runs call under the store's retry rule: up to 6 tries with waits of 0.5,
// 1, 2, 4 and 8 s (on the context's clock) between them. Answers below 500
// are returned at once, a second files_away answer too; everything else
// (transport failures, 5xx, bad answers, local errors) is tried again.
base::Error retry(const base::Context& ctx, const std::function<base::Error()>& call);

// Blob body kinds ("X-Gravelin-Body").
inline constexpr std::string_view kBodyFull = "full";  // the file's bytes
inline constexpr std::string_view kBodyZstd = "zstd";  // one Zstandard stream of the file
inline constexpr std::string_view kBodyPack = "pack";  // a delta pack against a base blob

// Counts the bytes read through it.
struct countReader : base::Reader {
  explicit countReader(base::Reader& r) : r(&r) {}
  base::Result<size_t> Read(char* buf, size_t len) override {
    auto got = r->Read(buf, len);
    if (got) n += static_cast<int64_t>(*got);
    return got;
  }
  base::Reader* r;
  int64_t n = 0;
};

// A downloaded blob: the answer, streamed (the caller reads, checks and
// closes it), and its body kind.
struct Blob {
  std::unique_ptr<web::Response> Body;
  std::string Kind;  // kBodyFull (also when not said), kBodyZstd, kBodyPack, or what the store said
};

// The usable file store at home; an empty url when there is none.
struct HomeDoor {
  std::string url;
  std::string pass;  // the token to use there
};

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

  int workers() const;
  base::Logger& log() const;

  // --- Transport ---------------------------------------------------------

  // One request: `path` begins with "/v1/"; the query is form-encoded with
  // sorted keys; the caller's headers go first and the bearer token,
  // "X-Gravelin-Mods" and "X-Gravelin-Pc" replace any of the same name. A
  // body of known length is sent with Content-Length, else chunked. An
  // answer of 300 or more (redirects too: they are never followed) is an
  // HTTPError; below that the caller owns the answer and closes it.
  // (`do` is a keyword.)
  base::Result<std::unique_ptr<web::Response>> do_(const base::Context& ctx,
                                                   std::string_view method, std::string_view path,
                                                   const Query& query, const web::Headers& headers,
                                                   web::Body body = {}) const;

  // A JSON call: `request` (when given) is sent as the body with
  // "Content-Type: application/json"; the answer's first JSON value is
  // decoded into `answer`, or, without one, the body is read and dropped.
  base::Error doJSON(const base::Context& ctx, std::string_view method, std::string_view path,
                     const Query& query, const web::Headers& headers, const base::Json* request,
                     base::Json* answer) const;

  // --- Blobs ---------------------------------------------------------------

  // PUT /v1/blobs/<hash> with the body kind and the file's size. The body:
  // for "full" the file's bytes (a stream of `size` bytes, or bytes); for
  // "zstd" a stream, sent chunked while it is compressed; for "pack" the
  // pack's bytes, with `base_hash` naming the blob it applies to. A 422
  // answer means the store refused the content. The body is used up: under
  // retry, build it inside the call.
  base::Error putBlobAt(const base::Context& ctx, std::string_view hash, std::string_view base_hash,
                        std::string_view kind, int64_t size, web::Body body) const;
  // As putBlobAt, through the file store at home when there is one. A failure
  // there other than 422 forgets the home store and fails with the plain
  // error "at home: ...", so the next try of retry goes to the world store.
  base::Error putBlob(const base::Context& ctx, std::string_view hash, std::string_view base_hash,
                      std::string_view kind, int64_t size, web::Body body) const;

  // GET /v1/blobs/<hash>, accepting "zstd"; with `have_hash` (a version of
  // the file held locally) the store may answer with a pack against it.
  base::Result<Blob> getBlobAt(const base::Context& ctx, std::string_view hash,
                               std::string_view have_hash = {}) const;
  // As getBlobAt, from the file store at home when there is one, falling
  // back to the world store within the same call.
  base::Result<Blob> getBlob(const base::Context& ctx, std::string_view hash,
                             std::string_view have_hash = {}) const;

  // --- The file store at home -------------------------------------------

  // The home store for this Server and Token, from the process-wide table of
  // answers when fresh, else asked of the world store and probed.
  HomeDoor home(const base::Context& ctx) const;
  // Forgets the home store's url (its pass stays) until the answer is stale.
  void awayFromHome() const;
  // This client aimed at the home store, or none.
  std::optional<Client> atHome(const base::Context& ctx) const;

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
  base::Result<worldsync::Friends> Friends(const base::Context& ctx) const;
  base::Result<FriendAsked> AskFriend(const base::Context& ctx, std::string_view name) const;
  base::Error NameFriend(const base::Context& ctx, int64_t id, std::string_view name) const;
  base::Error Unfriend(const base::Context& ctx, int64_t id) const;
  base::Error AnswerAsk(const base::Context& ctx, int64_t id, bool yes) const;
  base::Result<int64_t> MakeGroup(const base::Context& ctx, std::string_view name) const;
  base::Error RenameGroup(const base::Context& ctx, int64_t id, std::string_view name) const;
  base::Error DropGroup(const base::Context& ctx, int64_t id) const;
  // Moves a person (group 0) or a group (person 0) into `to` (0: out of every group).
  base::Error Move(const base::Context& ctx, int64_t person, int64_t group, int64_t to) const;
};

// Whether a file store at home answers its health probe at url (1.5 s).
bool homeAnswers(const base::Context& ctx, std::string_view url);

// Empties the process-wide table of home answers (for tests).
void forgetHomeDoors();

}  // namespace worldsync
