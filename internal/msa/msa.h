// Microsoft sign-in: a device code carried through Xbox Live and the game
// services to a game access token and the player's profile, kept in the
// account file that the game driver shares ("--msa-db-file").
//
//   auto login = msa::Start(ctx, accounts, client_id, services);
//   while (auto ev = login->Events->Take(ctx)) {
//     if (auto* code = std::get_if<msa::Code>(&*ev)) Show(code->User, code->URL);
//     else { Finish(std::get<msa::Result>(*ev)); break; }
//   }
//
// Before a launch, Fresh renews a saved sign-in whose game token runs out
// within two hours. Every wait and every "now" comes from the context's
// clock; each request has 30 s within the caller's context.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/context.h"
#include "base/error.h"

namespace msa {

// Fixed errors, compared with Is (also when wrapped).
extern const base::Error ErrRanOut;         // "the code ran out"
extern const base::Error ErrDeclined;       // "sign-in was declined"
extern const base::Error ErrNotOwned;       // "this account doesn't own Minecraft"
extern const base::Error ErrNoXboxProfile;  // "this account has no Xbox profile"
extern const base::Error ErrChildAccount;   // "a child account needs to be added to a family"
extern const base::Error ErrStale;          // "the saved sign-in no longer works"
extern const base::Error ErrRefused;        // "Microsoft refuses this sign-in's client ID"

// Where the services answer, and the values of theirs that the requests
// carry. The defaults are the public services.
struct Services {
  std::string Login = "https://login.live.com";  // device codes and tokens
  std::string UserAuth = "https://user.auth.xboxlive.com";
  std::string XSTS = "https://xsts.auth.xboxlive.com";
  std::string Game = "https://api.minecraftservices.com";
  // The user-authentication service's host name, in the scope and as
  // "SiteName".
  std::string UserAuthHost = "user.auth.xboxlive.com";
  // "RelyingParty" of the Xbox user token and of the XSTS token.
  std::string XboxParty = "http://auth.xboxlive.com";
  std::string GameParty = "rp://api.minecraftservices.com/";
};

// The code to show: what the player types, and the address to open (which
// already carries the code).
struct Code {
  std::string User, URL;
};

struct Account {
  std::string Name;  // the profile name
  std::string UUID;  // 8-4-4-4-12
};

struct Result {
  msa::Account Account;
  base::Error Err;
};

// What a running sign-in delivers, in order: a code (none when it fails
// before one exists), then exactly one Result.
using Event = std::variant<Code, Result>;

// A thread-safe first-in, first-out queue of events: Put never waits, so
// one reader waits for "a code or the result, whichever comes first" with one
// Take. Other sign-in flows may feed a queue of their own.
class Events {
 public:
  void Put(Event ev);
  std::optional<Event> TryTake();
  // Waits for the next event; none when the context ends first.
  std::optional<Event> Take(const base::Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> queue_;
};

// A running device-code sign-in. Destroying it cancels the sign-in and waits
// for its task.
class Login {
 public:
  ~Login();
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;
  // Ends the sign-in: its result is the cancellation error, and nothing is
  // written.
  void Cancel();

  const std::shared_ptr<msa::Events> Events = std::make_shared<msa::Events>();

 private:
  friend std::unique_ptr<Login> Start(const base::Context&, const std::string&, const std::string&,
                                      const Services&);
  explicit Login(base::Context ctx) : ctx_(std::move(ctx)) {}
  base::Context ctx_;
  base::Task task_;
};

// Starts a device-code sign-in with the client identifier, at once. Success
// stores the sign-in first in the account file at `accounts`. An empty
// identifier fails at once with an error that wraps ErrRefused.
std::unique_ptr<Login> Start(const base::Context& ctx, const std::string& accounts,
                             const std::string& client_id, const Services& services = {});

// Renews the saved sign-in of the account `name` (letter case counts) when
// its game token runs out within two hours; no error when nothing needed
// doing (no such entry of ours, or a token with time left) or the renewal
// worked. ErrStale, or an error wrapping ErrRefused, means a new sign-in is
// needed.
base::Error Fresh(const base::Context& ctx, const std::string& accounts, const std::string& name,
                  const Services& services = {});

}  // namespace msa
