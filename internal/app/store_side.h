// The hub's world side, first half: the world store connection and its
// sign-in, the own-worlds record that ties "saves" folders to store worlds,
// the account's store world list with its cache, and the rows the window
// shows. Operations of the later halves keep NoWorldSide's answers.
//
// Locks: ownMu of the App serialises every change of own-worlds.json and
// borrowed.json; App::mu guards the settings and the store list and is
// never held across a request or a file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/locks.h"
#include "app/snapshot.h"
#include "app/world_side.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/ranked_mutex.h"
#include "worldstore/client.h"
#include "worldstore/records.h"

namespace agent {
struct Status;
}
namespace minipack {
class BackupExtras;
}
namespace keeper {
struct State;
}

namespace app {

class App;

// The sentence every failed connection shows.
inline constexpr std::string_view kNoConnection =
    "Couldn't connect. Check the internet, then try again.";

// A whole sentence for the player that an error carries to whoever shows
// it, found however deep the error was wrapped or joined.
struct sayThis {
  std::string Text;
  // An error whose text is the sentence, carrying it.
  static base::Error Make(std::string sentence);
  // The sentence of the first sayThis along the chain; nullptr when none.
  static const std::string* In(const base::Error& err);
};

// One entry of the own-worlds record: which store world a "saves" folder is.
struct OwnWorld {
  std::string ID = {};       // ("id") store id
  std::string Account = {};  // ("account") the owner here; empty for other people's worlds
  int64_t Saved = 0;         // ("saved") newest file time, Unix ms, when last saved or fetched
  std::string From = {};     // ("from") the owner's name when it is someone else's
  std::optional<worldsync::CopyOf> CopyOf = {};  // ("copyOf")
  std::string CopyName = {};                     // ("copyName")
  int64_t CopiedAt = 0;                          // ("copiedAt")

  bool operator==(const OwnWorld&) const = default;
};

// A thrown-away world kept for bringing back.
struct ThrownWorld : OwnWorld {
  std::string Folder = {};  // ("folder") the "saves" folder it was taken from
  int64_t At = 0;           // ("at") when, Unix ms

  bool operator==(const ThrownWorld&) const = default;
};

// own-worlds.json.
struct OwnWorlds {
  std::map<std::string, OwnWorld> Worlds;  // saves folder to entry
  std::map<std::string, bool> Restoring;   // account to mark
  std::map<std::string, bool> Restored;
  std::optional<std::map<std::string, ThrownWorld>> Thrown;  // none when the file has none

  bool operator==(const OwnWorlds&) const = default;
};

// Two-space indent; empty "restoring", "restored" and "thrown" are left out.
std::string EncodeOwnWorlds(const OwnWorlds& w);
// Reads leniently (keys regardless of case; entries of the wrong type are
// passed over). False when the text is not one whole JSON object.
bool DecodeOwnWorlds(std::string_view text, OwnWorlds& out);

// 24 lowercase hex digits from 12 bytes of the system's secure source.
std::string randID();
// A folder name made from a display name (a server's, an account's): path
// and reserved characters become "-" or go, control characters become "-",
// white space and trailing dots are trimmed, at most 200 bytes (cut at a
// character boundary), leading dots go (a hidden folder would not be
// listed); "World" when nothing is left.
std::string safeFolder(std::string_view name);
// Whether an address may carry a key: https, or http to a loopback host.
bool SafeForKeys(std::string_view address);

// --- The worlds list and its play facts (world_list.cpp, play_state.cpp) ---
// The row of a world the background keeper reported; `busy` is the id of
// the world it is copying now.
BackupWorld backupWorld(const std::string& busy, base::Time now, const keeper::State& s);
// Where a world lives, for its row: "Bedrock", "Minecraft Education", the
// launcher, then the instance, joined by " · "; empty for a Java world of
// the game's own launcher or of this program.
std::string where(const std::string& path, const std::string& name, const std::string& edition,
                  const std::string& launcher, const std::string& instance);
// "just now", "5 minutes ago", "today at 3:07 pm", "yesterday at ...",
// "on Mar 4", "on Mar 4, 2025"; in local time.
std::string ago(base::Time t, base::Time now);
// Same local calendar day.
bool sameDay(base::Time a, base::Time b);
// "3:07 pm", local time.
std::string clock(base::Time t);
// Whether two paths name one place: equal once cleaned, else both exist and
// are one file (device and inode; this system's file systems tell letter
// case apart, so "World" beside "world" are two).
bool samePath(const std::string& a, const std::string& b);
// Sets Data/LevelName in the folder's level.dat, keeping its compression;
// nothing when the file cannot be read, has no Data, the name is empty or
// already there. A failed write goes to `log`.
void setLevelName(const std::string& folder, const std::string& name,
                  const std::function<void(const std::string& line)>& log);

// --- Shared play: pending saves and world names ---
// A final save of a shared world that did not go up ("pending-saves.json").
struct PendingSave {
  std::string World;     // ("world") store id
  std::string Folder;    // ("folder") under the game's "saves"
  std::string Label;     // ("label")
  int64_t PlaySecs = 0;  // ("playSecs") play not yet sent

  bool operator==(const PendingSave&) const = default;
};
// A compact JSON array.
std::string EncodePending(const std::vector<PendingSave>& list);
// What decodes of a list: elements with an id the store could not have
// or a folder that is not one plain name are dropped (and named in
// `dropped`); one world twice is summed into its last place.
std::vector<PendingSave> DecodePending(std::string_view text,
                                       std::vector<std::string>* dropped = nullptr);
// Whether a folder name is one plain path element under "saves".
bool PlainFolder(std::string_view folder);

// --- The world page's history (page.cpp) ---
// A local copy as the history sees it: its record's time and the newest
// modification time of its files (Unix ms; 0 when it has none).
struct CopyTime {
  int64_t Taken = 0;
  int64_t Newest = 0;

  bool operator==(const CopyTime&) const = default;
};
// The history of a row in display order, from its store record's versions
// (in the store's order; of a number given twice the last counts) and the
// local copies of its world (newest first).
std::vector<Moment> moments(const std::vector<worldsync::VersionInfo>& versions,
                            const std::vector<CopyTime>& kept, const BackupWorld& row);

class StoreSide;

// --- Worlds of other launchers (borrow.cpp) ---
// A borrowed "saves" folder kept from giveBackAll while its borrower still
// needs the world here: until the game start has been asked for, or a
// backup of it made. Released by release() or when destroyed; move-only. A
// default one holds nothing.
class BorrowHold {
 public:
  BorrowHold() = default;
  BorrowHold(BorrowHold&& other) noexcept;
  BorrowHold& operator=(BorrowHold&& other) noexcept;
  BorrowHold(const BorrowHold&) = delete;
  BorrowHold& operator=(const BorrowHold&) = delete;
  ~BorrowHold() { release(); }

  // The folder under "saves" the world is in; kept after release().
  const std::string& folder() const { return folder_; }
  // Whether it still keeps giveBackAll off the folder.
  bool held() const { return side_ != nullptr; }
  void release();

 private:
  friend class StoreSide;
  BorrowHold(StoreSide* side, std::string folder);
  StoreSide* side_ = nullptr;
  std::string folder_;
};

// --- Who can play and groups (changes.cpp, friends.cpp) ---
// "Couldn't change who can play <name>. Check the internet, then try again."
std::string cantInvite(const std::string& name);
// The groups after one move of a person (group 0) or a group into `to` (0:
// out of every group), worked out on copies: the moved one leaves every
// group and joins `to` (a person only when among the friends), and each
// group's All is recomputed, visiting each inner group once.
std::vector<worldsync::Group> moved(const std::vector<worldsync::Group>& groups,
                                    const std::vector<worldsync::Friend>& friends, int64_t person,
                                    int64_t group, int64_t to);

class StoreSide : public NoWorldSide {
 public:
  explicit StoreSide(App& app);

  // Prism Launcher's access token of an account (its accounts file; tests
  // replace it); none set: Prism's sign-in cannot be used.
  std::function<base::Result<std::string>(const std::string& account)> PrismToken;

  // --- WorldSide ---
  std::vector<World> decorate(std::vector<World> rows) override;
  std::shared_ptr<worldsync::Client> worldClient() override;
  base::Error worldSignIn(const base::Context& ctx) override;
  base::Result<StoreKey> storeSignIn(const base::Context& ctx, const std::string& token) override;
  void refreshWorldList(const base::Context& ctx) override;
  // The worlds list's rows other than `skip` must not already hold the name.
  std::pair<std::string, std::string> worldName(const std::string& name,
                                                const std::string& skip) override;

  // --- Connection ---
  // worldClient with the named account's key; none without one.
  std::shared_ptr<worldsync::Client> worldClientAs(const std::string& account);
  // A client, signing in first when needed; else a sentence for the player.
  std::pair<std::shared_ptr<worldsync::Client>, std::string> worldClientFor(
      const base::Context& ctx);
  // (base address, token); the token is empty without a client.
  std::pair<std::string, std::string> worldKey();
  // A bearer call outside the store client: the HTTP status, whatever it
  // is; an error only when no request could be made or none answered. The
  // answer is read into `result` (when given) for status 200 only.
  base::Result<int> worldCall(const base::Context& ctx, std::string_view method,
                              std::string_view path, const base::Json* body, base::Json* result);
  // This computer's id at the store: one per run, kept in "pc-id".
  std::string pcID();

  // --- Own worlds ---
  OwnWorlds loadOwnWorlds();
  // Reads, changes and writes the record under ownMu.
  void changeOwnWorlds(const std::function<void(OwnWorlds&)>& change);
  void saveOwnWorlds(const OwnWorlds& w);

  // --- The store world list ---
  std::string storeWorldsFile(const std::string& account);
  // The App's list, else the account's cache (then kept); none when neither.
  std::optional<std::vector<worldsync::WorldInfo>> knownStoreWorlds();
  void redecorate();
  // Moves the folders of my thrown-away copies out of "saves" into
  // "thrown/<store id>" and their entries into the thrown list; nothing while
  // a game runs (the next list refresh tries again).
  void putThrownAway(const std::vector<worldsync::WorldInfo>& thrown);

  // --- The worlds list (world_list.cpp) ---
  // Rebuilds the rows from the keeper's status, the copy store and the
  // hub's lists, publishes them with Connected, then the world page.
  void refreshBackups() override;
  // Every 3 s while the list or a world page shows: the rows, the backup
  // server's rows at once and every 20th tick, an open page every 7th.
  void watchBackups(const base::Context& ctx) override;
  // "saves" folders of own worlds that are gone here but listed on the store.
  std::set<std::string> fetchableFolders();
  // Brings the copy of world `id` taken at `taken` back as a new folder, on
  // a task; results are notices. Restoring shows meanwhile.
  void BringBack(const std::string& id, base::Time taken);
  // The task's work.
  void bringBack(const base::Context& ctx, const std::string& id, base::Time taken);
  // The rows joined with the play facts, store-only and main-world rows
  // added, in display order.
  std::vector<BackupWorld> withPlay(std::vector<BackupWorld> rows, const agent::Status& status);
  // The path is a borrowed world's home or the "saves" folder it went to.
  bool lentPath(const std::map<std::string, std::string>& borrowed, const std::string& path);
  // The world needs mods (its store record's, the store's or its folder's set).
  bool hasMods(const BackupWorld& row);
  // The Play button of a row.
  void PlayBackup(const BackupWorld& row);
  // The store list's "shared" flag of the world.
  bool isShared(const std::string& id);
  // Play seams (tests see which way a row went): a row of "saves" goes to
  // PlayWorld; a launcher world is opened in Prism Launcher when it can be,
  // else borrowed and played like one of "saves" (borrow.cpp).
  virtual void playRow(const World& w);
  virtual void playLauncherWorld(const BackupWorld& row);
  // --- The world page (page.cpp) ---
  // The worlds-list row with this id, else the row whose "shared:" + store
  // id it is.
  std::optional<BackupWorld> row(const std::string& id);
  // Opens the page of a row; nothing when there is no such row.
  void OpenWorld(const std::string& id);
  // Loads the open page's store record with its versions.
  void loadPage(const base::Context& ctx);
  // Rebuilds the open page from what is known now; nothing off the page
  // screen or when its row has left the list.
  void refreshPage();
  // The local copies of a world for its history, newest first: records are
  // read once and remembered, as they never change.
  std::vector<CopyTime> copyTimes(const std::string& id);

  // --- Renaming, throwing away and bringing back copies (thrown.cpp) ---
  void OpenRename(const Renaming& r);
  // Names the copy or group of the open rename form.
  void GiveName(const std::string& name);
  // Throws one of my copies away on the store (on a task).
  void ThrowAway(const BackupWorld& world);
  // Brings a thrown-away copy back (a page's "thrown:" row; on a task).
  void BringBackCopy(const BackupWorld& world);
  // Whether a path is the saves folder recorded for a thrown-away copy.
  bool putAway(const std::string& path);
  // Deletes thrown-away copies 30 days after the store threw them away.
  void dropThrown(const base::Context& ctx) override;
  // The data folder's "thrown" folder, and a thrown copy's folder in it
  // (empty for an id that cannot name a folder).
  std::string thrownDir();
  std::string thrownFolder(const std::string& id);
  // Removes an old thrown copy's folder; empty: base::RemoveAll (tests
  // make it fail).
  std::function<base::Error(const std::string& path)> RemoveTree;

  // --- Borrowed worlds ---
  // saves folder to the world's home in its launcher instance.
  std::map<std::string, std::string> loadBorrowed();
  // Callers hold ownMu.
  base::Error saveBorrowed(const std::map<std::string, std::string>& table);
  // The world is in "saves" and not at home.
  bool isOut(const std::string& folder, const std::string& home);
  // Moves the launcher world at `home` into "saves" with its instance's
  // mod set (or finds it there already). Errors with a text for the player
  // carry it as sayThis.
  base::Result<BorrowHold> borrow(const base::Context& ctx, const std::string& home,
                                  const std::string& name);
  // Moves every borrowed world home whose folder has no pending save and no
  // hold, unless a game runs, starts or is being checked or saved.
  void giveBackAll() override;
  void giveBack(const std::string& folder, const std::string& home);
  // Starts Prism Launcher into the world; false when it could not.
  bool playInPrism(const std::string& world);
  // The mod-set files of a launcher world: archive name to local file. Tests
  // replace it; none: the instance gatherer (made once).
  std::function<std::map<std::string, std::string>(const base::Context& ctx,
                                                   const std::string& world)>
      Extras;

  // --- Own-world backups and restore (backups.cpp) ---
  // Every pass, restore, forced backup and give-back holds App::backupMu:
  // the pass and the restore only try it, the others wait for it.
  //
  // What backUp did: the folder's record (its ID names the store world),
  // whether a version was sent, and why not.
  struct BackUpResult {
    OwnWorld World;
    bool Sent = false;
    base::Error Err;
  };
  // The newest modification time of the folder's files, Unix ms; the
  // game's "session.lock" and Distant Horizons' files do not count. 0 for
  // an empty, missing or unreadable folder.
  static int64_t newestFile(const std::string& folder);
  // The "saves" folders that are single-player worlds, by name; the main
  // world's is left out when it has a store id or an address.
  std::vector<std::string> singlePlayer();
  // The folder's name in the game's world list: the level name, else the
  // folder itself.
  std::string levelName(const std::string& folder);
  // One pass over the own worlds; nothing when the backup lock is held.
  void backUpWorlds(const base::Context& ctx) override;
  // Waits for the backup lock and sends the folder even when shared.
  std::pair<OwnWorld, base::Error> backUpOne(const base::Context& ctx, const std::string& folder);
  // One folder; callers hold the backup lock.
  BackUpResult backUp(const base::Context& ctx, const std::string& folder, bool force);
  // The account worlds are sent for; empty while a game runs or starts, or
  // nobody is signed in.
  std::string canSend();
  // Brings the account's own worlds onto a computer whose "saves" was
  // empty, once per account; nothing when the backup lock is held.
  void restoreWorlds(const base::Context& ctx);

  // --- The backup server link (backup_link.cpp) ---
  // The Connect form: an invite link, or an address and its key. False
  // when no attempt was started.
  bool Connect(const std::string& link, const std::string& key);
  void tieToAccount(const std::string& key, const std::string& name) override;
  // Lists the backups on the connection that come from other computers.
  void refreshElsewhere();
  // Fetches one of them into "saves" (or the Bedrock worlds folder).
  void BringBackRemote(const std::string& id, const std::string& name);

  // --- Playing a world (play_world.cpp) ---
  // Plays a row of the worlds list: a local or store-only world is first
  // brought up to the store's newest version on a task; shared rows go to
  // the launch at once. Returns at once.
  void PlayWorld(World row);
  // Hands the row to the launch.
  void playWorld(World row);
  // Marks the row shared when the store says its folder's world is.
  void checkShared(const base::Context& ctx, World& row);
  // Brings the row's folder to the store's newest version, or fetches a
  // store-only world into a new folder; false when the start must not go on.
  bool catchUp(const base::Context& ctx, World& row);
  // Records the folder's own-worlds entry for the row.
  void rememberHere(const std::string& folder, const World& row);

  // --- Shared play and hosting (hosting.cpp) ---
  SharedPlan sharedPlan(const base::Context& ctx, const What& what) override;
  // Brings the folder to the head version to play it; a problem text, empty
  // on success.
  std::string fetchToPlay(const base::Context& ctx, const worldsync::Client& client, int64_t head,
                          bool have, const What& what);
  bool haveWorld(const std::string& folder);
  void startHosting(std::shared_ptr<HostingRun> run, const std::string& label) override;
  void onHosting(const std::string& address) override;
  void hostStopped(std::shared_ptr<HostingRun> run, base::Duration played,
                   const What& what) override;
  void release(std::shared_ptr<worldsync::Client> client, std::shared_ptr<HostingRun> run) override;
  void lostNote(const std::string& label);

  // --- The store loops, presence and hosts (loops.cpp, presence.cpp) ---
  // Every 10 s: who hosts what, the store list (30 s), the restore, the
  // pending saves and a backup pass (180 s); signs in without a key. Idle
  // while a game, a start or a save after play is under way.
  void watchHosting(const base::Context& ctx) override;
  // Publishes the other people's hosted worlds as Others.
  void checkHosting(const base::Context& ctx) override;
  // Every 20 s: friends, and presence every 120 s.
  void watchFriends(const base::Context& ctx) override;
  // Posts the player's presence, one post at a time.
  void sayOn() override;
  // Clears it (the window closes), unless a game is open; a post under
  // way is cut short and nothing is posted after.
  void sayOff() override;
  void onServer(const std::string& address, const std::string& text) override;
  void onNear(const std::map<std::string, int64_t>& near) override;
  // Plays where the friend is: the shared world they host, else their
  // public server; nothing otherwise.
  void JoinFriend(const worldsync::Friend& f);
  // Waits d or until the App's context ends; true when d passed.
  bool sleep(base::Duration d);
  // Whether the world store loop must leave the store and the worlds be:
  // a game, a start, play, a hosting run or a save after play.
  bool storeBusy();

  // --- Pending saves (hosting.cpp); changed under ownMu, read without it ---
  std::vector<PendingSave> pending();
  void writePending(const std::vector<PendingSave>& list);
  void addPending(const std::string& world, const std::string& folder, const std::string& label,
                  int64_t secs);
  // Drops the world's element; with `sent` (the seconds a retry sent) only
  // what was sent, so that play added meanwhile stays pending.
  void dropPending(const std::string& world, std::optional<int64_t> sent = std::nullopt);
  // Sends the pending saves in order; the first failure leaves the rest.
  void retryPending(const base::Context& ctx);

  // --- The change queue and who can play (changes.cpp) ---
  // A request of a change or of `send`: given a context and the store
  // client, its error.
  using Request = std::function<base::Error(const base::Context&, const worldsync::Client&)>;
  // Queues a change: `show` is applied at once, `request` is sent in turn
  // by the queue task (under the App's context: it bounds its own time).
  void later(std::string what, std::string cant, std::function<void(Snapshot&)> show,
             Request request);
  // The queue task: sends the changes in order, then reloads what they touched.
  void makeChanges(const base::Context& ctx);
  void finishChanges() override;
  // One request at a time (Sending), under 20 s of the App's context;
  // `after` (may be empty) runs when it succeeded.
  void send(std::string what, std::string cant, Request request, std::function<void()> after);
  // The per-person message of who gained and lost worlds by the group moves.
  void sayMoved();
  // Who may play each of my store worlds in the snapshot's worlds list.
  std::map<std::string, playable> whoPlays(const Snapshot& s);
  // The world's members other than the signed-in player, in order.
  std::vector<worldsync::Member> others(const worldsync::WorldInfo& world);
  // Loads who may play the open page's world into the page.
  base::Error loadInvites();
  void RetryInvites(const BackupWorld& world);
  void SetInvites(const BackupWorld& world, const worldsync::Invites& invites);
  // SetInvites' request: a world not on the store yet is backed up first
  // (a launcher world borrowed for it), then the record is sent.
  base::Error shareWorld(const base::Context& ctx, const worldsync::Client& client,
                         const BackupWorld& world, const worldsync::Invites& invites);

  // --- Friends and groups (friends.cpp) ---
  // Reloads friends, requests, suggestions and groups.
  void refreshFriends(const base::Context& ctx);
  // The cleaned group name and a problem for the person (empty when it will
  // do); `self` is the group renamed, 0 for a new one.
  std::pair<std::string, std::string> groupName(const std::string& name, int64_t self);
  void MakeGroup(const std::string& name);
  void Move(int64_t person, int64_t group, int64_t to);
  void DropGroup(int64_t id);
  void AddFriend(const std::string& name);
  void OpenFriend(const worldsync::Friend& f);
  void NameFriend(const std::string& name);
  void RemoveFriend();
  void AnswerAsk(const worldsync::Friend& f, bool yes);

 private:
  std::string ownWorldsPath() const;
  // The key exchange; nullopt when no answer came (err says why).
  struct Exchange {
    int Status = 0;
    base::Json Answer;
  };
  base::Result<Exchange> exchange(const base::Context& ctx, const std::string& server,
                                  const std::string& token);

  void throwAway(const base::Context& ctx, BackupWorld world);
  void bringBackCopy(const base::Context& ctx, const BackupWorld& world);
  // The renaming steps after a copy got its name.
  void renamed(const BackupWorld& world, const std::string& name);

  // Borrow holds and give-backs in flight, by folder (borrow.cpp).
  friend class BorrowHold;
  void unhold(const std::string& folder);
  // Takes a hold on the folder, first waiting out a give-back of it.
  BorrowHold hold(const std::string& folder);
  std::shared_ptr<minipack::BackupExtras> instanceExtras();
  base::RankedMutex lendMu_{kLeafRank, "lendMu"};
  std::condition_variable_any lendCv_;
  std::map<std::string, int> held_;  // under lendMu_
  std::set<std::string> giving_;     // under lendMu_
  std::mutex extrasMu_;
  std::shared_ptr<minipack::BackupExtras> extras_;  // under extrasMu_

  App& app_;
  std::mutex pcMu_;
  std::string pc_;  // under pcMu_; empty until known
  // The newest file time of every copy record read for a history, by world
  // id and record time; a leaf lock, never held across a file read.
  std::mutex copyTimesMu_;
  std::map<std::string, std::map<int64_t, int64_t>> copyTimes_;
  // The presence post under way, cut short by sayOff; after it no post
  // goes out. Under sayingMu_, which is never held across a request.
  std::mutex sayingMu_;
  std::optional<base::Context> saying_;
  bool saidOff_ = false;
};

}  // namespace app
