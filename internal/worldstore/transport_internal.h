// The store client's transport, for the sync engine and the store calls
// built on it: the two request primitives every store call goes through,
// the retry rule, blob transfers (also through the file store at home) and
// what they use. Callers outside the world store client use client.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/log.h"
#include "web/http.h"
#include "worldstore/client.h"

namespace worldsync {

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

// Workers for parallel work (Parallel, else 4), and the client's logger
// (one that discards its lines when it has none).
size_t workers(const Client& c);
base::Logger& logger(const Client& c);

// --- Transport ---------------------------------------------------------

// One request: `path` begins with "/v1/"; the query is form-encoded with
// sorted keys; the caller's headers go first and the bearer token,
// "X-Gravelin-Mods" and "X-Gravelin-Pc" replace any of the same name. A
// body of known length is sent with Content-Length, else chunked. An
// answer of 300 or more (redirects too: they are never followed) is an
// HTTPError; below that the caller owns the answer and closes it.
// (`do` is a keyword.)
base::Result<std::unique_ptr<web::Response>> do_(const base::Context& ctx, const Client& c,
                                                 std::string_view method, std::string_view path,
                                                 const Query& query, const web::Headers& headers,
                                                 web::Body body = {});

// A JSON call: `request` (when given) is sent as the body with
// "Content-Type: application/json"; the answer's first JSON value is
// decoded into `answer`, or, without one, the body is read and dropped.
base::Error doJSON(const base::Context& ctx, const Client& c, std::string_view method,
                   std::string_view path, const Query& query, const web::Headers& headers,
                   const base::Json* request, base::Json* answer);
// As doJSON, with the request already made as JSON text, as bytes or a
// stream (a large one is then never held as a tree, or at all).
base::Error doJSONText(const base::Context& ctx, const Client& c, std::string_view method,
                       std::string_view path, const Query& query, const web::Headers& headers,
                       web::Body request, base::Json* answer);
// As doJSONText, with the answer's body handed over as text (up to the
// answer limit) for the caller to read as it streams past: a tree of a
// large answer costs many times its text.
base::Error doJSONTextRaw(const base::Context& ctx, const Client& c, std::string_view method,
                          std::string_view path, const Query& query, const web::Headers& headers,
                          web::Body request, std::string* answer);

// --- Blobs ---------------------------------------------------------------

// PUT /v1/blobs/<hash> with the body kind and the file's size. The body:
// for "full" the file's bytes (a stream of `size` bytes, or bytes); for
// "zstd" a stream, sent chunked while it is compressed; for "pack" the
// pack's bytes, with `base_hash` naming the blob it applies to. A 422
// answer means the store refused the content. The body is used up: under
// retry, build it inside the call.
base::Error putBlobAt(const base::Context& ctx, const Client& c, std::string_view hash,
                      std::string_view base_hash, std::string_view kind, int64_t size,
                      web::Body body);
// As putBlobAt, through the file store at home when there is one. A failure
// there other than 422 forgets the home store and fails with the plain
// error "at home: ...", so the next try of retry goes to the world store.
base::Error putBlob(const base::Context& ctx, const Client& c, std::string_view hash,
                    std::string_view base_hash, std::string_view kind, int64_t size,
                    web::Body body);

// GET /v1/blobs/<hash>, accepting "zstd"; with `have_hash` (a version of
// the file held locally) the store may answer with a pack against it.
base::Result<Blob> getBlobAt(const base::Context& ctx, const Client& c, std::string_view hash,
                             std::string_view have_hash = {});
// As getBlobAt, from the file store at home when there is one, falling
// back to the world store within the same call.
base::Result<Blob> getBlob(const base::Context& ctx, const Client& c, std::string_view hash,
                           std::string_view have_hash = {});

// --- The file store at home -------------------------------------------

// The home store for this Server and Token, from the process-wide table of
// answers when fresh, else asked of the world store and probed.
HomeDoor home(const base::Context& ctx, const Client& c);
// Forgets the home store's url (its pass stays) until the answer is stale.
void awayFromHome(const Client& c);
// This client aimed at the home store, or none.
std::optional<Client> atHome(const base::Context& ctx, const Client& c);

// Whether a file store at home answers its health probe at url (1.5 s).
bool homeAnswers(const base::Context& ctx, std::string_view url);

// Empties the process-wide table of home answers.
void ForgetHomeDoorsForTesting();

}  // namespace worldsync
