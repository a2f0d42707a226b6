#include "report/line.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "base/platform.h"

namespace report {
namespace {

bool Finite(const base::Json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const base::Json& item : v) {
      if (!Finite(item)) return false;
    }
  }
  return true;
}

bool IsPathChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// "/home/kid" in "/home/kid/x" and "/home/kid", not in "/home/kidder".
std::string HideHome(std::string text, std::string_view home) {
  while (home.size() > 1 && home.ends_with('/')) home.remove_suffix(1);
  if (home.size() <= 1) return text;
  size_t at = 0;
  while ((at = text.find(home, at)) != std::string::npos) {
    size_t end = at + home.size();
    if (end < text.size() && IsPathChar(text[end])) {
      at = end;
      continue;
    }
    text.replace(at, home.size(), "~");
    at++;
  }
  return text;
}

// Whether s holds `word` (lower case) in any case.
bool ContainsFold(const std::string& s, const char* word) {
  if (s.find('\0') == std::string::npos) return ::strcasestr(s.c_str(), word) != nullptr;
  std::string_view w(word);
  for (size_t i = 0; i + w.size() <= s.size(); i++) {
    size_t j = 0;
    while (j < w.size() && (s[i + j] | 0x20) == w[j]) j++;
    if (j == w.size()) return true;
  }
  return false;
}

}  // namespace

std::string Redact(std::string_view text, std::string_view home) {
  std::string out(text);
  // The patterns only run on texts that may hold a token: most fields are
  // short names and numbers, and events are recorded on busy paths.
  if (out.find("eyJ") != std::string::npos) {
    static const RE2 jwt(R"(eyJ[A-Za-z0-9_\-.]{16,})");
    RE2::GlobalReplace(&out, jwt, "[hidden]");
  }
  if (ContainsFold(out, "bearer")) {
    static const RE2 bearer(R"((?i)(bearer\s+)[A-Za-z0-9_\-.~+/=]+)");
    RE2::GlobalReplace(&out, bearer, "\\1[hidden]");
  }
  if (ContainsFold(out, "token")) {
    // "accessToken": "x", access_token=x, refresh_token: x, clientToken='x'.
    static const RE2 keyed(
        R"re((?i)((?:access_?token|refresh_token|client_?token)["']?\s*[:=]\s*["']?)([^"'\s&,;}\]]+))re");
    RE2::GlobalReplace(&out, keyed, "\\1[hidden]");
  }
  return HideHome(std::move(out), home);
}

std::string Rfc3339(base::Time t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000, frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    secs--;
  }
  time_t tt = static_cast<time_t>(secs);
  struct tm tm;
  localtime_r(&tt, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<size_t>(n));
  if (frac != 0) {
    n = std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(frac));
    while (n > 1 && buf[n - 1] == '0') n--;
    out.append(buf, static_cast<size_t>(n));
  }
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  off = std::labs(off);
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, off / 60 % 60);
  return out + buf;
}

std::optional<std::string> EventLine(const Fields& fields, const Envelope& env) {
  if (!fields.is_null() && !fields.is_object()) return std::nullopt;
  if (!Finite(fields)) return std::nullopt;
  // A member is a text (redacted, or the envelope's) or the caller's value.
  struct Member {
    std::string_view key;
    std::string_view text;
    const base::Json* value = nullptr;
  };
  std::vector<Member> members;
  std::vector<std::string> texts;  // redacted texts; reserved so views stay put
  const std::string t = Rfc3339(env.t);
  if (fields.is_object()) {
    members.reserve(fields.size() + 6);
    texts.reserve(fields.size());
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      const std::string& key = it.key();
      bool envelope = key == "kind" || key == "t" || key == "copy" || key == "v" || key == "os" ||
                      (key == "account" && !env.account.empty());
      if (envelope) continue;
      const base::Json& value = it.value();
      if (value.is_string()) {
        texts.push_back(Redact(value.get_ref<const std::string&>(), env.home));
        members.push_back({key, texts.back(), nullptr});
      } else {
        members.push_back({key, {}, &value});
      }
    }
  }
  members.push_back({"kind", env.kind, nullptr});
  members.push_back({"t", t, nullptr});
  members.push_back({"copy", env.copy, nullptr});
  members.push_back({"v", env.version, nullptr});
  members.push_back({"os", base::kOS, nullptr});
  if (!env.account.empty()) members.push_back({"account", env.account, nullptr});
  // Go writes a map's keys in byte order; string_view compares bytes as
  // unsigned.
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) { return a.key < b.key; });
  std::string out;
  out.reserve(256);
  out.push_back('{');
  for (size_t i = 0; i < members.size(); i++) {
    if (i > 0) out.push_back(',');
    base::AppendGoJsonString(out, members[i].key);
    out.push_back(':');
    if (members[i].value) {
      base::AppendGoJson(out, *members[i].value);
    } else {
      base::AppendGoJsonString(out, members[i].text);
    }
  }
  out.push_back('}');
  return out;
}

}  // namespace report
