// The self-updater: puts a newer build from the update server in place of
// the program file for the next start, and goes back to the build before
// it when the new one is started four times without being confirmed.
//
// Beside the program file: <program>.new (a download being installed),
// <program>.prev (the build before the last update), <program>.bad (a
// build given up). In the data directory: update.json (State).
//
//   selfup::Updater up{.Base = base, .Version = VELTRIN_VERSION, .Data = data};
//   if (std::string path = up.Guard(); !path.empty()) selfup::Run(path);
//   ...
//   auto got = up.Check(ctx.WithTimeout(30min));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "web/http.h"

namespace selfup {

// The update server's record of the newest build for this platform.
struct Release {
  std::string Version;
  std::string URL;
  std::string SHA256;  // 64 hex digits, either case
  int64_t Size = 0;
};

// "{Version:2026.12.18-1 URL:https://... SHA256:ab... Size:123}".
std::string Describe(const Release& r);

// update.json.
struct State {
  std::string Trying;            // a build put in place and not yet confirmed
  std::string Previous;          // the build it replaced, kept as <program>.prev
  int Attempts = 0;              // starts of Trying so far
  std::vector<std::string> Bad;  // given up; never installed again
  std::string RolledBack;        // given up by the last roll-back, until reported
  bool operator==(const State&) const = default;
};

struct Updater {
  std::string Base;                   // the update server's base address, ending in "/"
  std::string Version;                // the running build's; empty or "dev": no updates
  std::string Data;                   // holds update.json
  web::Client* HTTP = nullptr;        // null: the shared client, 600 s a request
  std::shared_ptr<base::Logger> Log;  // null: nothing is logged
  std::string Exe;                    // the program file; empty: our own, links resolved
  std::function<void(const std::string& version)> OnSwap;
  std::function<void(const base::Error&)> OnFail;  // for the caller's update loop

  // At a start of the window process: counts a start of an unconfirmed
  // build and goes back to the previous one at the fourth. A non-empty
  // result is the program to run instead (Run).
  std::string Guard();
  // Confirms the running build.
  void MarkGood();
  // The version given up by the last roll-back, once.
  std::string TakeRolledBack();
  // A newer build waiting on disk for the next start, or empty.
  std::string Pending();
  // Looks for a newer build and puts it in place; its version, or empty
  // when there is none (or this build takes no updates).
  base::Result<std::string> Check(const base::Context& ctx);

 private:
  State load() const;
  void save(const State& s) const;
  base::Result<std::string> exe() const;
  bool inPlace(const std::string& version) const;
  base::Result<Release> getJSON(const base::Context& ctx, bool& found) const;
  base::Error download(const base::Context& ctx, const Release& r, const std::string& target) const;
  void log(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
};

// update.json of a data directory; empty when missing or unreadable.
State ReadState(const std::string& data);
// Writes update.json (through ".tmp" and a rename).
base::Error WriteState(const std::string& data, const State& s);

// Version order: true when both parse (year.month.day-build) and a is later.
bool Newer(const std::string& a, const std::string& b);

// The trimmed output of `program -version`, under 20 s.
base::Result<std::string> VersionOf(const base::Context& ctx, const std::string& program);

// Keeps the arguments and the program's own path of this start; call first
// thing in main. After an update the system reports the running file as
// deleted, so the path is read only here.
void AtStart(int argc, char** argv);
// The program's own path as it was at start; empty when unknown.
std::string OwnPath();

// Replaces this process with program, passing the arguments of this start
// and the environment. Descriptors are closed on the way, so the new image
// inherits no socket, lock or log. Returns only when that fails.
void Run(const std::string& program);

// Whether an address may serve updates: https with a host, or http to
// 127.0.0.1 (tests and local servers); never with user info.
bool SafeAddress(const std::string& url);

}  // namespace selfup
