#include "base/strings.h"
#include "storage/storage.h"

namespace storage {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A port: 1 to 5 digits, 1 to 65535.
bool validPort(std::string_view p) {
  if (p.empty() || p.size() > 5) return false;
  int n = 0;
  for (char c : p) {
    if (!isDigit(c)) return false;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 65535;
}

// The host of a host part made only of a host name or address and an
// optional port; empty when it is anything else (user info, a query, a
// fragment, escapes, spaces...), so a link names exactly the server its
// backups go to.
std::string hostOf(std::string_view part) {
  std::string_view host = part, port;
  if (!part.empty() && part.front() == '[') {
    size_t close = part.find(']');
    if (close == std::string_view::npos || close < 2) return {};
    host = part.substr(0, close + 1);
    std::string_view rest = part.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return {};
      port = rest.substr(1);
      if (!validPort(port)) return {};
    }
    for (char c : host.substr(1, host.size() - 2)) {
      if (!isHex(c) && c != ':' && c != '.') return {};
    }
    return std::string(host.substr(1, host.size() - 2));
  }
  if (size_t colon = part.find(':'); colon != std::string_view::npos) {
    host = part.substr(0, colon);
    port = part.substr(colon + 1);
    if (!validPort(port)) return {};
  }
  if (host.empty() || host.front() == '.' || host.front() == '-') return {};
  for (char c : host) {
    if (!isAlnum(c) && c != '-' && c != '.') return {};
  }
  return std::string(host);
}

}  // namespace

Invite ParseLink(std::string_view text, std::string_view default_server,
                 std::string_view web_host) {
  std::string_view s = base::TrimSpace(text);
  size_t scheme;
  if (s.starts_with("https://")) {
    scheme = 8;
  } else if (s.starts_with("http://")) {
    scheme = 7;
  } else {
    return {};
  }
  size_t slash = s.find('/', scheme);
  if (slash == std::string_view::npos || slash == scheme) return {};
  std::string_view part = s.substr(scheme, slash - scheme);
  std::string host = hostOf(part);
  if (host.empty()) return {};

  std::string_view rest = s.substr(slash);
  if (!rest.starts_with("/join/")) return {};
  std::string_view code = rest.substr(6);
  if (code.ends_with('/')) code.remove_suffix(1);
  if (code.empty()) return {};
  for (char c : code) {
    if (!isAlnum(c)) return {};
  }

  Invite out;
  out.ok = true;
  out.Code = base::ToLowerASCII(code);
  out.Server = base::ToLowerASCII(host) == base::ToLowerASCII(web_host)
                   ? std::string(default_server)
                   : std::string(s.substr(0, slash));
  return out;
}

}  // namespace storage
