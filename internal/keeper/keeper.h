// The backup keeper: once a minute it looks at every world on the computer
// and takes a copy into the copy store of each one that changed since its
// newest copy, without getting in the way of a game that has it open; every
// six hours it thins the store. It publishes one state per world.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "copies/copies.h"
#include "finder/finder.h"

namespace keeper {

// The keeper's timing and retention, fixed in this system.
struct Settings {
  base::Duration Every = std::chrono::seconds(60);  // between passes
  base::Duration Quiet =
      std::chrono::seconds(90);  // unchanged this long before a copy while played
  base::Duration PlayEvery = std::chrono::minutes(20);  // between copies while played
  int Least = 3;                                        // newest copies always kept
  int Most = 10;                                        // cap on the copies of a world
};
inline constexpr Settings kSettings{};
// How long a world no game holds must be unchanged before it is copied.
inline constexpr base::Duration kFreeQuiet = std::chrono::seconds(5);
inline constexpr base::Duration kThinEvery = std::chrono::hours(6);

// Texts shown for a failed copy.
inline constexpr const char* kProblemAccess =
    "Veltrin can't open this world's files, so it isn't backed up.";
inline constexpr const char* kProblemSpace =
    "This computer is out of space, so the newest copy couldn't be made.";
inline constexpr const char* kProblemOther =
    "Couldn't copy this world just now. Veltrin will try again.";
std::string ProblemText(const base::Error& err);

// One world's backup state.
struct State {
  finder::World World;
  int Copies = 0;
  base::Time LastCopy{};  // taken of the newest copy; base::Time{} when there is none
  bool Playing = false;   // a game has the world open
  std::string Waiting;    // "playing", "game open" or empty
  std::string Problem;    // the last failed copy's text, empty when none

  bool operator==(const State&) const = default;
};

// The state as the agent's status file holds it: every key always written,
// LastCopy as RFC 3339 in local time.
base::Json StateToJson(const State& s);
State StateFromJson(const base::Json& j);

// RFC 3339 in local time with its offset and up to nine fraction digits
// (trailing zeros dropped); base::Time{} is "0001-01-01T00:00:00Z".
std::string TimeText(base::Time t);
base::Result<base::Time> ParseTimeText(std::string_view text);

// Whether a game holds the world open: another process's write-blocking
// record lock on its "session.lock".
bool JavaOpen(const std::string& world_folder);

// Lower-cased names of the running programs.
using ProcessLister = std::function<std::vector<std::string>()>;
// The system's process list: each process's command name (the kernel cuts
// it to 15 bytes) and the last element of its first argument.
std::vector<std::string> SystemProcessNames();
// Whether a Bedrock-format game (or Minecraft Education) runs among them.
bool BedrockGameRuns(const std::vector<std::string>& names);

// Extra files for a copy of the world folder: path in the copy -> source.
using ExtraFiles = std::function<std::map<std::string, std::string>(
    const base::Context&, const std::string& world_folder)>;

class Keeper {
 public:
  copies::Store* Store = nullptr;
  finder::Places Places;
  std::shared_ptr<base::Logger> Log = base::Logger::Discard();
  std::function<void()> Changed;  // states or busy id may have changed; must return at once
  ExtraFiles Extra;               // absent: no extra files
  ProcessLister Processes = SystemProcessNames;
  Settings Timing = kSettings;

  // A pass at once, then one at every tick of Every until the context ends;
  // a pass longer than a tick is followed by the next one at once.
  void Run(const base::Context& ctx);
  // One look at every world. Time comes from the context's clock.
  void Pass(const base::Context& ctx);

  // Every state: later LastCopy first, then by lower-cased name; worlds
  // without a copy last.
  std::vector<State> States() const;
  // The id of the world being copied now, or empty.
  std::string Busy() const;

 private:
  // What the keeper remembers of a world's newest record between passes.
  struct Memo;
  void Consider(const base::Context& ctx, const finder::World& world, bool bedrock_game);
  void Thin(const base::Context& ctx);
  void Notify();

  std::mutex pass_mu_;     // passes never overlap
  mutable std::mutex mu_;  // states and busy id
  std::map<std::string, State> states_;
  std::string busy_;
  // Touched only by the pass.
  std::map<std::string, std::shared_ptr<Memo>> memos_;
  base::Time last_thin_{};
  std::string last_list_;
};

}  // namespace keeper
