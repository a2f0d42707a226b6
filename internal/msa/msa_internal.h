// The sign-in's parts, for its own files and tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "msa/msa.h"

namespace msa {

// An error answer of the login service (the payload of its base::Error);
// text: Code, ": ", Desc.
struct liveError {
  std::string Code;  // its "error"
  std::string Desc;  // its "error_description"
};

// Any other failed answer; text "HTTP <status>: " and the body's first 300
// characters.
struct httpError {
  int Status = 0;
  std::string Body;  // as read
};

// Answers are read up to this many bytes; a longer one is an error.
inline constexpr size_t kAnswerLimit = 1 << 20;

// One request: a form (POST), a JSON body (POST) or, with neither, a GET with
// a bearer token. The answer of a status below 400 is decoded as a JSON
// object; others become a liveError (under the login service's address) or an
// httpError.
struct Call {
  std::string url;
  std::vector<std::pair<std::string, std::string>> form;
  std::optional<base::Json> json;
  std::string bearer;
};
base::Result<base::Json> send(const base::Context& ctx, const Services& services, const Call& call);

// Whether the login service's error code means the client identifier is
// refused; and the error that then wraps ErrRefused.
bool rejected(const std::string& code);
base::Error RefusedError(const base::Error& err);

// The scope asked of the login service.
std::string scope(const Services& services);

// The login-service tokens of a sign-in.
struct LiveTokens {
  std::string access, refresh;
};

// One account-file entry's six keys.
struct entry {
  std::string app_id, refresh_token, access_token, uuid, username, xuid;
};

// The chain from a login-service token to the game: Xbox user token, XSTS,
// game token, profile.
base::Result<entry> minecraft(const base::Context& ctx, const Services& services,
                              const LiveTokens& tokens, const std::string& client_id);

// The claims of a JSON Web Token; none when it is not one.
std::optional<base::Json> jwtClaims(const std::string& token);
// Whether an entry is the program's own, for Fresh to renew: its "app_id"
// is not empty and holds no "-" (the driver's own identifiers do).
bool ours(const base::Json& raw);
// A 32-character id written 8-4-4-4-12; anything else as it is.
std::string dashed(const std::string& id);

// The account file, read leniently: the whole object, with its list of raw
// entries (every key kept).
struct file {
  base::Json object = base::Json::object();
  std::string key = "accounts";  // the list's key as the file spells it
  std::vector<base::Json> entries;
};
base::Result<file> read(const std::string& path);
// Writes compact, mode 0600, through a temporary file and a rename.
base::Error write(const std::string& path, file f);
// The entry's six keys set on `raw` (other keys kept after them; a key that
// differs from one of the six only in letter case gives way to it).
base::Json Merged(const entry& e, const base::Json& raw);
// Stores a new sign-in first, dropping older entries of the same UUID.
base::Error store(const std::string& path, const entry& e);

// Guards every read-modify-write of the account file in this process.
std::mutex& FileLock();
// Reads of the account file so far (tests count them).
extern std::atomic<int64_t> file_reads;

}  // namespace msa
