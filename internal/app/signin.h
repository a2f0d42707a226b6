// Sign-in: a running sign-in of either flow (the program's own device-code
// flow, or the game driver's typed codes), the texts it shows, and the
// accounts of an installed Prism Launcher.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "msa/msa.h"

namespace app {

// One running sign-in. Its codes and its one result arrive in order on one
// queue, so the watcher waits for "a code or the result" with one Take.
struct loginRun {
  std::shared_ptr<msa::Events> events;
  std::function<void()> cancel;  // ends the run; its result is then the cancellation
  bool launcher = false;         // the own flow; false: the driver's typed codes
  std::string id;                // the client id it uses; empty: the driver's own
  std::shared_ptr<void> keep;    // the flow's handle, alive as long as the run

  void Cancel() const {
    if (cancel) cancel();
  }
};

// Which flow a new sign-in uses.
struct SignInWay {
  bool own = false;
  std::string id;

  bool operator==(const SignInWay&) const = default;
};

// The display form of a sign-in address: without "https://" or "http://",
// a leading "www." and a trailing "/".
std::string linkText(std::string_view address);

// A driver sign-in failure as the fixed errors of the own flow: one whose
// text or output names a timed-out code, a declined sign-in or an account
// without the game joins ErrRanOut, ErrDeclined or ErrNotOwned with it.
base::Error pmcSignInErr(const base::Error& err);

// The sentence the sign-in screen shows for a failed sign-in; xboxSite is
// where an Xbox profile is made.
std::string signInProblem(const base::Error& err, std::string_view xboxSite);

// Whether a client id may reach the driver's command line: 1 to 64 hex
// digits and dashes, so it can never be read as an option.
bool safeClientID(std::string_view id);

// --- Prism Launcher ---

// "Prism's sign-in has run out".
extern const base::Error ErrPrismRanOut;

// One Microsoft account of Prism Launcher's "accounts.json".
struct prismAccount {
  std::string Name;
  std::string UUID;
  std::string token;  // the game access token: a secret, never logged
  base::Time exp{};   // when the token runs out

  // The token is there and has more than 5 minutes left.
  bool usable(base::Time now) const;
};

// Prism Launcher's data folders, in the order they are tried; replaceable
// by tests.
extern std::function<std::vector<std::string>()> prismRoots;
// Prism Launcher's current log file; empty when there is none. Replaceable.
extern std::function<std::string()> prismLogFile;

// The first folder of prismRoots that holds "accounts.json"; empty: none.
std::string prismRoot();
// The playable Microsoft accounts of the folder's "accounts.json", sorted by
// lower-cased name; none when it cannot be read or decoded.
std::vector<prismAccount> readPrismAccounts(const std::string& folder);
// The usable account of that name (letter case aside); ErrPrismRanOut when
// there is none or its token runs out within 5 minutes.
base::Result<prismAccount> prismToken(const std::string& name);

}  // namespace app
