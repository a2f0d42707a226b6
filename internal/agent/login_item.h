// The login item that starts the agent when the user logs in and again
// after it exits unsuccessfully.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace agent {

// The program's reverse-DNS launch label: names the login item.
inline constexpr std::string_view kLaunchLabel = "app.veltrin.skerrow";

// The launchd property list of the login item.
std::string LaunchdPlist(std::string_view label, std::string_view program);

// The systemd user unit doing the same where there is no launchd: started
// with the user's session, restarted after unsuccessful exits.
std::string SystemdUnit(std::string_view program);

// Where the login item lives under a home folder: the property list in
// Library/LaunchAgents on macOS, the user unit in the user's systemd
// folder elsewhere.
std::string LoginItemPath(const std::string& home);

// Installs the login item for the program (written only when its text
// differs; nothing is loaded now: it takes effect at the next login).
base::Error StartWithComputer(const std::string& program);
// Asks the service manager to drop the item, then deletes it.
base::Error StopStartingWithComputer();

}  // namespace agent
