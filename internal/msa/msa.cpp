#include "msa/msa.h"

#include <algorithm>

#include "codec/base64.h"
#include "msa/msa_internal.h"
#include "web/http.h"

namespace msa {

const base::Error ErrRanOut = base::Error::New("the code ran out");
const base::Error ErrDeclined = base::Error::New("sign-in was declined");
const base::Error ErrNotOwned = base::Error::New("this account doesn't own Minecraft");
const base::Error ErrNoXboxProfile = base::Error::New("this account has no Xbox profile");
const base::Error ErrChildAccount =
    base::Error::New("a child account needs to be added to a family");
const base::Error ErrStale = base::Error::New("the saved sign-in no longer works");
const base::Error ErrRefused = base::Error::New("Microsoft refuses this sign-in's client ID");

namespace {

constexpr base::Duration kRequestTimeout = std::chrono::seconds(30);
// Bounds on what an answer may ask for, so that no number overflows a
// duration.
constexpr int64_t kLongestWait = 24 * 3600;

// The text cut to its first n characters (UTF-8 sequences kept whole).
std::string_view Characters(std::string_view s, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); i++) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (seen++ == n) return s.substr(0, i);
  }
  return s;
}

base::Error Refused(std::string why) {
  return base::Error::Wrapping(ErrRefused.text() + ": " + why, ErrRefused);
}

// A failure of the device-code request or a poll, a refused client becoming
// the error that wraps ErrRefused.
base::Error LiveFailure(base::Error err) {
  const liveError* live = err.As<liveError>();
  return live && rejected(live->Code) ? RefusedError(err) : err;
}

// The first element of an array field of an object, or nullptr.
const base::Json* First(const base::Json* obj, std::string_view key) {
  if (!obj || !obj->is_object()) return nullptr;
  const base::Json* list = base::Field(*obj, key);
  if (!list || !list->is_array() || list->empty()) return nullptr;
  return &(*list)[0];
}

// The device-code sign-in, up to the stored account.
base::Result<Account> login(const base::Context& ctx, const std::string& accounts,
                            const std::string& client_id, const Services& s, Events& events) {
  if (client_id.empty()) return base::Fail(Refused("no client ID"));
  auto code =
      send(ctx, s,
           {s.Login + "/oauth20_connect.srf",
            {{"client_id", client_id}, {"scope", scope(s)}, {"response_type", "device_code"}},
            {},
            {}});
  if (!code) return base::Fail(LiveFailure(code.error()));
  std::string user = base::GetString(*code, "user_code");
  std::string device = base::GetString(*code, "device_code");
  if (user.empty() || device.empty()) return base::Fail(Refused("no code in the answer"));
  events.Put(Code{user, s.Login + "/oauth20_remoteconnect.srf?otc=" + web::QueryEscape(user)});

  base::Clock& clock = ctx.clock();
  int64_t interval_s = std::min(base::GetInt(*code, "interval"), kLongestWait);
  base::Duration interval = std::chrono::seconds(interval_s > 0 ? interval_s : 1);
  int64_t expires_s = std::clamp<int64_t>(base::GetInt(*code, "expires_in"), 60, kLongestWait);
  base::Time deadline = clock.Now() + std::chrono::seconds(expires_s);

  LiveTokens tokens;
  for (;;) {
    // However long the service asks to wait, the code's end is never waited
    // past: the player gets a new code on time.
    base::Duration wait = std::min<base::Duration>(interval, deadline - clock.Now());
    if (!ctx.Sleep(wait)) return base::Fail(ctx.Err());
    if (clock.Now() >= deadline) return base::Fail(ErrRanOut);
    auto answer = send(ctx, s,
                       {s.Login + "/oauth20_token.srf",
                        {{"client_id", client_id},
                         {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                         {"device_code", device}},
                        {},
                        {}});
    if (answer) {
      tokens = {base::GetString(*answer, "access_token"),
                base::GetString(*answer, "refresh_token")};
      break;
    }
    const liveError* live = answer.error().As<liveError>();
    if (!live) return base::Fail(answer.error());
    if (live->Code == "slow_down") {
      interval += std::chrono::seconds(5);
    } else if (live->Code == "authorization_pending") {
      // not yet
    } else if (live->Code == "access_denied" || live->Code == "authorization_declined") {
      return base::Fail(ErrDeclined);
    } else if (live->Code == "expired_token") {
      return base::Fail(ErrRanOut);
    } else {
      return base::Fail(LiveFailure(answer.error()));
    }
  }

  ASSIGN_OR_RETURN(entry e, minecraft(ctx, s, tokens, client_id));
  // A sign-in cancelled by now leaves no trace.
  if (ctx.Done()) return base::Fail(ctx.Err());
  RETURN_IF_ERROR(store(accounts, e));
  return Account{e.username, e.uuid};
}

}  // namespace

// --- events ---

void Events::Put(Event ev) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(ev));
  cv_.notify_all();
}

std::optional<Event> Events::TryTake() {
  std::lock_guard lock(mu_);
  if (queue_.empty()) return std::nullopt;
  Event ev = std::move(queue_.front());
  queue_.pop_front();
  return ev;
}

std::optional<Event> Events::Take(const base::Context& ctx) {
  if (auto ev = TryTake()) return ev;
  base::CancelHook hook = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::optional<Event> ev;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !queue_.empty() || ctx.Done(); });
    if (!queue_.empty()) {
      ev = std::move(queue_.front());
      queue_.pop_front();
    }
  }
  hook.Reset();
  return ev;
}

// --- requests ---

base::Result<base::Json> send(const base::Context& ctx, const Services& s, const Call& call) {
  web::Request req;
  req.url = call.url;
  req.headers = {{"Accept", "application/json"}};
  if (!call.form.empty()) {
    req.method = "POST";
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    req.body = web::Body::Bytes(web::FormEncode(call.form));
  } else if (call.json) {
    req.method = "POST";
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = web::Body::Bytes(base::DumpJson(*call.json, base::JsonStyle::kCompact));
  } else {
    req.headers.emplace_back("Authorization", "Bearer " + call.bearer);
  }
  base::Context rctx = ctx.WithTimeout(kRequestTimeout);
  ASSIGN_OR_RETURN(auto res, web::Client::Shared().Do(rctx, req));
  auto body = res->ReadAll(kAnswerLimit);
  if (!body) return base::Fail(base::Wrap(body.error(), "answer of " + base::Quote(call.url)));
  int status = res->status();
  if (status < 400) {
    // The parser's message is left out: it quotes the text it stopped at,
    // which may be a piece of a token.
    auto json = base::ParseJson(*body);
    if (!json || !json->is_object())
      return base::Fail(base::Errorf("answer of %s: not a JSON object (%zu bytes)",
                                     base::Quote(call.url).c_str(), body->size()));
    return std::move(*json);
  }
  if (call.url.starts_with(s.Login)) {
    auto json = base::ParseJson(*body);
    if (json && json->is_object()) {
      liveError live{base::GetString(*json, "error"), base::GetString(*json, "error_description")};
      if (!live.Code.empty()) {
        std::string text = live.Code + ": " + live.Desc;
        return base::Fail(base::Error::WithPayload(std::move(live), std::move(text)));
      }
    }
  }
  std::string text = base::Sprintf("HTTP %d: ", status);
  text += Characters(*body, 300);
  return base::Fail(base::Error::WithPayload(httpError{status, std::move(*body)}, std::move(text)));
}

std::string scope(const Services& s) { return "service::" + s.UserAuthHost + "::MBI_SSL"; }

bool rejected(const std::string& code) {
  return code == "invalid_scope" || code == "invalid_client" || code == "unauthorized_client" ||
         code == "unsupported_response_type";
}

base::Error RefusedError(const base::Error& err) {
  std::string text = ErrRefused.text() + ": " + err.text();
  if (const liveError* live = err.As<liveError>())
    return base::Error::WithPayload(*live, std::move(text), ErrRefused);
  return base::Error::Wrapping(std::move(text), ErrRefused);
}

// --- the chain ---

base::Result<entry> minecraft(const base::Context& ctx, const Services& s, const LiveTokens& tokens,
                              const std::string& client_id) {
  base::Json user_req = {
      {"Properties",
       {{"AuthMethod", "RPS"}, {"SiteName", s.UserAuthHost}, {"RpsTicket", "t=" + tokens.access}}},
      {"RelyingParty", s.XboxParty},
      {"TokenType", "JWT"}};
  auto user = send(ctx, s, {s.UserAuth + "/user/authenticate", {}, user_req, {}});
  if (!user) return base::Fail(base::Wrap(user.error(), "xbox"));
  const base::Json* xui = First(base::Field(*user, "DisplayClaims"), "xui");
  if (!xui) return base::Fail(base::Error::New("xbox: no user hash"));
  std::string hash = xui->is_object() ? base::GetString(*xui, "uhs") : "";

  base::Json xsts_req = {{"Properties",
                          {{"SandboxId", "RETAIL"},
                           {"UserTokens", base::Json::array({base::GetString(*user, "Token")})}}},
                         {"RelyingParty", s.GameParty},
                         {"TokenType", "JWT"}};
  auto xsts = send(ctx, s, {s.XSTS + "/xsts/authorize", {}, xsts_req, {}});
  if (!xsts) {
    const httpError* http = xsts.error().As<httpError>();
    if (http && http->Status == 401) {
      if (http->Body.find("2148916233") != std::string::npos) return base::Fail(ErrNoXboxProfile);
      if (http->Body.find("2148916238") != std::string::npos) return base::Fail(ErrChildAccount);
    }
    return base::Fail(base::Wrap(xsts.error(), "xsts"));
  }

  base::Json game_req = {
      {"identityToken", "XBL3.0 x=" + hash + ";" + base::GetString(*xsts, "Token")}};
  auto game = send(ctx, s, {s.Game + "/authentication/login_with_xbox", {}, game_req, {}});
  if (!game) return base::Fail(base::Wrap(game.error(), "minecraft"));
  std::string token = base::GetString(*game, "access_token");

  auto profile = send(ctx, s, {s.Game + "/minecraft/profile", {}, {}, token});
  if (!profile) {
    const httpError* http = profile.error().As<httpError>();
    if (http && http->Status == 404) return base::Fail(ErrNotOwned);
    return base::Fail(base::Wrap(profile.error(), "profile"));
  }

  std::string xuid;
  if (auto claims = jwtClaims(token)) {
    if (const base::Json* x = base::Field(*claims, "xuid"); x && x->is_string()) xuid = *x;
  }
  return entry{client_id,
               tokens.refresh,
               token,
               dashed(base::GetString(*profile, "id")),
               base::GetString(*profile, "name"),
               xuid};
}

std::optional<base::Json> jwtClaims(const std::string& token) {
  size_t dot = token.find('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string_view part(token);
  part.remove_prefix(dot + 1);
  part = part.substr(0, part.find('.'));
  while (!part.empty() && part.back() == '=') part.remove_suffix(1);
  auto bytes = codec::Base64UrlDecode(part);
  if (!bytes) return std::nullopt;
  auto json = base::ParseJson(*bytes);
  if (!json || !json->is_object()) return std::nullopt;
  return std::move(*json);
}

std::string dashed(const std::string& id) {
  if (id.size() != 32) return id;
  return id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) +
         "-" + id.substr(20);
}

// --- a running sign-in ---

Login::~Login() {
  Cancel();
  task_.Join();
}

void Login::Cancel() { ctx_.Cancel(); }

std::unique_ptr<Login> Start(const base::Context& ctx, const std::string& accounts,
                             const std::string& client_id, const Services& services) {
  std::unique_ptr<Login> l(new Login(ctx.WithCancel()));
  Login* run = l.get();
  l->task_ = base::Task([run, accounts, client_id, services] {
    auto account = login(run->ctx_, accounts, client_id, services, *run->Events);
    Result result;
    if (account) {
      result.Account = *account;
    } else {
      result.Err = run->ctx_.Done() ? run->ctx_.Err() : account.error();
    }
    run->Events->Put(std::move(result));
    run->ctx_.Cancel();
  });
  return l;
}

}  // namespace msa
