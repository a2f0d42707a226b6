#include "agent/login_item.h"

#include <unistd.h>

#include <cstdlib>

#include "base/file.h"
#include "base/strings.h"
#include "proc/proc.h"

namespace agent {

namespace {

// One word of ExecStart: quoted, with C escapes, and "%" and "$" doubled so
// that neither specifiers nor variables are expanded in it.
std::string UnitQuote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '%':
        out += "%%";
        break;
      case '$':
        out += "$$";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += base::Sprintf("\\x%02x", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string UnitName() { return std::string(kLaunchLabel) + ".service"; }

// The user's own systemd folder: $XDG_CONFIG_HOME/systemd/user, else
// ~/.config/systemd/user.
std::string UnitDir(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base =
      config && base::IsAbsPath(config) ? std::string(config) : base::JoinPath(home, ".config");
  return base::JoinPath(base, "systemd/user");
}

// The link that enables the unit for the user's session, as
// `systemctl --user enable` makes it.
std::string WantsLink(const std::string& home) {
  return base::JoinPath(UnitDir(home), "default.target.wants/" + UnitName());
}

base::Result<std::string> Home() {
  std::string home = base::HomeDir();
  if (home.empty()) return base::Fail(base::Error::New("no home folder"));
  return home;
}

#ifndef __APPLE__
// The user's service manager answers only where its bus is up.
bool UserManagerRuns() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && base::Exists(base::JoinPath(runtime, "bus"));
}

base::Error EnableLink(const std::string& home) {
  std::string link = WantsLink(home);
  std::string target = "../" + UnitName();
  char buf[4096];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n >= 0 && std::string_view(buf, n) == target) return {};
  RETURN_IF_ERROR(base::MakeDirs(base::DirName(link)));
  if (n >= 0 || base::Exists(link)) RETURN_IF_ERROR(base::RemoveAll(link));
  if (symlink(target.c_str(), link.c_str()) != 0) {
    return base::Error::FromErrno("link " + link, errno);
  }
  return {};
}
#endif

}  // namespace

std::string LaunchdPlist(std::string_view label, std::string_view program) {
  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  s += "<plist version=\"1.0\">\n";
  s += "<dict>\n";
  s += "\t<key>Label</key><string>" + std::string(label) + "</string>\n";
  s += "\t<key>ProgramArguments</key>\n";
  s += "\t<array><string>" + base::XmlEscape(program) +
       "</string><string>-background</string></array>\n";
  s += "\t<key>RunAtLoad</key><true/>\n";
  s += "\t<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>\n";
  s += "\t<key>ProcessType</key><string>Background</string>\n";
  s += "</dict>\n";
  s += "</plist>\n";
  return s;
}

std::string SystemdUnit(std::string_view program) {
  std::string s;
  s += "[Unit]\n";
  s += "Description=Veltrin background agent\n";
  s += "\n";
  s += "[Service]\n";
  s += "ExecStart=" + UnitQuote(program) + " -background\n";
  s += "Restart=on-failure\n";
  // The agent hands over to a new build, and to the Trash watcher, by
  // starting them before it exits; they must outlive it.
  s += "KillMode=process\n";
  s += "\n";
  s += "[Install]\n";
  s += "WantedBy=default.target\n";
  return s;
}

std::string LoginItemPath(const std::string& home) {
#ifdef __APPLE__
  return base::JoinPath(home, "Library/LaunchAgents/" + std::string(kLaunchLabel) + ".plist");
#else
  return base::JoinPath(UnitDir(home), UnitName());
#endif
}

base::Error StartWithComputer(const std::string& program) {
  ASSIGN_OR_RETURN(auto home, Home());
  std::string path = LoginItemPath(home);
#ifdef __APPLE__
  std::string text = LaunchdPlist(kLaunchLabel, program);
#else
  std::string text = SystemdUnit(program);
#endif
  RETURN_IF_ERROR(base::MakeDirs(base::DirName(path)));
  if (auto wrote = base::WriteFileIfChanged(path, text, base::kSharedFile); !wrote) {
    return wrote.error();
  }
#ifndef __APPLE__
  RETURN_IF_ERROR(EnableLink(home));
#endif
  return {};
}

base::Error StopStartingWithComputer() {
  ASSIGN_OR_RETURN(auto home, Home());
  const base::Context ctx = base::Context::Background();
  proc::Options opts;
  opts.timeout = std::chrono::seconds(10);
#ifdef __APPLE__
  IGNORE_ERROR(proc::Run(ctx,
                         {"/bin/launchctl", "bootout",
                          "gui/" + std::to_string(getuid()) + "/" + std::string(kLaunchLabel)},
                         opts));
#else
  if (UserManagerRuns())
    IGNORE_ERROR(proc::Run(ctx, {"systemctl", "--user", "stop", UnitName()}, opts));
  if (base::Error err = base::RemoveAll(WantsLink(home)); !err.ok()) return err;
#endif
  std::string path = LoginItemPath(home);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    return base::Error::FromErrno("remove " + path, errno);
  }
  return {};
}

}  // namespace agent
