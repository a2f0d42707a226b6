#include <arpa/inet.h>
#include <locale.h>
#include <wctype.h>

#include <array>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "base/strings.h"
#include "mc/mc.h"

namespace mc {

namespace {

// Servers known by their host (or a parent domain of it).
const std::unordered_map<std::string_view, std::string_view> kKnownServers = {
    {"hypixel.net", "Hypixel"},
    {"wynncraft.com", "Wynncraft"},
    {"civmc.net", "CivMC"},
    {kMakerServerHost, "Dovrel server"},
    {"cubecraft.net", "CubeCraft"},
    {"donutsmp.net", "DonutSMP"},
    {"mccisland.net", "MCC Island"},
    {"originrealms.com", "Origin Realms"},
    {"2b2t.org", "2b2t"},
};

// Names under these suffixes stay on a home or private network.
constexpr std::string_view kLocalSuffixes[] = {".local",     ".lan",       ".home",  ".internal",
                                               ".localhost", ".home.arpa", ".ts.net"};

// A decimal integer with an optional sign, as a whole text.
bool ParseInt(std::string_view s, int64_t& out) {
  bool plus = s.starts_with('+');
  if (plus) s.remove_prefix(1);
  if (s.empty() || (plus && s[0] == '-')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool ValidPort(int64_t p) { return p >= 1 && p <= 65535; }

// UTF-8 decoding to code points; a bad byte stands for itself.
std::u32string Runes(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t r = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; k++) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      ok = (d & 0xC0) == 0x80;
      r = (r << 6) | (d & 0x3F);
    }
    if (!ok) {
      out.push_back(0xDC00 + c);  // keeps a stray byte distinct from any letter
      i++;
      continue;
    }
    out.push_back(r);
    i += n;
  }
  return out;
}

std::string Utf8(std::u32string_view runes) {
  std::string out;
  for (char32_t r : runes) {
    if (r >= 0xDC80 && r <= 0xDCFF) {
      out.push_back(static_cast<char>(r - 0xDC00));
    } else if (r < 0x80) {
      out.push_back(static_cast<char>(r));
    } else if (r < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (r >> 6)));
      out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else if (r < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (r >> 12)));
      out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (r >> 18)));
      out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    }
  }
  return out;
}

// Case mapping of the whole of Unicode from the C library's UTF-8 tables,
// ASCII only when the system has none.
locale_t CaseLocale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", nullptr);
    return l;
  }();
  return loc;
}

char32_t Lower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  locale_t l = CaseLocale();
  return l ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), l)) : r;
}

char32_t Upper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  locale_t l = CaseLocale();
  return l ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(r), l)) : r;
}

std::string LowerText(std::string_view s) {
  std::u32string runes = Runes(s);
  for (char32_t& r : runes) r = Lower(r);
  return Utf8(runes);
}

// Equal under simple case folding: each pair of characters is the same,
// or the same once lowered or once raised (so K and the Kelvin sign match).
bool EqualFold(std::string_view a, std::string_view b) {
  std::u32string ra = Runes(a), rb = Runes(b);
  if (ra.size() != rb.size()) return false;
  for (size_t i = 0; i < ra.size(); i++) {
    char32_t x = ra[i], y = rb[i];
    if (x != y && Lower(x) != Lower(y) && Upper(x) != Upper(y)) return false;
  }
  return true;
}

struct Ip {
  bool v4 = false;
  std::array<uint8_t, 16> b{};  // v4 in the first four bytes
};

// IPv4 in dotted form, or IPv6 with an optional zone ("fe80::1%en0").
bool ParseIp(std::string_view host, Ip& ip) {
  std::string h(host);
  if (inet_pton(AF_INET, h.c_str(), ip.b.data()) == 1) {
    ip.v4 = true;
    return true;
  }
  size_t zone = h.find('%');
  if (zone != std::string::npos) {
    if (zone + 1 == h.size()) return false;
    h.resize(zone);
  }
  if (inet_pton(AF_INET6, h.c_str(), ip.b.data()) != 1) return false;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(ip.b.data(), kMapped, 12) == 0) {
    std::memmove(ip.b.data(), ip.b.data() + 12, 4);
    ip.v4 = true;
  }
  return true;
}

bool PublicIp(const Ip& ip) {
  const auto& b = ip.b;
  if (ip.v4) {
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return false;  // unspecified
    if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) return false;
    if (b[0] == 127) return false;                 // loopback
    if (b[0] >= 224 && b[0] <= 239) return false;  // multicast
    if (b[0] == 169 && b[1] == 254) return false;  // link-local
    if (b[0] == 10) return false;                  // private
    if (b[0] == 172 && (b[1] & 0xF0) == 16) return false;
    if (b[0] == 192 && b[1] == 168) return false;
    if (b[0] == 100 && (b[1] & 0xC0) == 64) return false;  // shared address space
    return true;
  }
  static constexpr std::array<uint8_t, 16> kZero{},
      kLoop{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (b == kZero || b == kLoop) return false;
  if (b[0] == 0xFF) return false;                           // multicast
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // link-local
  if ((b[0] & 0xFE) == 0xFC) return false;                  // unique local (private)
  return true;
}

bool IsIp(std::string_view host) {
  Ip ip;
  return ParseIp(host, ip);
}

bool LabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Two or more dot-separated labels of letters, digits, "_" and inner "-",
// with an optional final dot.
bool HostName(std::string_view h) {
  if (h.ends_with('.')) h.remove_suffix(1);
  int labels = 0;
  while (true) {
    size_t dot = h.find('.');
    std::string_view label = h.substr(0, dot);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!LabelChar(c)) return false;
    }
    labels++;
    if (dot == std::string_view::npos) break;
    h.remove_prefix(dot + 1);
  }
  return labels >= 2;
}

}  // namespace

std::pair<std::string, int> HostPort(std::string_view address) {
  std::string_view a = base::TrimSpace(address);
  size_t close = a.find(']');
  if (a.starts_with("[") && close != std::string_view::npos) {
    std::string_view rest = a.substr(close + 1);
    if (rest.starts_with(":")) rest.remove_prefix(1);
    int64_t port;
    // A port that is no number, or none that can be, is the default.
    bool ok = ParseInt(rest, port) && ValidPort(port);
    return {std::string(a.substr(1, close - 1)), ok ? static_cast<int>(port) : kDefaultPort};
  }
  size_t colon = a.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      a.find(':', colon + 1) == std::string_view::npos) {
    int64_t port;
    if (ParseInt(a.substr(colon + 1), port) && ValidPort(port)) {
      return {std::string(a.substr(0, colon)), static_cast<int>(port)};
    }
  }
  return {std::string(a), kDefaultPort};
}

bool SameAddress(std::string_view a, std::string_view b) {
  auto [ha, pa] = HostPort(a);
  auto [hb, pb] = HostPort(b);
  return pa == pb && EqualFold(ha, hb);
}

bool Joinable(std::string_view address) {
  if (address.empty() || address.size() > 260) return false;
  std::string host = HostPort(address).first;
  Ip ip;
  if (ParseIp(host, ip)) return PublicIp(ip);
  std::string lower = LowerText(host);
  if (lower.ends_with('.')) lower.pop_back();
  for (std::string_view suffix : kLocalSuffixes) {
    if (lower.ends_with(suffix)) return false;
  }
  return HostName(host);
}

std::string ServerName(std::string_view address, std::string_view given) {
  std::string host = HostPort(address).first;
  if (host.ends_with('.')) host.pop_back();
  host = LowerText(host);
  for (std::string_view h = host;;) {
    if (auto it = kKnownServers.find(h); it != kKnownServers.end()) return std::string(it->second);
    size_t dot = h.find('.');
    if (dot == std::string_view::npos) break;
    h.remove_prefix(dot + 1);
  }

  std::u32string runes = Runes(given), clean;
  for (size_t i = 0; i < runes.size(); i++) {
    if (runes[i] == U'\u00A7') {
      i++;  // the code and the character after it
      continue;
    }
    clean.push_back(runes[i]);
  }
  std::string name(base::TrimSpace(Utf8(clean)));
  if (!name.empty() && name != "Minecraft Server" && !EqualFold(name, address) &&
      !EqualFold(name, host)) {
    std::u32string r = Runes(name);
    if (r.size() > 40) name = std::string(base::TrimSpace(Utf8(r.substr(0, 40))));
    return name;
  }
  return IsIp(host) ? "Minecraft server" : host;
}

}  // namespace mc
