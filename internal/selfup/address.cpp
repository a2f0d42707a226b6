#include <string_view>

#include "selfup/selfup.h"

namespace selfup {

bool SafeAddress(const std::string& url) {
  std::string_view rest(url);
  bool https;
  if (rest.starts_with("https://")) {
    https = true;
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    https = false;
    rest.remove_prefix(7);
  } else {
    return false;
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // "http://127.0.0.1@evil.example/" names evil.example.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
  if (host.empty()) return false;
  for (char c : authority) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == 0x7f) return false;
  }
  if (https) return true;
  // "http://127.0.0.1.evil.example/" is another host.
  if (host != "127.0.0.1") return false;
  std::string_view port = authority.substr(host.size());
  if (port.empty()) return true;
  if (port.size() < 2 || port.size() > 6 || port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace selfup
