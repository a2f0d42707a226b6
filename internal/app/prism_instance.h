// The records of the temporary Prism Launcher instances a launch makes for
// accounts that play through Prism Launcher.
#pragma once

#include <sys/types.h>

#include <string>

namespace app {

// One instance made for one launch.
struct prismProfile {
  std::string Dir;  // the instance folder
  std::string ID;   // its folder name, which Prism Launcher uses as the instance id

  // The instance's game folder, Dir + "/minecraft".
  std::string MC() const;
  // "-Dveltrin.profile=" and the first 12 hex digits of the SHA-256 of ID:
  // the instance's first JVM option, by which its game process is found
  // and the instance known as ours.
  std::string mark() const;
};

// One element of "prism-profiles.json".
struct profileNote {
  std::string Dir;  // the instance folder
  pid_t Game = 0;   // the process id of its game; 0 while unknown

  bool operator==(const profileNote&) const = default;
};

}  // namespace app
