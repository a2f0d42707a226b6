// The account file the game driver shares. The driver reads and writes it
// from its own process, so every entry and the file itself are kept as raw
// objects: only the six keys of this side change, the driver's other keys
// survive our rewrites.
#include <algorithm>
#include <array>

#include "base/file.h"
#include "base/strings.h"
#include "msa/msa_internal.h"

namespace msa {

std::atomic<int64_t> file_reads{0};

namespace {

// Account files are small; a cap keeps a runaway one from filling memory.
constexpr size_t kFileLimit = 4 << 20;

// Renewal starts when the game token has this little left.
constexpr int64_t kRenewWithin = 2 * 3600;

constexpr std::array<std::string_view, 6> kKeys = {"app_id",   "uuid",         "xuid",
                                                   "username", "access_token", "refresh_token"};

bool OneOfOurs(std::string_view key) {
  std::string lower = base::ToLowerASCII(key);
  return std::find(kKeys.begin(), kKeys.end(), lower) != kKeys.end();
}

}  // namespace

std::mutex& FileLock() {
  static std::mutex mu;
  return mu;
}

bool ours(const base::Json& raw) {
  std::string id = base::GetString(raw, "app_id");
  return !id.empty() && id.find('-') == std::string::npos;
}

base::Result<file> read(const std::string& path) {
  file_reads++;
  file f;
  auto text = base::ReadFile(path, kFileLimit);
  if (!text) {
    if (text.error().IsNotExist()) return f;
    return base::Fail(text.error());
  }
  if (base::TrimSpace(*text).empty()) return f;
  auto json = base::ParseJson(*text);
  // Not the parser's message: it may quote a piece of a token.
  if (!json || !json->is_object())
    return base::Fail(base::Errorf("%s: not a JSON object", path.c_str()));
  f.object = std::move(*json);
  // The list's own key, matched as the lenient reader matches it.
  const base::Json* list = base::Field(f.object, "accounts");
  for (const auto& [key, value] : f.object.items()) {
    if (&value == list) f.key = key;
  }
  if (!list || list->is_null()) return f;
  if (!list->is_array())
    return base::Fail(base::Errorf("%s: accounts is not a list", path.c_str()));
  for (const base::Json& e : *list) {
    if (!e.is_object())
      return base::Fail(base::Errorf("%s: an account is not a JSON object", path.c_str()));
    f.entries.push_back(e);
  }
  return f;
}

base::Error write(const std::string& path, file f) {
  f.object[f.key] = base::Json(std::move(f.entries));
  IGNORE_ERROR(base::MakeDirs(base::DirName(path)));
  return base::WriteFileAtomic(path, base::DumpJson(f.object, base::JsonStyle::kCompact),
                               base::kPrivateFile);
}

base::Json Merged(const entry& e, const base::Json& raw) {
  base::Json out = {
      {"app_id", e.app_id}, {"refresh_token", e.refresh_token}, {"access_token", e.access_token},
      {"uuid", e.uuid},     {"username", e.username},           {"xuid", e.xuid}};
  if (raw.is_object()) {
    for (const auto& [key, value] : raw.items()) {
      if (!OneOfOurs(key)) out[key] = value;
    }
  }
  return out;
}

base::Error store(const std::string& path, const entry& e) {
  std::lock_guard lock(FileLock());
  ASSIGN_OR_RETURN(file f, read(path));
  std::vector<base::Json> entries;
  base::Json replaced = base::Json::object();
  bool found = false;
  for (base::Json& old : f.entries) {
    if (base::GetString(old, "uuid") != e.uuid) {
      entries.push_back(std::move(old));
    } else if (!found) {
      replaced = std::move(old);
      found = true;
    }
  }
  entries.insert(entries.begin(), Merged(e, replaced));
  f.entries = std::move(entries);
  return write(path, std::move(f));
}

base::Error Fresh(const base::Context& ctx, const std::string& accounts, const std::string& name,
                  const Services& s) {
  // Held across the requests: two renewals never interleave, and a sign-in
  // that ends meanwhile waits to store.
  std::lock_guard lock(FileLock());
  ASSIGN_OR_RETURN(file f, read(accounts));
  auto it = std::find_if(f.entries.begin(), f.entries.end(), [&](const base::Json& e) {
    return base::GetString(e, "username") == name && ours(e);
  });
  if (it == f.entries.end()) return {};

  if (auto claims = jwtClaims(base::GetString(*it, "access_token"))) {
    const base::Json* exp = base::Field(*claims, "exp");
    if (exp && exp->is_number()) {
      double left = exp->get<double>() - base::UnixMillis(ctx.clock().Now()) / 1000.0;
      if (left > kRenewWithin) return {};
    }
  }

  std::string app_id = base::GetString(*it, "app_id");
  std::string refresh = base::GetString(*it, "refresh_token");
  auto answer = send(ctx, s,
                     {s.Login + "/oauth20_token.srf",
                      {{"client_id", app_id},
                       {"grant_type", "refresh_token"},
                       {"scope", scope(s)},
                       {"refresh_token", refresh}},
                      {},
                      {}});
  if (!answer) {
    const liveError* live = answer.error().As<liveError>();
    if (live && (live->Code == "invalid_grant" || live->Code == "interaction_required"))
      return ErrStale;
    if (live && rejected(live->Code)) return RefusedError(answer.error());
    return answer.error();
  }
  LiveTokens tokens{base::GetString(*answer, "access_token"),
                    base::GetString(*answer, "refresh_token", refresh)};
  if (tokens.refresh.empty()) tokens.refresh = refresh;

  auto renewed = minecraft(ctx, s, tokens, app_id);
  if (!renewed) {
    const base::Error& err = renewed.error();
    if (err.Is(ErrNotOwned) || err.Is(ErrNoXboxProfile) || err.Is(ErrChildAccount)) return ErrStale;
    return err;
  }
  *it = Merged(*renewed, *it);
  return write(accounts, std::move(f));
}

}  // namespace msa
