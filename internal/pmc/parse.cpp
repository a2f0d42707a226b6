#include <cstdarg>
#include <cstring>

#include "pmc/pmc_internal.h"

namespace pmc {

namespace {

// Appends raw to out with \n and \t unescaped; the view of what it added.
std::string_view Unescape(std::string_view raw, std::string& out) {
  size_t at = out.size();
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == 'n' || raw[i + 1] == 't')) {
      out.push_back(raw[i + 1] == 'n' ? '\n' : '\t');
      i++;
    } else {
      out.push_back(raw[i]);
    }
  }
  return std::string_view(out).substr(at);
}

}  // namespace

// Copies only fields with escapes: the driver prints a million lines for a
// big install.
void ParseLine(std::string_view line, Event& ev) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Unescaping only shrinks, so scratch never reallocates under its views.
  ev.scratch.clear();
  ev.scratch.reserve(line.size());
  ev.fields.clear();
  // Most lines hold no backslash: then the fields are views of the line.
  bool any_escape = memchr(line.data(), '\\', line.size()) != nullptr;
  auto field = [&](std::string_view raw) {
    if (any_escape && raw.find('\\') != std::string_view::npos) return Unescape(raw, ev.scratch);
    return raw;
  };
  size_t tab = line.find('\t');
  ev.kind = field(line.substr(0, tab));
  while (tab != std::string_view::npos) {
    line.remove_prefix(tab + 1);
    tab = line.find('\t');
    ev.fields.push_back(field(line.substr(0, tab)));
  }
}

std::string Joined(const std::vector<std::string_view>& fields) {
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
