// The launch's helpers shared by play, the game watch, the relay settings
// and the game modes, and by their tests.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "pmc/pmc.h"

namespace app {

inline constexpr std::string_view kAlreadyOpen = "Minecraft is already open.";
inline constexpr std::string_view kStillStarting = "Minecraft is still starting. One moment.";
inline constexpr std::string_view kNotALink =
    "That isn't a link. Copy the link to the mod's page and paste it here.";
inline constexpr std::string_view kDidntStart = "Minecraft didn't start. Try again.";
inline constexpr std::string_view kClosedUnexpectedly = "Minecraft closed unexpectedly. Try again.";
inline constexpr std::string_view kClosedRightAway = "Minecraft closed right after it started";

// The text holds a "." and a "/" and neither a blank nor a tab.
bool looksLikeLink(std::string_view text);

// The JVM options that make the companion mod create a new world.
std::vector<std::string> newWorldArgs(const What& what);

// A mod-loading failure marker in a game log line.
bool modLoadFailed(std::string_view line);

// The newest entry of the folder changed after t (first in name order of
// equal times), or empty.
std::string newestSince(const std::string& folder, base::Time t);

// The words for a failed mod link, and whether it failed for the network.
std::string linkProblem(const base::Error& err);
bool isOffline(const base::Error& err);

// A text safe to send away: the home folder becomes "~" and token-like runs
// (long base64, hex or JWT-looking words) are blanked.
std::string scrubbed(std::string text, const std::string& home);

// Hosting addresses in game log lines: the host name after
// "Domain assigned: ", or empty.
std::string hostingAddress(std::string_view line);

// Sets the relay mod's broker lines in <folder>/config/e4mc/e4mc.toml,
// keeping every other byte; a broker address holding a quote, backslash or
// control character is refused.
base::Error writeE4mcBroker(const std::string& folder, const std::string& broker);

// Switches a world folder's level.dat and player files to a game mode.
base::Error setGameMode(const std::string& world, const std::string& mode);
// Writes the single player's UUID into a level.dat and drops its Player.
base::Error setSingleplayer(const std::string& level, const std::array<int32_t, 4>& uuid);
// A UUID (dashed or not, either case) as four big-endian 32-bit integers.
std::optional<std::array<int32_t, 4>> uuidInts(std::string_view text);

// The start progress of one launch: the bar creeps towards 95 % over the
// expected start time and jumps ahead at each stage the game log reaches.
// mu_ is taken before the App mutex, never after it.
class Loading : public std::enable_shared_from_this<Loading> {
 public:
  Loading(App& a, base::Context ctx, std::string timeFile);
  // Shows the bar and starts the ticker (as a hub task ending with ctx).
  void begin();
  void line(std::string_view text);
  float fraction();
  // Ends the progress; any number of calls from any task.
  void stop();
  base::Duration took() const { return took_; }
  bool done() const { return done_.Closed(); }

 private:
  void tick();

  App& a_;
  base::Context ctx_;
  std::string file_;
  base::Time start_;
  base::Duration took_;
  std::mutex mu_;
  float stage_ = 0;
  base::Event done_;
  std::once_flag once_;
};

// The game-log line handler of one launch: progress, the hosting address,
// and the stop of a game whose own mod set failed to load.
struct LineWatch : std::enable_shared_from_this<LineWatch> {
  App* a = nullptr;
  base::Context ctx = base::Context::Background();  // the launch's child context
  std::shared_ptr<Loading> loading;                 // may be null
  bool hostWatch = false;                           // hand the first hosting address on
  bool ownMods = false;                             // a mod set of its own, not the fixed modpack
  std::string label;
  std::atomic<bool> hosted{false};      // the hosting address was handed on
  std::atomic<bool> modsFailed{false};  // set at most once
  std::atomic<bool> titled{false};      // the title screen or a world was reached
  // The started game, held weakly: the game's own task runs this handler and
  // may let go of it last, and a game let go of on its own task would join
  // that task from itself.
  std::mutex gameMu;
  std::weak_ptr<pmc::Game> game;
  std::function<void(const std::string&)> onHosting;

  void operator()(const std::string& text);
};

}  // namespace app
