// The world store connection: clients built for each use, the machine id,
// plain bearer calls and the sign-in that trades the game's access token
// for a store key.
#include <sys/random.h>

#include <cstdio>
#include <utility>

#include "app/app.h"
#include "app/signin.h"
#include "app/store_side.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "base/strings.h"
#include "web/http.h"
#include "web/url.h"

namespace app {
namespace {

// What is read of a key-exchange answer and of a bearer call's answer.
constexpr size_t kSignInAnswerLimit = 64 << 10;
constexpr size_t kCallAnswerLimit = 1 << 20;

std::string Trimmed(std::string_view server) {
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  return std::string(server);
}

bool IsHexID(std::string_view id) {
  if (id.size() != 24) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool LoopbackHost(std::string_view host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace

std::string randID() {
  unsigned char bytes[12];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool SafeForKeys(std::string_view address) {
  auto url = web::ParseUrl(address);
  if (!url) return false;
  if (url->scheme == "https") return true;
  return url->scheme == "http" && LoopbackHost(url->host);
}

StoreSide::StoreSide(App& app) : app_(app) {
  PrismToken = [](const std::string& account) -> base::Result<std::string> {
    ASSIGN_OR_RETURN(prismAccount prism, prismToken(account));
    return prism.token;
  };
}

std::string StoreSide::pcID() {
  std::lock_guard lock(pcMu_);
  if (!pc_.empty()) return pc_;
  const std::string path = base::JoinPath(app_.Data, base::datafiles::kPcId);
  // A file is taken only as a whole id: a torn or edited one would name
  // this computer with text the store cannot match.
  std::string text(base::TrimSpace(base::ReadStateFile(path, 4096)));
  if (IsHexID(text)) return pc_ = text;
  pc_ = randID();
  if (base::Error err = base::WriteFileAtomic(path, pc_); !err.ok())
    app_.logf("pc id: %s", err.text().c_str());
  return pc_;
}

std::shared_ptr<worldsync::Client> StoreSide::worldClient() {
  const std::string server = Trimmed(app_.worldServer());
  std::string key, settings_token;
  {
    std::lock_guard lock(app_.mu);
    settings_token = app_.set.WorldToken;
    if (auto it = app_.set.WorldKeys.find(app_.set.Account); it != app_.set.WorldKeys.end())
      key = it->second;
  }
  std::string token = app_.env("SKERROW_WORLDS_TOKEN");
  if (token.empty()) token = key.empty() ? settings_token : key;
  if (server.empty() || token.empty()) return nullptr;
  // A key sent in the clear could be read on the way: only https, or
  // plain http to this computer (a store under test).
  if (!SafeForKeys(server)) return nullptr;
  auto c = std::make_shared<worldsync::Client>();
  c->Server = server;
  c->Token = std::move(token);
  c->PC = pcID();
  c->StateDir = base::JoinPath(app_.Data, base::datafiles::kWorlds);
  c->Log = app_.Log;
  return c;
}

std::shared_ptr<worldsync::Client> StoreSide::worldClientAs(const std::string& account) {
  auto c = worldClient();
  if (!c) return nullptr;
  std::lock_guard lock(app_.mu);
  auto it = app_.set.WorldKeys.find(account);
  if (it == app_.set.WorldKeys.end() || it->second.empty()) return nullptr;
  c->Token = it->second;
  return c;
}

std::pair<std::shared_ptr<worldsync::Client>, std::string> StoreSide::worldClientFor(
    const base::Context& ctx) {
  if (auto c = worldClient()) return {c, ""};
  if (base::Error err = worldSignIn(ctx); !err.ok()) return {nullptr, err.text()};
  if (auto c = worldClient()) return {c, ""};
  return {nullptr, std::string(kNoConnection)};
}

std::pair<std::string, std::string> StoreSide::worldKey() {
  if (auto c = worldClient()) return {c->Server, c->Token};
  return {app_.worldServer(), ""};
}

base::Result<int> StoreSide::worldCall(const base::Context& ctx, std::string_view method,
                                       std::string_view path, const base::Json* body,
                                       base::Json* result) {
  auto c = worldClient();
  if (!c) return base::Fail(base::Error::New("no key"));
  web::Request req;
  req.method = std::string(method);
  req.url = c->Server + std::string(path);
  req.headers.push_back({"Authorization", "Bearer " + c->Token});
  if (body) {
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = web::Body::Bytes(base::DumpJson(*body, base::JsonStyle::kCompact));
  }
  base::Context call = ctx.WithTimeout(app_.Times.Request);
  ASSIGN_OR_RETURN(auto resp, web::Client::Shared().Do(call, req));
  const int status = resp->status();
  if (status == 200 && result) {
    auto value = base::ReadJson(*resp, kCallAnswerLimit);
    if (value) *result = std::move(*value);
  }
  resp->Close();
  call.Cancel();
  return status;
}

base::Result<StoreSide::Exchange> StoreSide::exchange(const base::Context& ctx,
                                                      const std::string& server,
                                                      const std::string& token) {
  if (!SafeForKeys(server)) return base::Fail(base::Error::New("world store: not a safe address"));
  web::Request req;
  req.method = "POST";
  req.url = Trimmed(server) + "/v1/signin/minecraft";
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = web::Body::Bytes(
      base::DumpJson(base::Json{{"accessToken", token}}, base::JsonStyle::kCompact));
  base::Context call = ctx.WithTimeout(app_.Times.Request);
  ASSIGN_OR_RETURN(auto resp, web::Client::Shared().Do(call, req));
  Exchange out;
  out.Status = resp->status();
  if (auto value = base::ReadJson(*resp, kSignInAnswerLimit); value && value->is_object())
    out.Answer = std::move(*value);
  else
    out.Answer = base::Json::object();
  resp->Close();
  call.Cancel();
  return out;
}

base::Result<StoreKey> StoreSide::storeSignIn(const base::Context& ctx, const std::string& token) {
  const std::string server = app_.worldServer();
  if (!SafeForKeys(server)) return base::Fail(base::Error::Shown(std::string(kNoConnection)));
  ASSIGN_OR_RETURN(Exchange ex, exchange(ctx, server, token));
  std::string key = base::GetString(ex.Answer, "key");
  if (ex.Status == 200 && !key.empty())
    return StoreKey{.Key = std::move(key), .Name = base::GetString(ex.Answer, "name")};
  return base::Fail(base::Errorf("world store: %d %s %s", ex.Status,
                                 std::string(web::StatusText(ex.Status)).c_str(),
                                 base::GetString(ex.Answer, "error").c_str()));
}

base::Error StoreSide::worldSignIn(const base::Context& ctx) {
  std::string account;
  {
    std::lock_guard lock(app_.mu);
    account = app_.set.Account;
  }
  if (account.empty() || app_.pmc.Accounts.empty()) return base::Error::Shown("Sign in first.");
  const std::string server = app_.worldServer();

  auto keep = [&](const std::string& key) {
    {
      std::lock_guard lock(app_.mu);
      app_.set.WorldKeys[account] = key;
    }
    app_.saveSettings();
  };

  if (app_.viaPrism(account)) {
    auto token = PrismToken ? PrismToken(account)
                            : base::Result<std::string>(base::Fail(base::Error::New("no Prism")));
    if (!token)
      return base::Error::Shown(
          "Couldn't sign you in. Open Prism and check you're signed in there, then try again.");
    auto got = storeSignIn(ctx, *token);
    if (!got) {
      app_.logf("world sign-in through Prism: %s", got.error().text().c_str());
      return base::Error::Shown(std::string(kNoConnection));
    }
    keep(got->Key);
    app_.go([this](const base::Context& task) { checkHosting(task); });
    return {};
  }

  if (!SafeForKeys(server)) {
    app_.logf("world sign-in: %s is neither https nor this computer", base::Quote(server).c_str());
    return base::Error::Shown(std::string(kNoConnection));
  }
  bool renewed = false;
  while (true) {
    auto token = app_.pmc.AccessToken(account);
    if (!token) {
      app_.logf("world sign-in: %s", token.error().text().c_str());
      return base::Error::Shown("Sign in to Minecraft again.");
    }
    auto got = exchange(ctx, server, *token);
    if (!got) {
      app_.logf("world sign-in: %s", got.error().text().c_str());
      return base::Error::Shown(std::string(kNoConnection));
    }
    const std::string code = base::GetString(got->Answer, "error");
    if (got->Status == 401 && code == "minecraft_signin" && !renewed) {
      renewed = true;
      if (base::Error err = app_.pmc.Refresh(ctx, account); !err.ok()) {
        app_.logf("world sign-in: renewing the Minecraft sign-in: %s", err.text().c_str());
      } else {
        app_.logf("world sign-in: renewed the Minecraft sign-in");
        continue;
      }
    }
    const std::string key = base::GetString(got->Answer, "key");
    if (got->Status == 200 && !key.empty()) {
      const std::string name = base::GetString(got->Answer, "name");
      keep(key);
      app_.go([this, key, name](const base::Context&) { tieToAccount(key, name); });
      app_.logf("world sign-in: %s has a key", name.c_str());
      app_.go([this](const base::Context& task) { checkHosting(task); });
      app_.event("world_signin", {{"ok", true}});
      return {};
    }
    const std::string status_text =
        std::to_string(got->Status) + " " + std::string(web::StatusText(got->Status));
    app_.logf("world sign-in: %s %s", status_text.c_str(), code.c_str());
    app_.event("world_signin", {{"ok", false}, {"status", got->Status}, {"error", code}}, true);
    const std::string message = base::GetString(got->Answer, "message");
    return base::Error::Shown(message.empty() ? "Couldn't connect. Try again in a few minutes."
                                              : message);
  }
}

}  // namespace app
