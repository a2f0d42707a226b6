// The plain parts of Prism Launcher instances, for their tests and benches.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/prism_instance.h"

namespace app {

// Prism Launcher's component id for each loader word.
extern const std::map<std::string, std::string, std::less<>> loaderComponents;

// The value of `key` in a "key=value" settings file: the first line (white
// space trimmed) whose part before its first "=" is exactly the key gives
// the rest, trimmed. Empty when the file cannot be read or lacks the key.
std::string readProp(const std::string& file, std::string_view key);

// Prism Launcher's instances folder for its data folder `root`: InstanceDir
// of "prismlauncher.cfg" (joined to root unless it begins with "/"), else
// root + "/instances".
std::string prismInstances(const std::string& root);

// The JVM options as the value of "JvmArgs=": each option holding a blank,
// tab or quote escaped (backslashes doubled, a backslash before each double
// quote) and wrapped in double quotes, all joined by blanks, and the whole
// escaped and wrapped once more.
std::string prismArgs(const std::vector<std::string>& options);

// "mmc-pack.json" for a game version and, unless loaderUid is empty, its
// loader component.
std::string mmcPack(const std::string& minecraft, const std::string& loaderUid,
                    const std::string& loaderVer);
// "instance.cfg" for an instance name and its JVM options. Every character
// below U+0020 and U+007F in the name and the options becomes a blank, so
// that no value can end its line and add keys of its own.
std::string instanceCfg(const std::string& name, const std::vector<std::string>& options);

// The notes of a "prism-profiles.json" text: a list of {"Dir", "Game"}
// objects, or the older list of folder texts. Anything else is no notes.
std::vector<profileNote> parseProfiles(std::string_view text);
// The compact text of the notes; "Game" left out when 0, "[]" for none.
std::string dumpProfiles(const std::vector<profileNote>& notes);

// Whether the folder holds an "instance.cfg" whose JvmArgs carry a mark.
bool isOurProfile(const std::string& dir);

// A file's size; 0 when it cannot be read.
int64_t fileSize(const std::string& path);
// At most 4 MiB of the file from `offset` (from its start when it is now
// shorter, or its size is unknown); nothing for an empty path or a file that
// cannot be opened.
std::string readFrom(const std::string& path, int64_t offset);

}  // namespace app
