#include <cstdarg>

#include "pmc/pmc_internal.h"

namespace pmc {

namespace {

void Unescape(std::string_view raw, std::string& out) {
  out.clear();
  if (raw.find('\\') == std::string_view::npos) {
    out.assign(raw);
    return;
  }
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == 'n' || raw[i + 1] == 't')) {
      out.push_back(raw[i + 1] == 'n' ? '\n' : '\t');
      i++;
    } else {
      out.push_back(raw[i]);
    }
  }
}

}  // namespace

void ParseLine(std::string_view line, Event& ev) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t tab = line.find('\t');
  Unescape(line.substr(0, tab), ev.kind);
  size_t n = 0;
  while (tab != std::string_view::npos) {
    line.remove_prefix(tab + 1);
    tab = line.find('\t');
    if (ev.fields.size() <= n) ev.fields.emplace_back();
    Unescape(line.substr(0, tab), ev.fields[n++]);
  }
  ev.fields.resize(n);
}

std::string Joined(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); i++) {
    if (i) out.push_back(' ');
    out += fields[i];
  }
  return out;
}

std::string shortText(std::string_view s) {
  if (s.size() <= 300) return std::string(s);
  return std::string(s.substr(0, 300)) + "…";
}

base::Error limited::Write(std::string_view data) {
  if (kept_.size() < n_) kept_.append(data.substr(0, n_ - kept_.size()));
  return {};
}

std::vector<std::string> baseArgs(const PMC& p) {
  return {p.Exe, "--output", "machine", "--main-dir", p.MainDir, "--msa-db-file", p.Accounts};
}

void logf(const PMC& p, const char* fmt, ...) {
  if (!p.Log) return;
  va_list args;
  va_start(args, fmt);
  std::string line = base::Vsprintf(fmt, args);
  va_end(args);
  p.Log->Printf("%s", line.c_str());
}

}  // namespace pmc
