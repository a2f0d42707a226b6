// The accounts: the start-up check, the running sign-in and its outcome, and
// switching between accounts.
#include <algorithm>
#include <map>
#include <utility>
#include <variant>

#include "app/app.h"
#include "base/strings.h"

namespace app {
namespace {

// Where an Xbox profile is made, as a bare domain: "xbox.com".
std::string BareDomain(std::string_view site) {
  std::string host = linkText(site);
  if (size_t slash = host.find('/'); slash != std::string::npos) host.resize(slash);
  return host;
}

}  // namespace

std::string signInProblem(const base::Error& err, std::string_view xboxSite) {
  if (err.Is(msa::ErrDeclined)) return "Sign-in was cancelled. Try again.";
  if (err.Is(msa::ErrNotOwned))
    return "That Microsoft account doesn't have Minecraft. Sign in with the one you play "
           "Minecraft with.";
  if (err.Is(msa::ErrNoXboxProfile))
    return "That Microsoft account needs an Xbox profile first. Make one at " +
           BareDomain(xboxSite) + ", then try again.";
  if (err.Is(msa::ErrChildAccount))
    return "A grown-up needs to add this account to their Microsoft family first, then try "
           "again.";
  return "Couldn't reach Microsoft. Check the internet, then try again.";
}

void App::tellAccount(const std::string& name) {
  if (Report) Report->SetAccount(name);
}

void App::checkAccounts(const base::Context& task) {
  std::vector<pmc::Account> list;
  if (auto listed = pmc.ListAccounts(task); listed) {
    list = std::move(*listed);
  } else {
    logf("accounts: %s", listed.error().text().c_str());
  }
  std::vector<pmc::Account> prism = prismAccounts();
  list.insert(list.end(), prism.begin(), prism.end());

  if (!list.empty()) {
    setAccounts(list);
    startPrepare();
    // A sign-in asked for meanwhile (an account being added, or the saved
    // one to be renewed) keeps its sign-in screen.
    update([](app::Snapshot& s) {
      if (s.Screen == ScreenNone || (s.Screen == ScreenSignIn && !s.Adding && !s.Again)) {
        s.Screen = ScreenWorlds;
      }
    });
    return;
  }
  update([](app::Snapshot& s) { s.Screen = ScreenWorlds; });
  if (offerPrism()) return;
  // The first sign-in follows the setting of this start, not the last one.
  readSignInSetting(task);
  if (task.Done()) return;
  startLogin();
}

void App::setAccounts(const std::vector<pmc::Account>& list) {
  std::vector<std::string> names;
  std::map<std::string, std::string> uuids;
  for (const pmc::Account& a : list) {
    names.push_back(a.Name);
    uuids[a.Name] = a.UUID;  // a repeated name keeps its last UUID
  }
  std::sort(names.begin(), names.end());
  // An account both the driver and Prism Launcher know is listed once.
  names.erase(std::unique(names.begin(), names.end()), names.end());

  std::string current;
  {
    std::lock_guard lock(mu);
    if (!names.empty() && !std::binary_search(names.begin(), names.end(), set.Account))
      set.Account = names.front();  // not saved: the file keeps what the player chose
    current = set.Account;
  }
  tellAccount(current);
  update([&](app::Snapshot& s) {
    s.Accounts = names;
    s.Current = current;
    s.UUIDs = uuids;
  });
}

void App::startLogin() {
  base::Context run_ctx = ctx.WithCancel();
  std::shared_ptr<loginRun> run = newLogin(run_ctx);
  std::function<void()> previous;
  std::shared_ptr<loginRun> replaced;  // let go of outside mu: it may join the flow's task
  {
    std::lock_guard lock(mu);
    previous = std::exchange(loginCancel, [run_ctx] { run_ctx.Cancel(); });
    replaced = std::exchange(login, run);
  }
  if (previous) previous();  // the older run ends quietly
  update([](app::Snapshot& s) {
    s.Code.clear();
    s.CodeURL.clear();
    s.SignInProblem.clear();
  });
  go([this, run, run_ctx](const base::Context& task) { watchLogin(task, run, run_ctx); });
}

void App::watchLogin(const base::Context& task, std::shared_ptr<loginRun> run,
                     base::Context runCtx) {
  for (;;) {
    std::optional<msa::Event> ev = run->events->Take(task);
    if (!ev) return;  // the hub closes; Close has cancelled the run
    if (const msa::Code* code = std::get_if<msa::Code>(&*ev)) {
      {
        std::lock_guard lock(mu);
        codeAt = std::chrono::system_clock::now();
      }
      std::string link = run->launcher ? Endpoints.DefaultLinkText : linkText(code->URL);
      update([&](app::Snapshot& s) {
        s.Code = code->User;
        s.CodeURL = code->URL;
        s.LinkText = link;
      });
      continue;
    }
    const msa::Result& result = std::get<msa::Result>(*ev);
    {
      std::lock_guard lock(mu);
      if (login == run) login.reset();
    }
    if (!result.Err.ok()) {
      // A cancelled run (replaced, given up, or the hub closing) leaves no
      // trace.
      if (result.Err.Is(base::ErrCanceled) || runCtx.Done() || ctx.Done()) return;
      loginFailed(*run, result.Err);
      return;
    }
    loggedIn(result.Account);
    return;
  }
}

void App::loginFailed(const loginRun& run, const base::Error& err) {
  logf("sign-in: %s", err.text().c_str());
  report::Fields fields = {{"ok", false}, {"error", std::string(base::Clip(err.text(), 2000))}};
  {
    std::lock_guard lock(mu);
    if (codeAt != base::Time{}) fields["secs"] = secs(std::chrono::system_clock::now() - codeAt);
  }
  event("signin", fields, true);

  if (run.launcher && err.Is(msa::ErrRefused)) {
    clientRejected(run.id, err);
    startLogin();  // now with typed codes
    return;
  }
  if (err.Is(msa::ErrRanOut)) {
    startLogin();  // a new code, no problem to show
    return;
  }
  std::string problem = signInProblem(err, Endpoints.XboxSite);
  update([&](app::Snapshot& s) {
    s.Code.clear();
    s.SignInProblem = problem;
  });
}

void App::loggedIn(const msa::Account& account) {
  logf("signed in as %s", account.Name.c_str());
  tellAccount(account.Name);
  report::Fields fields = {{"ok", true}};
  {
    std::lock_guard lock(mu);
    if (codeAt != base::Time{}) fields["secs"] = secs(std::chrono::system_clock::now() - codeAt);
    set.Account = account.Name;
  }
  event("signin", fields);
  saveSettings();

  // The driver lists every account of the file, the new one among them.
  std::vector<pmc::Account> list = pmc.ListAccounts(ctx).value_or(std::vector<pmc::Account>{});
  if (list.empty()) list.push_back({account.Name, account.UUID});
  setAccounts(list);
  update([](app::Snapshot& s) {
    s.Screen = ScreenWorlds;
    s.Code.clear();
    s.Adding = false;
    s.Again = false;
  });
  startPrepare();
  go([this](const base::Context& task) { IGNORE_ERROR(side().worldSignIn(task)); });
}

void App::signInAgain() {
  {
    std::lock_guard lock(mu);
    set.Account.clear();  // not saved: a sign-in or a switch sets it again
  }
  update([](app::Snapshot& s) {
    s.Again = true;
    s.Starting.clear();
    s.Screen = s.Accounts.size() > 1 ? ScreenSignIn : ScreenWorlds;
  });
  startLogin();
}

void App::RetrySignIn() {
  bool running;
  {
    std::lock_guard lock(mu);
    running = login != nullptr;
  }
  if (!running) startLogin();
}

void App::AddAccount() {
  update([](app::Snapshot& s) {
    s.Screen = ScreenSignIn;
    s.Adding = true;
    s.Again = false;
    s.Code.clear();
    s.SignInProblem.clear();
  });
  startLogin();
}

void App::endLogin() {
  std::function<void()> cancel;
  std::shared_ptr<loginRun> run;  // let go of outside mu
  {
    std::lock_guard lock(mu);
    cancel = std::exchange(loginCancel, nullptr);
    run = std::exchange(login, nullptr);
  }
  if (cancel) cancel();
}

void App::CancelAddAccount() {
  endLogin();
  update([](app::Snapshot& s) {
    s.Screen = ScreenWorlds;
    s.Adding = false;
    s.Code.clear();
    s.SignInProblem.clear();
  });
}

void App::SwitchAccount(const std::string& name) {
  {
    std::lock_guard lock(mu);
    set.Account = name;
  }
  saveSettings();
  tellAccount(name);
  {
    // The store's lists were the previous account's.
    std::lock_guard lock(mu);
    storeWorlds.reset();
    thrown.clear();
    storeHeard = false;
  }
  update([&](app::Snapshot& s) {
    s.Current = name;
    s.Friends.clear();
    s.Asks.clear();
    s.Suggested.clear();
    s.Groups.clear();
  });
  if (!side().worldClient())
    go([this](const base::Context& task) { IGNORE_ERROR(side().worldSignIn(task)); });
}

}  // namespace app
