// Whether a game has a world open.
#include <algorithm>
#include <cctype>

#include "base/file.h"
#include "keeper/keeper.h"
#include "proc/proc.h"

namespace keeper {

namespace {

// Program names of the Bedrock-format games.
constexpr const char* kBedrockGames[] = {
    "minecraft.windows", "minecraft.windows.beta", "minecraftwindowsbeta", "mcpelauncher-client",
    "mcpelauncher-cl",   "minecraft.education",    "minecrafteducation",   "minecraftpe",
};
// The kernel keeps only this many bytes of a command name.
constexpr size_t kCommLength = 15;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

bool JavaOpen(const std::string& world_folder) {
  auto held = base::RecordLockHeld(base::JoinPath(world_folder, "session.lock"));
  return held && *held;
}

std::vector<std::string> SystemProcessNames() {
  std::vector<std::string> names;
  auto list = proc::ListProcesses();
  if (!list) return names;
  for (const proc::ProcessEntry& p : *list) {
    if (!p.name.empty()) names.push_back(Lower(p.name));
    if (!p.argv.empty() && !p.argv[0].empty()) names.push_back(Lower(base::BaseName(p.argv[0])));
  }
  return names;
}

bool BedrockGameRuns(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    for (std::string_view game : kBedrockGames) {
      // A name cut by the kernel matches the start of a longer one.
      if (name == game || (name.size() == kCommLength && game.starts_with(name))) return true;
    }
  }
  return false;
}

}  // namespace keeper
