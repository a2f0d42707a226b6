#include "invite/relay.h"

#include <re2/re2.h>

namespace invite {

const std::vector<std::string>& RelayDomains() {
  static const std::vector<std::string> domains = [] {
    std::vector<std::string> out;
    std::string_view all = VELTRIN_RELAY_DOMAINS;
    while (!all.empty()) {
      size_t comma = all.find(',');
      std::string_view one = all.substr(0, comma);
      if (!one.empty()) out.emplace_back(one);
      all = comma == std::string_view::npos ? std::string_view() : all.substr(comma + 1);
    }
    return out;
  }();
  return domains;
}

const std::string& RelayHostPattern() {
  static const std::string pattern = [] {
    std::string alternatives;
    for (const std::string& d : RelayDomains()) {
      if (!alternatives.empty()) alternatives += "|";
      alternatives += RE2::QuoteMeta(d);
    }
    return "[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.(?:" + alternatives + ")";
  }();
  return pattern;
}

bool IsRelayHost(std::string_view text) {
  static const RE2 re(RelayHostPattern());
  return re.ok() && RE2::FullMatch(text, re);
}

}  // namespace invite
