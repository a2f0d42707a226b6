// Every file and folder of the data folder, named once: paths relative to the
// data folder, to be joined to it (base::JoinPath(data, datafiles::kX)).
// Folder names carry no trailing slash. What a file holds is documented where
// it is read and written.
#pragma once

#include <string_view>

namespace base::datafiles {

// Logs; a log too big at start is moved aside to its name + kOldLogSuffix.
inline constexpr std::string_view kLauncherLog = "launcher.log";
inline constexpr std::string_view kBackgroundLog = "background.log";
inline constexpr std::string_view kOldLogSuffix = ".old";

// Locks held for the holder's lifetime.
inline constexpr std::string_view kBackgroundLock = "background.lock";
inline constexpr std::string_view kTrashWatchLock = "trash-watch.lock";

// The local copy store and what lives beside it in its folder.
inline constexpr std::string_view kCopies = "copies";
inline constexpr std::string_view kStatus = "copies/status.json";
inline constexpr std::string_view kSent = "copies/sent.json";
inline constexpr std::string_view kSentState = "copies/sent-state";  // the sender's sync state

// The world store: the window's sync state folder and the backup link.
inline constexpr std::string_view kWorlds = "worlds";
inline constexpr std::string_view kStorage = "storage.json";  // mode 0600

// The window process and its listener.
inline constexpr std::string_view kRunningPort = "running.port";
inline constexpr std::string_view kSettings = "settings.json";
inline constexpr std::string_view kJava = "java.txt";
inline constexpr std::string_view kSignIn = "signin.json";
inline constexpr std::string_view kModes = "modes.json";
inline constexpr std::string_view kPrismProfiles = "prism-profiles.json";
inline constexpr std::string_view kPacks = "packs";  // packs/<key>/: a mod set's own game install
inline constexpr std::string_view kOpenSecs = "minecraft/open-secs";

// The game driver, its game folder and the mod sets.
inline constexpr std::string_view kBin = "bin";
inline constexpr std::string_view kDriver = "bin/portablemc-5.0.6";  // written by pmc::Extract
inline constexpr std::string_view kDriverAccounts = "portablemc_msa.json";  // mode 0600
inline constexpr std::string_view kMinecraft = "minecraft";
inline constexpr std::string_view kGameApp = "game-app";
inline constexpr std::string_view kPack = "pack";
inline constexpr std::string_view kPackState = "pack/state.json";
inline constexpr std::string_view kPackBad = "pack/bad.json";
inline constexpr std::string_view kPackVersions = "pack/versions";
inline constexpr std::string_view kPackMods = "pack/mods";
inline constexpr std::string_view kPackOurMod = "pack/ourmod";
inline constexpr std::string_view kInstancePacks = "instance-packs";

// The hub's records of worlds and people.
inline constexpr std::string_view kPcId = "pc-id";
inline constexpr std::string_view kStoreWorlds = "store-worlds";  // store-worlds/<account>.json
inline constexpr std::string_view kOwnWorlds = "own-worlds.json";
inline constexpr std::string_view kPendingSaves = "pending-saves.json";
inline constexpr std::string_view kBorrowed = "borrowed.json";
inline constexpr std::string_view kFaces = "faces";        // faces/<uuid>.png
inline constexpr std::string_view kThrown = "thrown";      // thrown/<world id>/
inline constexpr std::string_view kIncoming = "incoming";  // incoming/<id>/

// Updates and reports.
inline constexpr std::string_view kUpdate = "update.json";
inline constexpr std::string_view kReports = "reports";  // reports/batch-<nanoseconds>.jsonl
inline constexpr std::string_view kReportsCopyId = "reports/copy-id";
inline constexpr std::string_view kReportsPending = "reports/pending.jsonl";

}  // namespace base::datafiles
