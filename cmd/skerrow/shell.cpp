#include "shell.h"

#include <unistd.h>

#include <cstdlib>

#include "base/datafiles.h"
#include "base/file.h"
#include "selfup/selfup.h"
#include "version.h"

namespace skerrow {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string dataDir() {
  if (std::string data = Env("SKERROW_DATA"); !data.empty()) return data;
  return base::JoinPath(base::HomeDir(), "Library/Application Support/Veltrin");
}

std::string moveOldData(const std::string& data) {
  if (!Env("SKERROW_DATA").empty() || base::Lstat(data)) return "";
  for (const char* name : kOldNames) {
    const std::string old = base::JoinPath(base::DirName(data), name);
    // A link is a folder moved earlier: never taken twice.
    auto st = base::Lstat(old);
    if (!st || !st->is_dir()) continue;
    if (!base::Rename(old, data).ok()) return "";
    (void)::symlink(data.c_str(), old.c_str());
    // The game's app bundle of an older name.
    for (const char* bundle : kOldNames) {
      const std::string game_app = base::JoinPath(data, base::datafiles::kGameApp);
      IGNORE_ERROR(base::RemoveAll(base::JoinPath(game_app, std::string(bundle) + ".app")));
    }
    return old;
  }
  return "";
}

base::Error makeDataDir(const std::string& data) {
  RETURN_IF_ERROR(base::MakeDirs(base::DirName(data), base::kFolderMode));
  return base::MakeDirs(data, 0700);
}

finder::Places places() {
  // The finder knows the macOS layout of the launchers' folders.
  if (std::string home = Env("VELTRIN_FIND_HOME"); !home.empty()) {
    return finder::Places{.OS = "darwin",
                          .Home = home,
                          .AppData = base::JoinPath(home, "AppData/Roaming"),
                          .LocalAppData = base::JoinPath(home, "AppData/Local"),
                          .Extra = {}};
  }
  finder::Places p{.OS = "darwin",
                   .Home = base::HomeDir(),
                   .AppData = Env("APPDATA"),
                   .LocalAppData = Env("LOCALAPPDATA"),
                   .Extra = {}};
  if (std::string game = Env("SKERROW_GAME_DIR"); !game.empty()) p.Extra.push_back(game);
  return p;
}

std::string ProgramPath() { return selfup::OwnPath(); }

std::string updateBase() {
  std::string base = Env("SKERROW_UPDATE_BASE");
  return base.empty() ? kUpdateBase : base;
}

std::string reportURL() {
  std::string url = Env("SKERROW_REPORT_URL");
  return url.empty() ? kReportURL : url;
}

}  // namespace skerrow
