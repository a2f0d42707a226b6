// Prism Launcher instances: an account that plays through Prism Launcher
// gets a temporary instance per launch, started by Prism Launcher and
// watched through the game process that carries the instance's mark. The
// record of made instances lets a later start clean up after a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/app.h"
#include "app/folders.h"
#include "app/prism_instance_internal.h"
#include "base/datafiles.h"
#include "base/fd.h"
#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "codec/hash.h"
#include "instance/instance.h"
#include "pmc/pmc.h"

namespace app {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kMarkPrefix = "-Dveltrin.profile=";
constexpr std::string_view kBuilding = ".veltrin-new-";
constexpr size_t kCfgLimit = 1 << 20;
constexpr size_t kProfilesLimit = 4 << 20;
constexpr int64_t kLogLimit = 4 << 20;
constexpr base::Duration kStartLimit = 15min;
constexpr base::Duration kLook = 3s;
constexpr base::Duration kReaskWait = 2s;
constexpr int kMostReasks = 5;

std::string Escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Control characters (and DEL) as blanks: a value of instance.cfg must
// never end its line.
std::string OneLine(std::string s) {
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return s;
}

// Whether `dir` is a folder directly inside `instances`, by their cleaned
// texts, and not one being built.
bool InInstances(const std::string& dir, const std::string& instances) {
  const std::string d = base::CleanPath(dir);
  return base::IsAbsPath(d) && base::DirName(d) == base::CleanPath(instances) &&
         !base::BaseName(d).starts_with(kBuilding);
}

base::Error PlaceMods(const std::string& from, const std::string& to) {
  auto entries = base::ReadDir(from);
  if (!entries) {
    if (entries.error().IsNotExist()) return {};
    return entries.error();
  }
  for (const base::FileInfo& e : *entries) {
    if (!e.is_regular() || !e.name.ends_with(".jar")) continue;
    RETURN_IF_ERROR(linkOrCopy(base::JoinPath(from, e.name), base::JoinPath(to, e.name)));
  }
  return {};
}

base::Error CopySettings(const std::string& gameDir, const std::string& to) {
  for (std::string_view folder : instance::kSettingsFolders) {
    const std::string from = base::JoinPath(gameDir, folder);
    auto info = base::Stat(from);
    if (!info || !info->is_dir()) continue;
    RETURN_IF_ERROR(copyTree(from, base::JoinPath(to, folder)));
  }
  return {};
}

}  // namespace

// --- The instance's files ---

const std::map<std::string, std::string, std::less<>> loaderComponents = {
    {"neoforge", "net.neoforged"},
    {"forge", "net.minecraftforge"},
    {"fabric", "net.fabricmc.fabric-loader"},
    {"quilt", "org.quiltmc.quilt-loader"},
};

std::string prismProfile::MC() const { return base::JoinPath(Dir, "minecraft"); }

std::string prismProfile::mark() const {
  return std::string(kMarkPrefix) + codec::Sha256Hex(ID).substr(0, 12);
}

std::string readProp(const std::string& file, std::string_view key) {
  return instance::CfgValue(base::ReadStateFile(file, kCfgLimit), key);
}

std::string prismInstances(const std::string& root) {
  const std::string dir = readProp(base::JoinPath(root, "prismlauncher.cfg"), "InstanceDir");
  if (dir.empty()) return base::JoinPath(root, "instances");
  return dir.starts_with('/') ? base::CleanPath(dir) : base::JoinPath(root, dir);
}

std::string prismArgs(const std::vector<std::string>& options) {
  std::string joined;
  for (const std::string& o : options) {
    if (!joined.empty()) joined.push_back(' ');
    if (o.find_first_of(" \t\"'") != std::string::npos) {
      joined += '"' + Escaped(o) + '"';
    } else {
      joined += o;
    }
  }
  return '"' + Escaped(joined) + '"';
}

std::string mmcPack(const std::string& minecraft, const std::string& loaderUid,
                    const std::string& loaderVer) {
  base::Json components = base::Json::array();
  components.push_back({{"important", true}, {"uid", "net.minecraft"}, {"version", minecraft}});
  if (!loaderUid.empty()) components.push_back({{"uid", loaderUid}, {"version", loaderVer}});
  return base::DumpJson({{"components", components}, {"formatVersion", 1}});
}

std::string instanceCfg(const std::string& name, const std::vector<std::string>& options) {
  std::vector<std::string> clean;
  clean.reserve(options.size());
  for (const std::string& o : options) clean.push_back(OneLine(o));
  return "[General]\n"
         "ConfigVersion=1.2\n"
         "InstanceType=OneSix\n"
         "iconKey=default\n"
         "name=" +
         OneLine(name) +
         "\n"
         "OverrideJavaArgs=true\n"
         "JvmArgs=" +
         prismArgs(clean) + "\n";
}

bool isOurProfile(const std::string& dir) {
  return readProp(base::JoinPath(dir, "instance.cfg"), "JvmArgs").find(kMarkPrefix) !=
         std::string::npos;
}

// --- The record of made instances ---

std::vector<profileNote> parseProfiles(std::string_view text) {
  std::vector<profileNote> out;
  auto json = base::ParseJson(text);
  if (!json || !json->is_array()) return out;
  for (const base::Json& item : *json) {
    profileNote n;
    if (item.is_string()) {
      n.Dir = item.get<std::string>();
    } else if (item.is_object()) {
      n.Dir = base::GetString(item, "Dir");
      n.Game = static_cast<pid_t>(base::GetInt(item, "Game"));
    }
    if (!n.Dir.empty()) out.push_back(std::move(n));
  }
  return out;
}

std::string dumpProfiles(const std::vector<profileNote>& notes) {
  base::Json list = base::Json::array();
  for (const profileNote& n : notes) {
    base::Json item = {{"Dir", n.Dir}};
    if (n.Game != 0) item["Game"] = n.Game;
    list.push_back(std::move(item));
  }
  return base::DumpJson(list, base::JsonStyle::kCompact);
}

std::vector<profileNote> App::readProfiles() {
  return parseProfiles(
      base::ReadStateFile(base::JoinPath(Data, base::datafiles::kPrismProfiles), kProfilesLimit));
}

void App::writeProfiles(const std::vector<profileNote>& notes) {
  // Through a temporary file: a torn record would forget an instance that
  // holds a world.
  IGNORE_ERROR(base::WriteFileAtomic(base::JoinPath(Data, base::datafiles::kPrismProfiles),
                                     dumpProfiles(notes)));
}

void App::rememberProfile(const std::string& dir) {
  std::lock_guard lock(ownMu);
  std::vector<profileNote> notes = readProfiles();
  notes.push_back({dir, 0});
  writeProfiles(notes);
}

void App::noteGame(const std::string& dir, pid_t pid) {
  std::lock_guard lock(ownMu);
  std::vector<profileNote> notes = readProfiles();
  for (profileNote& n : notes)
    if (n.Dir == dir) n.Game = pid;
  writeProfiles(notes);
}

// --- Building and starting ---

base::Result<prismProfile> App::makeProfile(const std::string& name, const std::string& minecraft,
                                            const std::string& loader, const std::string& loaderVer,
                                            const std::string& mods, const std::string& gameDir,
                                            const std::vector<std::string>& jvm) {
  const std::string root = prismRoot();
  if (root.empty()) return base::Fail(base::Error::New("no Prism here"));
  const std::string instances = prismInstances(root);
  RETURN_IF_ERROR(base::MakeDirs(instances, base::kFolderMode));
  ASSIGN_OR_RETURN(std::string id, freeFolder(instances, name));
  prismProfile p{base::JoinPath(instances, id), id};
  const std::string building = base::JoinPath(instances, std::string(kBuilding) + id);
  RETURN_IF_ERROR(base::RemoveAll(building));
  // Noted before anything is built, so that nothing made is ever unknown.
  rememberProfile(p.Dir);

  auto build = [&]() -> base::Error {
    const std::string mc = base::JoinPath(building, "minecraft");
    RETURN_IF_ERROR(base::MakeDirs(base::JoinPath(mc, "mods"), base::kFolderMode));
    std::string uid;
    if (!loader.empty()) {
      auto it = loaderComponents.find(loader);
      if (it == loaderComponents.end())
        return base::Errorf("Prism doesn't know %s", loader.c_str());
      uid = it->second;
    }
    RETURN_IF_ERROR(base::WriteFileStraight(base::JoinPath(building, "mmc-pack.json"),
                                            mmcPack(minecraft, uid, loaderVer)));
    std::vector<std::string> options = {p.mark()};
    options.insert(options.end(), jvm.begin(), jvm.end());
    RETURN_IF_ERROR(base::WriteFileStraight(base::JoinPath(building, "instance.cfg"),
                                            instanceCfg(name, options)));
    RETURN_IF_ERROR(PlaceMods(mods, base::JoinPath(mc, "mods")));
    RETURN_IF_ERROR(CopySettings(gameDir, mc));
    return base::RenameNoReplace(building, p.Dir);
  };
  if (base::Error err = build(); !err.ok()) {
    IGNORE_ERROR(base::RemoveAll(building));
    return base::Fail(err);
  }
  return p;
}

base::Result<std::shared_ptr<pmc::Game>> App::startInPrism(const base::Context& ctx,
                                                           const prismProfile& profile,
                                                           const std::string& account,
                                                           const std::string& server,
                                                           const std::string& world) {
  const std::vector<std::string> program = findPrism(profile.Dir);
  if (program.empty()) return base::Fail(base::Error::New("Prism's program wasn't found"));
  std::vector<std::string> args = {"--launch", profile.ID, "--profile", account};
  if (!server.empty()) {
    args.insert(args.end(), {"--server", server});
  } else if (!world.empty()) {
    args.insert(args.end(), {"--world", world});
  }
  int64_t from = fileSize(prismLogFile());
  RETURN_IF_ERROR(startDetached(program.front(), args));

  const std::string mark = profile.mark();
  // Prism Launcher may not have noticed the new instance folder yet.
  const std::string unknown = "\"" + profile.ID + "\" resolves to nothing";
  const base::Context until = ctx.WithTimeout(kStartLimit);
  for (int asked = 0;;) {
    if (pid_t pid = pmc::FindGame(until.WithTimeout(kLook), mark, Procs); pid > 0) {
      noteGame(profile.Dir, pid);
      return pmc::Adopt(pid, Procs);
    }
    if (until.Done()) return base::Fail(base::Error::New("the game didn't start in Prism"));
    if (asked >= kMostReasks || readFrom(prismLogFile(), from).find(unknown) == std::string::npos) {
      continue;
    }
    logf("Prism didn't know %s yet; asking again", profile.ID.c_str());
    if (!until.Sleep(kReaskWait)) continue;  // one last look, then the failure
    from = fileSize(prismLogFile());
    RETURN_IF_ERROR(startDetached(program.front(), args));
    asked++;
  }
}

int64_t fileSize(const std::string& path) {
  if (path.empty()) return 0;
  auto info = base::Stat(path);
  return info ? info->size : 0;
}

std::string readFrom(const std::string& path, int64_t offset) {
  if (path.empty()) return "";
  base::UniqueFd fd(base::OpenRetry(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return "";
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || st.st_size < offset) offset = 0;
  if (offset > 0 && ::lseek(fd.get(), offset, SEEK_SET) < 0) return "";
  std::string out(static_cast<size_t>(kLogLimit), '\0');
  auto n = base::ReadFull(fd.get(), out.data(), out.size(), path);
  if (!n) return "";
  out.resize(*n);
  return out;
}

// --- Moving worlds and dropping instances ---

void App::moveBackPlain(const std::string& other, const std::string& world) {
  const std::string from = base::JoinPath(other, "saves/" + world);
  if (!base::Exists(from)) return;
  if (base::Error err = moveDir(from, base::JoinPath(GameDir, "saves/" + world)); !err.ok()) {
    logf("moving %s back: %s", world.c_str(), err.text().c_str());
  }
}

bool App::emptyProfile(const prismProfile& profile) {
  const std::string saves = base::JoinPath(profile.MC(), "saves");
  const std::string home = base::JoinPath(GameDir, "saves");
  auto entries = base::ReadDir(saves);
  if (!entries) return true;
  bool all = true;
  for (const base::FileInfo& e : *entries) {
    const std::string from = base::JoinPath(saves, e.name);
    if (!e.is_dir() || !base::Exists(base::JoinPath(from, "level.dat"))) continue;
    const std::string to = base::JoinPath(home, e.name);
    if (base::Exists(to)) {
      logf("%s is in Prism profile %s and in Veltrin's worlds: keeping the profile", e.name.c_str(),
           profile.Dir.c_str());
      all = false;
      continue;
    }
    base::Error err = base::MakeDirs(home, base::kFolderMode);
    if (err.ok()) err = moveDir(from, to);
    if (err.ok()) {
      logf("moved %s back from Prism profile %s", e.name.c_str(), profile.Dir.c_str());
    } else {
      logf("moving %s back from %s: %s", e.name.c_str(), profile.Dir.c_str(), err.text().c_str());
      all = false;
    }
  }
  return all;
}

void App::dropProfiles() {
  {
    std::lock_guard lock(mu);
    if (game) return;
  }
  std::lock_guard lock(ownMu);
  const std::vector<profileNote> notes = readProfiles();
  if (notes.empty()) return;
  const std::string root = prismRoot();
  // Without Prism Launcher's folder no note can be judged: all are kept.
  if (root.empty()) return;
  const std::string instances = prismInstances(root);
  std::vector<profileNote> kept;
  for (const profileNote& n : notes) {
    // Only folders we made in Prism's instances folder are ever removed.
    if (!InInstances(n.Dir, instances) || !isOurProfile(n.Dir)) continue;
    const prismProfile p{base::CleanPath(n.Dir), base::BaseName(n.Dir)};
    const bool running =
        (n.Game != 0 && pmc::IsGame(n.Game, Procs)) || pmc::Running(p.mark(), Procs) != 0;
    if (running || !emptyProfile(p)) {
      kept.push_back(n);
      continue;
    }
    if (base::Error err = base::RemoveAll(p.Dir); !err.ok()) {
      logf("removing Prism profile %s: %s", p.Dir.c_str(), err.text().c_str());
      kept.push_back(n);
      continue;
    }
    logf("removed Prism profile %s", p.Dir.c_str());
  }
  if (kept != notes) writeProfiles(kept);
}

}  // namespace app
