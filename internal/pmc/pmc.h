// The game driver: every game install, driver-side account operation and
// game start is one run of the driver executable, a command line built here
// and the driver's machine output read back line by line as events. Also
// the helpers for game processes another launcher started.
//
// Each operation runs its own driver process; nothing is kept between calls
// and no lock is taken.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/log.h"
#include "base/slot.h"

namespace proc {
class Process;
}

namespace pmc {

// "this build has no portablemc inside": Extract of an empty image, and every
// driver run while Exe is empty.
extern const base::Error ErrNoDriver;

// Writes the build's driver image as <dir>/portablemc-5.0.6, mode 0755, unless
// that file already holds it; returns its path. A program calling it links an
// image library: pmc_image (VELTRIN_DRIVER_IMAGE, none by default) or another.
base::Result<std::string> Extract(const std::string& dir);
// The same with any image.
base::Result<std::string> Extract(const std::string& dir, std::string_view image);

// A failed driver run, the payload of its base::Error (found with As<Error>).
// The text is "portablemc: " + Msg + " (" + Err's text + ")".
struct Error {
  std::vector<std::string> Lines;  // one per error event: its kind and fields joined by spaces
  std::string Msg;                 // Lines joined by "; ", else the trimmed standard error
  base::Error Err;                 // the process failure ("exit status 1")
  // Whether the failure names a network problem.
  bool Offline() const;
};

struct Account {
  std::string Name, UUID;
};

// The address to open and the code to type for a sign-in through the driver.
struct DeviceCode {
  std::string URL, Code;
};

struct LoginResult {
  pmc::Account Account;
  base::Error Err;
};

// A running sign-in: at most one code, then exactly one result. Destroying
// the handle cancels the sign-in and waits for its task.
class Login {
 public:
  ~Login();
  // Ends the sign-in: a driver still running is killed and the result is the
  // cancellation error.
  void Cancel();

  // Notified at each put on Code or Done, to wait for either.
  base::Signal Wake;
  base::Slot<DeviceCode> Code{&Wake};
  base::Slot<LoginResult> Done{&Wake};

 private:
  friend struct PMC;
  explicit Login(base::Context ctx) : ctx_(std::move(ctx)) {}
  base::Context ctx_;
  base::Task task_;
};

// How the process helpers reach the system; tests replace the fields.
struct ProcessTools {
  std::string ps = "ps";
  std::string pgrep = "pgrep";
  // Sends sig to pid; 0 or an errno.
  std::function<int(pid_t pid, int sig)> signal;
  // A process's start time; null: proc::StartTime.
  std::function<base::Result<uint64_t>(pid_t pid)> start_time;
  base::Clock* clock = nullptr;  // null: the real clock
};

// The handle of one started game: one launched through the driver, or one
// adopted from another launcher.
class Game {
 public:
  // A launched game still running is closed; an adopted one is only no
  // longer watched. Either way its task is joined.
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // Closed once the game has ended.
  const base::Event& Done() const { return done_; }
  // Waits for the end; the run's error.
  base::Error Wait();
  // Kills the game: a launched game's whole driver process group, an adopted
  // process and its children. Nothing when it has not started or has ended.
  void Close();

  // Closed once the game has started (or its run ended first); always
  // before Done.
  base::Event Started;

 private:
  friend struct PMC;
  friend std::shared_ptr<Game> Adopt(pid_t pid, const ProcessTools& tools);
  Game() = default;

  base::Event done_;
  base::Error err_;  // stored before done_ closes
  std::mutex mu_;
  proc::Process* process_ = nullptr;  // while the driver runs
  bool close_asked_ = false;          // Close came before the driver started
  // An adopted game.
  pid_t pid_ = 0;
  uint64_t start_time_ = 0;
  bool has_start_time_ = false;
  ProcessTools tools_;
  base::Context stop_ = base::Context::Background();
  base::Task task_;
};

// One launch request.
struct Start {
  std::string Target;   // the driver's version target, "fabric:1.21.1:0.16.9"
  std::string GameDir;  // the folder the game runs in
  std::string Account;  // a signed-in account's name; empty: none
  std::string Java;     // the Java executable; empty: the driver chooses
  std::string World;    // a world folder to open at start
  std::string Server;   // a server to join at start, when World is empty
  int ServerPort = 0;   // 0 and 25565 are not passed
  std::vector<std::string> JVMArgs;
  bool Offline = false;  // start from what is installed, fetching nothing
  // The game's run as text: each event but downloads and the ignored kinds,
  // its fields joined by spaces, uncut.
  std::function<void(const std::string&)> OnGameLog;
};

// The wrapper, one per hub; copied for a sign-in with its own client id.
struct PMC {
  std::string Exe;                    // the driver executable, as Extract returned it
  std::string MainDir;                // <data>/minecraft; every run's working folder
  std::string Accounts;               // <data>/portablemc_msa.json
  std::string AzureAppID;             // handed to a driver-side sign-in; empty: the driver's own
  std::shared_ptr<base::Logger> Log;  // null: nothing is logged

  // Installs the target into gameDir; the Java executable the driver loaded
  // (empty when it named none). progress gets files done and in all, bytes
  // done and in all.
  using Progress =
      std::function<void(int64_t files, int64_t files_all, int64_t bytes, int64_t bytes_all)>;
  base::Result<std::string> Install(const base::Context& ctx, const std::string& target,
                                    const std::string& gameDir,
                                    const Progress& progress = nullptr) const;
  // The driver's accounts; none, without a run, when the account file is
  // missing.
  base::Result<std::vector<Account>> ListAccounts(const base::Context& ctx) const;
  // Starts a device-code sign-in through the driver.
  std::unique_ptr<pmc::Login> Login(const base::Context& ctx) const;
  // Starts the game, bound to no context: it lives until it ends or the
  // handle is closed. A failure to start is the run's error.
  std::shared_ptr<Game> Launch(const pmc::Start& start) const;
  // The account's game access token from the account file.
  base::Result<std::string> AccessToken(const std::string& name) const;
  // Renews the account's sign-in.
  base::Error Refresh(const base::Context& ctx, const std::string& name) const;
};

// Watches a process started elsewhere; Started is closed from the start and
// the error is always none. A process id that comes back with another start
// time is another process: the game has ended.
std::shared_ptr<Game> Adopt(pid_t pid, const ProcessTools& tools = {});
// Looks for a Java process holding the marker at once and then every second;
// 0 when the context ends first.
pid_t FindGame(const base::Context& ctx, const std::string& marker, const ProcessTools& tools = {});
// A running Java process holding the marker in its command line, else 0.
pid_t Running(const std::string& marker, const ProcessTools& tools = {});
// Whether the process is alive and a Java process.
bool IsGame(pid_t pid, const ProcessTools& tools = {});

}  // namespace pmc
