// The hub of the window process: the one Snapshot the window draws, the
// settings, game preparation, start-up and shut-down. The shell fills the
// given fields, calls Start, hands the window a Snapshot for every frame and
// Close once the window loop has ended (after WaitGame when a game runs).
//
// Every change of the snapshot goes through update: the change runs under mu
// and must neither take mu again nor wait for disk, network, the driver or
// the window; Changed is called after mu is released. mu is never held
// across disk, network, driver, reporter or redraw calls.
//
// Every task the hub starts runs in one task group under ctx; Close cancels
// ctx and joins them all, so the App may be destroyed right after it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/endpoints.h"
#include "app/face.h"
#include "app/locks.h"
#include "app/prism_instance.h"
#include "app/settings.h"
#include "app/signin.h"
#include "app/snapshot.h"
#include "app/world_side.h"
#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/log.h"
#include "base/ranked_mutex.h"
#include "finder/finder.h"
#include "invite/listener.h"
#include "minipack/minipack.h"
#include "pack/pack.h"
#include "pmc/pmc.h"
#include "report/recorder.h"

namespace app {

class Loading;

// One change of the queue: shown at once by `show`, then sent by `request`
// with the store client that was current when it was queued (none: it fails
// "not signed in") under the App's context; each request bounds its own
// time. `what` names it in the log, `cant` is its notice when it fails.
struct QueuedChange {
  std::string what;
  std::string cant;
  std::function<void(Snapshot&)> show;
  std::function<base::Error(const base::Context&)> request;
};

// The texts the preparation shows.
inline constexpr std::string_view kPrepOffline =
    "Couldn't get Minecraft ready. Check the internet, then try again.";
inline constexpr std::string_view kPrepAgain =
    "Couldn't get Minecraft ready. Try again in a moment.";
inline constexpr std::string_view kPrepNoSpace =
    "This computer is out of space. Free some up, then try again.";
inline constexpr std::string_view kPrepNoDriver = "This build has no game driver inside.";

// The name of the built-in server row.
inline constexpr std::string_view kBuiltinServerName = "Dovrel server";

class App {
 public:
  using Change = std::function<void(app::Snapshot&)>;

  App();
  ~App();  // closes when still open
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- Given by the shell before Start, never changed afterwards ---
  finder::Places Places;
  std::string Data;                          // the data directory
  std::string GameDir;                       // the game folder
  std::shared_ptr<base::Logger> Log;         // none: standard error
  std::function<void()> Changed;             // redraw; may be empty
  std::string IconICNS;                      // the icon given to the game app bundle
  std::function<void()> Raise;               // to the front; may be empty
  std::function<void()> Leave;               // close and exit; may be empty
  std::shared_ptr<report::Recorder> Report;  // may be null
  app::Endpoints Endpoints;
  std::shared_ptr<WorldSide> World;  // none: NoWorldSide
  // The game driver's bytes; none: the image the program carries. An empty
  // one means no driver (as in a build without one).
  std::optional<std::string> DriverImage;
  // Opens the loopback listener; empty: invite::Listener::Start. Tests and
  // tools replace it.
  std::function<base::Result<std::unique_ptr<invite::Listener>>(invite::Listener::InviteFn,
                                                                invite::Listener::RaiseFn)>
      OpenListener;

  // --- The shell's calls ---
  // Sets the hub up and starts its long tasks; an error ends the start.
  base::Error Start();
  // Shuts the hub down and joins every task it started. Once only; the
  // destructor calls it when the shell did not.
  void Close();
  app::Snapshot Snapshot();
  // Rereads the local world and server lists.
  void Refresh();
  bool GameOpen();
  // Returns once no game runs.
  void WaitGame();
  // The player's head by UUID, for the window's Face hook: at once from
  // memory, null while unknown (and before Start); a fetched head redraws.
  FaceImage Face(std::string_view uuid);

  // --- The window's actions ---
  void ShowScreen(Screen screen);
  void DismissNotice();
  // Starts the preparation again unless it runs.
  void RetryPrepare();

  // --- Shared by the hub's parts and the world side ---
  // The one way to change the snapshot; an empty change only redraws.
  void update(const Change& change);
  void Notify(std::string text);
  void saveSettings();
  void loadSettings();
  MainWorld mainWorld();
  // Whether a check, a game, a start, play or a save after play is under way.
  bool Busy();
  // The world store's base address: SKERROW_WORLDS_SERVER, the settings',
  // else the default.
  std::string worldServer();
  // Whether the account signs in through Prism Launcher.
  bool viaPrism(const std::string& account);
  void startPrepare();
  std::string knownJava();
  std::string gameJava(const std::string& java);
  // Runs fn as a task of the hub; nothing once the hub is closing.
  void go(std::function<void(const base::Context&)> fn);
  // Records a usage event; Soon follows when `failed`.
  void event(std::string_view name, const report::Fields& fields, bool failed = false);
  void onInvite(const std::string& world);
  // A line of the hub's log.
  void logf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  // --- Set once by Start, only read afterwards ---
  pmc::PMC pmc;
  std::unique_ptr<pack::Installer> pack;
  std::unique_ptr<invite::Listener> inv;  // none when it could not open
  base::Event ready;                      // closed when the game is first prepared
  // Made by Start on the clock of the context it held before: the real
  // clock, unless a test gave one of its own.
  base::Context ctx = base::Context::Background();
  base::Time opened{};

  // --- Guarded by mu ---
  // Taken last of the hub's locks; disk, network and redraw calls under it
  // abort in debug builds.
  base::RankedMutex mu{kMuRank, "mu", base::RankedMutex::Blocking::kDisallowed};
  app::Snapshot snap;
  Settings set;
  pack::State state;
  std::string java;
  bool offline = false;
  bool prepStarted = false;
  bool preparing = false;             // a preparation task runs (set with Preparing)
  std::function<void()> queued;       // a start waiting for the preparation
  std::function<void()> loginCancel;  // cancels the running sign-in
  std::shared_ptr<pmc::Game> game;
  base::Time gameAt{};
  std::string gameWhat;
  std::string playDir;
  bool reachedGame = false;
  int startFails = 0;
  bool checking = false;
  std::string playingShared, gameServer, gameServerName;
  std::shared_ptr<HostingRun> hosting;
  std::vector<app::World> localWorlds;

  // --- Sign-in: accounts, the sign-in setting, Prism Launcher accounts
  // (accounts.cpp, signin_setting.cpp, prism.cpp) ---
  // The window's actions.
  void RetrySignIn();  // nothing while a sign-in runs
  void AddAccount();
  void CancelAddAccount();
  void SwitchAccount(const std::string& name);
  void UsePrism(const std::string& name);
  void NotPrism();
  // Publishes the accounts and makes sure one is current.
  void setAccounts(const std::vector<pmc::Account>& list);
  // Starts a new sign-in, replacing a running one.
  void startLogin();
  // Ends the running sign-in quietly, if any.
  void endLogin();
  // Forgets the current account and starts a sign-in (the saved one no
  // longer works).
  void signInAgain();
  // Fetches the sign-in setting (4 s at most) and stores it.
  void readSignInSetting(const base::Context& ctx);
  SignInWay signInWay();
  // Remembers a client id Microsoft refused; sign-ins use typed codes.
  void clientRejected(const std::string& id, const base::Error& err);
  std::shared_ptr<loginRun> newLogin(const base::Context& ctx);
  // The Prism-backed accounts that have a world store key.
  std::vector<pmc::Account> prismAccounts();
  // Offers Prism Launcher's accounts; true when it took over the sign-in.
  bool offerPrism();
  base::Error usePrism(const base::Context& ctx, const std::string& name);
  // The Microsoft services as the own flow and its renewals reach them.
  msa::Services msaServices() const;
  std::shared_ptr<loginRun> login;  // under mu: the running sign-in
  base::Time codeAt{};              // under mu: when a code was last shown
  std::mutex signInMu;              // "signin.json"; never held with mu
  // The parts of a sign-in.
  void watchLogin(const base::Context& task, std::shared_ptr<loginRun> run, base::Context runCtx);
  void loginFailed(const loginRun& run, const base::Error& err);
  void loggedIn(const msa::Account& account);
  void tellAccount(const std::string& name);  // to the reporter
  struct SignInState {
    std::string method, clientId, rejected;
  };
  SignInState loadSignIn();  // under signInMu
  void saveSignIn(const std::string& method, const std::string& clientId,
                  const std::string& rejected);  // under signInMu

  // --- The world side's state (store_side.h) ---
  // The environment the hub reads its SKERROW_ variables from; none: the
  // process's. Set before Start, never changed afterwards.
  std::optional<std::map<std::string, std::string>> Env;
  // The variable's value; empty when unset.
  std::string env(std::string_view name) const;
  // The world side's waits; set before Start (tests shorten them).
  WorldTimes Times;
  // Guarded by mu: the current account's store worlds (none until known),
  // its thrown-away ones, and whether the store answered since the account
  // was switched.
  std::optional<std::vector<worldsync::WorldInfo>> storeWorlds;
  std::vector<worldsync::WorldInfo> thrown;
  bool storeHeard = false;
  // Guarded by mu: store list refreshes begun, and the newest one published
  // (refreshes overlap; an older answer arriving later is dropped).
  int64_t listAsked = 0, listShown = 0;
  // Held from a list's publishing to the end of its cache file write, so
  // the file is written in the order the lists were published.
  base::RankedMutex listMu{kLeafRank, "listMu"};
  // Serialises changes of own-worlds.json, the pending saves and
  // borrowed.json. Taken before mu, never while holding it.
  base::RankedMutex ownMu{kOwnRank, "ownMu"};
  // One backup pass, restore, forced backup or give-back at a time. Taken
  // before ownMu and mu, never while holding either.
  base::RankedMutex backupMu{kBackupRank, "backupMu"};
  // Presence posts go out one at a time.
  base::RankedMutex sayMu{kLeafRank, "sayMu"};
  // Guarded by mu: the backup server's rows of worlds from other computers,
  // in its order, replaced whole by each listing.
  std::vector<BackupWorld> elsewhere;

  // --- The change queue and who can play (changes.cpp) ---
  // Guarded by mu: the queued changes, oldest first; set from the first
  // change queued until the queue task has run dry; every change ever
  // queued (a reload started under one count is published only while it
  // holds); who could play each of my store worlds before the current run
  // of group moves (empty when none is pending); when the last per-person
  // message was published.
  std::deque<QueuedChange> changes;
  bool changing = false;
  int64_t changeNo = 0;
  // Guarded by mu: friends reloads begun, and the newest one published (an
  // older answer arriving later is dropped).
  int64_t friendsAsked = 0, friendsShown = 0;
  std::map<std::string, playable> before;
  base::Time movedAt{};
  // Guarded by mu: the store record of the open page's world with its
  // versions; its ID is the row's StoreID, empty when the row has none.
  worldsync::WorldInfo page;

  // --- Play, the game watch, relay settings and game modes ---
  // Asks for a start of the game; returns at once.
  void Play(What what);
  // Plays the settings' main world (the title screen without one).
  void PlayMain();
  // Checks the new-world form and plays the new world.
  void StartNewWorld(const std::string& name, const std::string& mode, const std::string& link,
                     bool pick);
  // Drops a queued start and clears the start label.
  void CancelStart();
  // A start stage the companion mod reported.
  void gameReady(const std::string& at);
  // Reports the end of one run of the game.
  void gameEnded(const std::string& what, const std::string& name, base::Time start,
                 const base::Error& err);
  // Counts a failed start of the fixed modpack; rolls it back after two.
  void packStartFailed();
  // Begins the start progress of a launch; its ticker ends with ctx.
  std::shared_ptr<Loading> startLoading(const base::Context& ctx);
  // Points the relay mod of the main game folder and of `folder` at a broker.
  void setRelay(const base::Context& ctx, const std::string& folder);
  // Pending game modes by world folder.
  std::map<std::string, std::string> switchedModes();
  void setMode(const std::string& folder, const std::string& mode);
  std::string modeOf(const std::string& folder);
  void applyMode(const std::string& folder);
  // Makes the account the single player of the world folder under saves.
  void ownPlayer(const std::string& folder, const std::string& account);
  // Renews the account's saved sign-in before a launch: false when a new
  // sign-in has begun instead and the launch must end.
  bool renewSignIn(const base::Context& ctx, const std::string& account);
  bool launching = false;  // under mu: a launch task runs (two must never race over one world)
  // "modes.json" and `modes`, its content once read.
  base::RankedMutex modesMu{kLeafRank, "modesMu"};
  std::optional<std::map<std::string, std::string>> modes;  // under modesMu

  // --- World packs (packs.cpp): a world's own mod set, played in a game
  // install of its own, <data>/packs/<Key>, into which the world moves for
  // the time of a game ---
  struct PackGame {
    std::string Java;      // the game's Java, as gameJava gives it
    bool Offline = false;  // start with what is there, fetching nothing
  };
  // The mod set a world under saves carries; none without a readable one.
  std::optional<minipack::Pack> worldPack(const std::string& folder);
  // The mod set the world store keeps for a shared world.
  std::optional<minipack::Pack> storePack(const std::string& id);
  std::string packDir(const minipack::Pack& pack);
  // Builds a mod set from a link to a mod's page.
  base::Result<minipack::Pack> linkPack(const base::Context& ctx, const std::string& link);
  // Makes the pack folder ready to play: mods (from the world's own copies,
  // downloads, or the world store), kept files, the companion mod and the
  // game. `world` is the world's folder or empty; progress (may be empty)
  // gets 0 to 1.
  base::Result<PackGame> readyPack(const base::Context& ctx, const minipack::Pack& pack,
                                   const std::string& world,
                                   const std::function<void(float)>& progress);
  // Keeps the set's mod files inside the world (veltrin-pack/mods); fills
  // in missing SHA256 fields of `pack`.
  void carryMods(const std::string& world, const std::string& dir, minipack::Pack& pack);
  // Moves a world of saves into the pack folder's saves.
  base::Error moveIn(const std::string& dir, const std::string& folder);
  // Moves every world of the pack folder's game back to saves, each with the
  // set and its mods; folder name -> the name it came back under.
  std::map<std::string, std::string> bringBack(const std::string& dir, minipack::Pack pack);
  // bringBack for every pack folder: worlds left there by an earlier run.
  void bringBackAll();
  // How long a pack download may receive nothing (tests shorten it).
  base::Duration packStall = std::chrono::seconds(60);

  // --- Prism Launcher instances (prism_instance.cpp) ---
  // A launch of an account that plays through Prism Launcher builds a
  // temporary instance, moves the world in, has Prism Launcher start it and
  // watches the game found by the instance's mark; once the game is gone
  // (and at every start) the instance's worlds come back and it is removed.
  // "prism-profiles.json" records the instances made, under ownMu.
  //
  // Builds an instance named after `name` in Prism Launcher's instances
  // folder: the game version and loader, hard links to the ".jar" files of
  // `mods`, copies of the settings folders of `gameDir`, and the JVM options
  // after the mark. It is built under a temporary name and renamed into
  // place; a failure leaves only its note behind.
  base::Result<prismProfile> makeProfile(const std::string& name, const std::string& minecraft,
                                         const std::string& loader, const std::string& loaderVer,
                                         const std::string& mods, const std::string& gameDir,
                                         const std::vector<std::string>& jvm);
  // Has Prism Launcher launch the instance for the account, joining the
  // server or else opening the world when given, and adopts the game
  // process that carries its mark; asks again (5 times at most) while
  // Prism's log says it does not know the instance yet; gives up after 15
  // minutes (on ctx's clock).
  base::Result<std::shared_ptr<pmc::Game>> startInPrism(const base::Context& ctx,
                                                        const prismProfile& profile,
                                                        const std::string& account,
                                                        const std::string& server,
                                                        const std::string& world);
  // Removes the recorded instances whose game is gone once every world has
  // left them; nothing while a game runs. Takes mu briefly, then ownMu.
  void dropProfiles();
  // Moves each world of the instance's saves back to the game folder's
  // unless a world of that name is there; whether every one left.
  bool emptyProfile(const prismProfile& profile);
  // Moves <other>/saves/<world> back to the game folder's saves, if there.
  void moveBackPlain(const std::string& other, const std::string& world);
  // The note of a new instance; the process id of an instance's game.
  void rememberProfile(const std::string& dir);
  void noteGame(const std::string& dir, pid_t pid);
  std::vector<profileNote> readProfiles();                    // callers hold ownMu
  void writeProfiles(const std::vector<profileNote>& notes);  // callers hold ownMu
  // How game processes are found and watched; set before Start (tests give
  // their own helpers).
  pmc::ProcessTools Procs;

 private:
  void launch(const base::Context& hub, const std::string& label, What what);
  std::string launchAccount();  // under mu
  WorldSide& side() { return World ? *World : none_; }
  void prepare(const base::Context& task);
  void markReady();
  void prepFailed(const base::Error& err);
  // Slots the sign-in, play and world-pack parts fill.
  void checkAccounts(const base::Context& task);
  void fetchSignInSetting(const base::Context& task);
  void onStage(const std::string& stage);
  void openListener();

  NoWorldSide none_;
  std::optional<std::set<Screen>> seen_;     // under mu; none before Start
  std::atomic<std::thread::id> updating_{};  // the thread inside a change
  bool settingsBad_ = false;  // settings.json did not decode whole: kept aside at the next save
  std::mutex settingsMu_;     // one save at a time
  std::unique_ptr<base::TaskGroup> tasks_;
  std::mutex closeMu_;
  bool closing_ = false;  // Close has begun
  bool closed_ = false;   // no more tasks start
  bool shut_ = false;     // Close has ended; closeDone_ tells the callers waiting for it
  std::condition_variable closeDone_;
  // Made by Start. Last: its fetches redraw through update, so they end
  // before anything they use goes.
  std::unique_ptr<FaceCache> faces_;
};

// Makes `to` a hard link to `from`, else a copy of it; `to` is replaced.
base::Error linkOrCopy(const std::string& from, const std::string& to);
// Whether the pack folder's mods hold every file of the set that runs on
// the client, and every kept mod.
bool haveAllMods(const std::string& dir, const minipack::Pack& pack);

// A duration in seconds with one decimal, truncated: the "secs" field of
// every usage event.
double secs(base::Duration d);

// A decoded icon (PNG); none for empty or undecodable bytes.
IconImage decode(std::string_view bytes);

// Starts a program without waiting for it or keeping a handle; replaceable
// by tests.
extern std::function<base::Error(const std::string& program, const std::vector<std::string>& args)>
    startDetached;

// The window's loopback port from "running.port" in the data directory; 0
// when it is missing or not a plain positive decimal number.
int WindowPort(const std::string& data);
// Whether a window process of this data directory answered "/raise" as
// only ours does (200, "ok\n"); it comes to the front.
bool AlreadyRunning(const std::string& data);
// Asks the window process of this data directory to leave: 0 when none
// could be reached, 1 when it leaves, 2 when it is busy and stays.
int AskLeave(const std::string& data);

}  // namespace app
