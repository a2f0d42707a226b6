#include "macgame/macgame.h"

#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "base/file.h"
#include "base/strings.h"
#include "codec/hash.h"
#include "proc/proc.h"

namespace macgame {
namespace {

constexpr size_t kLauncherMax = 64 << 20;
constexpr base::Duration kRunTimeout = std::chrono::seconds(60);
const char* const kLinked[] = {"lib", "conf", "legal", "release"};

// One lock per bundle folder, for the life of the process.
std::mutex& FolderLock(const std::string& folder) {
  static std::mutex mu;
  static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::lock_guard lock(mu);
  auto& m = (*locks)[base::CleanPath(folder)];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

base::Error Link(const std::string& target, const std::string& at) {
  char buf[4096];
  ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
  if (n >= 0 && std::string_view(buf, static_cast<size_t>(n)) == target) return {};
  RETURN_IF_ERROR(base::RemoveAll(at));
  if (::symlink(target.c_str(), at.c_str()) != 0) {
    return base::Error::FromErrno("link " + at, errno);
  }
  return {};
}

base::Error Run(const std::vector<std::string>& argv) {
  proc::Options opts;
  opts.timeout = kRunTimeout;
  ASSIGN_OR_RETURN(proc::Outcome out, proc::Run(base::Context::Background(), argv, opts));
  if (!out.ok()) return base::Errorf("%s: exit status %d", argv[0].c_str(), out.exit_code);
  return {};
}

base::Result<std::string> Build(const std::string& codesign, const std::string& folder,
                                std::string_view name, std::string_view bundle_id,
                                std::string_view icon, std::string java) {
  if (!base::IsAbsPath(java)) {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return base::Fail(base::Error::FromErrno("getcwd", errno));
    java = base::JoinPath(cwd, java);
  }
  std::string home = base::DirName(base::DirName(java));
  if (!base::Stat(base::JoinPath(home, kLauncherLibrary))) {
    return base::Fail(base::Error::New("not a Java home: " + home));
  }
  std::string app = base::JoinPath(folder, std::string(name) + ".app");
  std::string contents = base::JoinPath(app, "Contents");
  RETURN_IF_ERROR(base::MakeDirs(base::JoinPath(contents, "MacOS")));
  RETURN_IF_ERROR(base::MakeDirs(base::JoinPath(contents, "Resources")));

  for (const char* entry : kLinked) {
    std::string target = base::JoinPath(home, entry);
    if (!base::Lstat(target)) continue;
    RETURN_IF_ERROR(Link(target, base::JoinPath(contents, entry)));
  }

  std::string exe = base::JoinPath(contents, "MacOS/java");
  ASSIGN_OR_RETURN(std::string launcher, base::ReadFile(java, kLauncherMax));
  std::string sha = codec::Sha256Hex(launcher);
  std::string source = base::JoinPath(folder, std::string(name) + ".java-source");
  // A launcher gone from the bundle is copied again even with the record current.
  if (base::ReadStateFile(source, 1024) != sha || !base::Exists(exe)) {
    ASSIGN_OR_RETURN(bool wrote, base::WriteFileIfChanged(exe, launcher, 0755));
    (void)wrote;
    IGNORE_ERROR(base::WriteFileAtomic(source, sha, base::kSharedFile));
  }

  RETURN_IF_ERROR(base::WriteFileIfChanged(base::JoinPath(contents, "Info.plist"),
                                           Plist(name, bundle_id), base::kSharedFile));
  if (!icon.empty()) {
    RETURN_IF_ERROR(base::WriteFileIfChanged(base::JoinPath(contents, "Resources/app.icns"), icon,
                                             base::kSharedFile));
  }

  if (!codesign.empty() && !Run({codesign, "--verify", app}).ok()) {
    RETURN_IF_ERROR(Run({codesign, "--force", "--sign", "-", app}));
  }
  RETURN_IF_ERROR(Run({exe, "-version"}));
  return exe;
}

}  // namespace

std::string Plist(std::string_view name, std::string_view bundle_id) {
  std::string n = base::XmlEscape(name), id = base::XmlEscape(bundle_id);
  auto str = [](const char* key, const std::string& value) {
    return std::string("\t<key>") + key + "</key><string>" + value + "</string>\n";
  };
  auto yes = [](const char* key) { return std::string("\t<key>") + key + "</key><true/>\n"; };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n" +
         str("CFBundleExecutable", "java") + str("CFBundleIdentifier", id) +
         str("CFBundleName", n) + str("CFBundleDisplayName", n) +
         str("CFBundleIconFile", "app.icns") + str("CFBundlePackageType", "APPL") +
         str("CFBundleShortVersionString", "1.0") +
         str("LSApplicationCategoryType", "public.app-category.games") + yes("LSSupportsGameMode") +
         yes("NSHighResolutionCapable") +
         "</dict>\n"
         "</plist>\n";
}

std::string Wrapper::Wrap(const std::string& folder, std::string_view name,
                          std::string_view bundle_id, std::string_view icon,
                          const std::string& java) const {
  if (java.empty()) return java;
  std::lock_guard lock(FolderLock(folder));
  auto wrapped = Build(Codesign, folder, name, bundle_id, icon, java);
  return wrapped ? *wrapped : java;
}

std::string Wrap(const std::string& folder, std::string_view name, std::string_view bundle_id,
                 std::string_view icon, const std::string& java) {
  return Wrapper{}.Wrap(folder, name, bundle_id, icon, java);
}

}  // namespace macgame
