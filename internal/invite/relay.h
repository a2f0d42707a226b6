// Hosting addresses handed out by the relay: host names that end in one of
// the relay domains the build was given (the relay mod's public domain and
// our own). The companion mod looks for the same pattern.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace invite {

// The build's relay domains, in order.
const std::vector<std::string>& RelayDomains();

// The host pattern in RE2 (and Java) syntax, without anchors: one or more
// labels of ASCII letters, digits and hyphens joined by dots, a dot, then one
// of the relay domains.
const std::string& RelayHostPattern();

// Whether the whole text is such a host name.
bool IsRelayHost(std::string_view text);

}  // namespace invite
