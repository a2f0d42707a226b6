// Which sign-in runs: the maker's sign-in setting ("signin.json"), the
// client id Microsoft refused, and a sign-in run of either flow.
#include <cctype>
#include <utility>

#include "app/app.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "web/http.h"

namespace app {
namespace {

constexpr base::Duration kSettingWait = std::chrono::seconds(4);
// The setting is two short texts; an answer or file over this is not one.
constexpr size_t kSettingLimit = 64 << 10;

// The driver's failure texts that name a fixed outcome.
struct DriverOutcome {
  std::string_view marker;
  const base::Error* fixed;
};
const DriverOutcome kDriverOutcomes[] = {
    {"error_auth_timed_out", &msa::ErrRanOut},
    {"error_auth_declined", &msa::ErrDeclined},
    {"error_auth_does_not_own_game", &msa::ErrNotOwned},
};

// Feeds a driver sign-in's code and result into the run's one queue.
void Bridge(const base::Context& task, const std::shared_ptr<pmc::Login>& login,
            msa::Events& events) {
  auto put_code = [&] {
    if (auto code = login->Code.TryTake()) events.Put(msa::Code{code->Code, code->URL});
  };
  for (;;) {
    put_code();
    if (auto done = login->Done.TryTake()) {
      put_code();  // a code that came just before the result goes first
      events.Put(msa::Result{{done->Account.Name, done->Account.UUID}, pmcSignInErr(done->Err)});
      return;
    }
    if (!login->Wake.Wait(task)) return;  // the hub closes
  }
}

}  // namespace

std::string linkText(std::string_view a) {
  if (a.size() > 7 && a.starts_with("https://")) a.remove_prefix(8);
  if (a.size() > 6 && a.starts_with("http://")) a.remove_prefix(7);
  if (a.size() > 3 && a.starts_with("www.")) a.remove_prefix(4);
  if (!a.empty() && a.ends_with('/')) a.remove_suffix(1);
  return std::string(a);
}

base::Error pmcSignInErr(const base::Error& err) {
  if (err.ok()) return {};
  std::string text = err.text();
  if (const pmc::Error* d = err.As<pmc::Error>()) {
    text += ' ';
    for (size_t i = 0; i < d->Lines.size(); i++) text += (i ? " " : "") + d->Lines[i];
  }
  for (const DriverOutcome& o : kDriverOutcomes)
    if (text.find(o.marker) != std::string::npos) return base::Error::Join(*o.fixed, err);
  return err;
}

bool safeClientID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

msa::Services App::msaServices() const {
  return {.Login = Endpoints.MicrosoftLogin,
          .UserAuth = Endpoints.XboxUserAuth,
          .XSTS = Endpoints.XSTS,
          .Game = Endpoints.GameServices,
          .UserAuthHost = Endpoints.UserAuthSite,
          .XboxParty = Endpoints.UserAuthParty,
          .GameParty = Endpoints.GameParty};
}

App::SignInState App::loadSignIn() {
  std::string text =
      base::ReadStateFile(base::JoinPath(Data, base::datafiles::kSignIn), kSettingLimit);
  auto json = base::ParseJson(text);
  if (!json || !json->is_object()) return {};
  SignInState st;
  if (const base::Json* setting = base::Field(*json, "setting"); setting && setting->is_object()) {
    st.method = base::GetString(*setting, "method");
    st.clientId = base::GetString(*setting, "clientId");
  }
  st.rejected = base::GetString(*json, "rejected");
  return st;
}

void App::saveSignIn(const std::string& method, const std::string& clientId,
                     const std::string& rejected) {
  base::Json setting = {{"method", method}};
  if (!clientId.empty()) setting["clientId"] = clientId;
  base::Json out = {{"setting", setting}};
  if (!rejected.empty()) out["rejected"] = rejected;
  // Through a temporary file: a torn write would forget a refused id. A
  // failure is passed over; the next start fetches again.
  IGNORE_ERROR(base::WriteFileAtomic(base::JoinPath(Data, base::datafiles::kSignIn),
                                     base::DumpJson(out, base::JsonStyle::kCompact),
                                     base::kSharedFile));
}

void App::fetchSignInSetting(const base::Context& task) { readSignInSetting(task); }

void App::readSignInSetting(const base::Context& ctx) {
  base::Context c = ctx.WithTimeout(kSettingWait);
  web::Request req;
  req.url = Endpoints.SignInSetting();
  auto res = web::Client::Shared().Do(c, req);
  if (!res) return;
  std::string method, id;
  if ((*res)->status() == 200) {
    auto body = (*res)->ReadAll(kSettingLimit);
    if (!body) return;
    auto json = base::ParseJson(*body);
    if (!json || !json->is_object()) return;
    method = base::GetString(*json, "method");
    id = base::GetString(*json, "clientId");
  } else if ((*res)->status() != 404) {
    return;
  }
  (*res)->Close();
  if (!id.empty() && !safeClientID(id)) {
    // Never handed to the driver, where it could read as an option.
    logf("sign-in setting: client id %s is not one; using none",
         base::Quote(base::Clip(id, 100)).c_str());
    id.clear();
  }

  std::lock_guard lock(signInMu);
  SignInState stored = loadSignIn();
  if (method != stored.method || id != stored.clientId)
    logf("sign-in setting: {Method:%s ClientID:%s}", method.c_str(), id.c_str());
  saveSignIn(method, id, stored.rejected);
}

SignInWay App::signInWay() {
  SignInState st;
  {
    std::lock_guard lock(signInMu);
    st = loadSignIn();
  }
  if (!st.clientId.empty() && !safeClientID(st.clientId)) st.clientId.clear();
  if (st.method == "typed") return {false, st.clientId};
  std::string id = st.clientId.empty() ? Endpoints.ClientID : st.clientId;
  // A build without an id of its own signs in with the driver's.
  if (id.empty() || id == st.rejected) return {false, ""};
  return {true, id};
}

void App::clientRejected(const std::string& id, const base::Error& err) {
  logf("sign-in: Microsoft refused client %s, switching to typed codes: %s", id.c_str(),
       err.text().c_str());
  {
    std::lock_guard lock(signInMu);
    SignInState st = loadSignIn();
    saveSignIn(st.method, st.clientId, id);
  }
  event("signin_fallback", {{"client", id}, {"error", std::string(base::Clip(err.text(), 2000))}},
        true);
}

bool App::renewSignIn(const base::Context& ctx, const std::string& account) {
  if (account.empty()) return true;
  base::Error err = msa::Fresh(ctx, pmc.Accounts, account, msaServices());
  if (err.ok()) return true;
  const bool refused = err.Is(msa::ErrRefused);
  if (!refused && !err.Is(msa::ErrStale)) {
    // The saved sign-in may still start the game.
    logf("renewing sign-in for %s: %s", account.c_str(), err.text().c_str());
    return true;
  }
  logf("sign-in for %s: %s", account.c_str(), err.text().c_str());
  if (refused) {
    if (SignInWay way = signInWay(); way.own && !way.id.empty()) clientRejected(way.id, err);
  }
  signInAgain();
  return false;
}

std::shared_ptr<loginRun> App::newLogin(const base::Context& ctx) {
  SignInWay way = signInWay();
  auto run = std::make_shared<loginRun>();
  run->launcher = way.own;
  run->id = way.id;
  if (way.own) {
    std::shared_ptr<msa::Login> own = msa::Start(ctx, pmc.Accounts, way.id, msaServices());
    run->events = own->Events;
    run->cancel = [own] { own->Cancel(); };
    run->keep = own;
    return run;
  }
  pmc::PMC driver = pmc;
  driver.AzureAppID = way.id;
  std::shared_ptr<pmc::Login> typed = driver.Login(ctx);
  run->events = std::make_shared<msa::Events>();
  run->cancel = [typed] { typed->Cancel(); };
  run->keep = typed;
  go([typed, events = run->events](const base::Context& task) { Bridge(task, typed, *events); });
  return run;
}

}  // namespace app
