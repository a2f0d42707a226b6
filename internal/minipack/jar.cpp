// Jar metadata (fabric.mod.json, mods.toml, nested jars), version tests,
// clashes and the needs a mod's Modrinth page does not list.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/strings.h"
#include "codec/zip.h"
#include "minipack/minipack_internal.h"
#include "minipack/services.h"

namespace minipack {
namespace {

constexpr int kMaxNesting = 3;
constexpr int kMaxPasses = 4;
constexpr size_t kPiece = 1 << 20;

void AddOnce(std::vector<std::string>& list, std::string x) {
  if (std::find(list.begin(), list.end(), x) == list.end()) list.push_back(std::move(x));
}

// Reads an entry up to what the budget has left; a read error or the end
// of the budget keeps what was read.
std::string ReadEntry(codec::ZipReader& zip, const codec::ZipEntry& e, uint64_t& budget) {
  std::string out;
  if (budget == 0) return out;
  auto r = zip.Open(e.index, budget);
  if (!r) return out;
  out.reserve(static_cast<size_t>(std::min<uint64_t>(e.size, budget)));
  while (budget > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, budget));
    size_t at = out.size();
    out.resize(at + want);
    auto got = (*r)->Read(out.data() + at, want);
    if (!got || *got == 0) {
      out.resize(at);
      break;
    }
    out.resize(at + *got);
    budget -= *got;
  }
  return out;
}

void fabricInfo(std::string text, jarInfo& info, bool outer) {
  for (char& c : text) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  auto j = base::ParseJson(text);
  if (!j || !j->is_object()) return;
  auto str = [&](std::string_view key, std::string& out) {
    const base::Json* v = base::Field(*j, key);
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
  };
  std::string id, ver;
  if (!str("id", id) || !str("version", ver) || id.empty()) return;
  std::vector<std::string> provides;
  if (const base::Json* p = base::Field(*j, "provides"); p && !p->is_null()) {
    if (!p->is_array()) return;
    for (const auto& x : *p) {
      if (!x.is_string()) return;
      provides.push_back(x.get<std::string>());
    }
  }
  const base::Json* depends = base::Field(*j, "depends");
  const base::Json* breaks = base::Field(*j, "breaks");
  if ((depends && !depends->is_null() && !depends->is_object()) ||
      (breaks && !breaks->is_null() && !breaks->is_object())) {
    return;
  }
  info.Provides.push_back(id);
  for (auto& p : provides) info.Provides.push_back(std::move(p));
  if (!ver.empty() && ver.find("${") == std::string::npos) info.Versions[id] = ver;
  if (!outer) return;
  if (depends && depends->is_object()) {
    for (const auto& [k, v] : depends->items()) info.Needs.push_back(k);
  }
  if (breaks && breaks->is_object()) {
    auto one = [&](const std::string& mod, std::string_view value) {
      std::string range(base::TrimSpace(value));
      if (range == "*") range.clear();
      info.Breaks.push_back({mod, std::move(range)});
    };
    for (const auto& [k, v] : breaks->items()) {
      if (v.is_string()) {
        one(k, v.get<std::string>());
      } else if (v.is_array()) {
        for (const auto& x : v) {
          if (x.is_string()) one(k, x.get<std::string>());
        }
      }
    }
  }
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::ToLowerASCII(a) == base::ToLowerASCII(b);
}

void tomlInfo(std::string_view text, jarInfo& info, bool outer, const std::string& manifest) {
  std::string section, mod_id, mod_version;
  std::string dep_id, dep_range;
  bool required = false, incompatible = false;
  auto end_section = [&] {
    if (section.starts_with("dependencies") && !dep_id.empty() && outer) {
      if (required) info.Needs.push_back(dep_id);
      if (incompatible) info.Breaks.push_back({dep_id, dep_range});
    }
    if (section == "mods" && !mod_id.empty()) {
      if (mod_version.find("${") != std::string::npos) mod_version = manifest;
      if (!mod_version.empty()) info.Versions[mod_id] = mod_version;
    }
    dep_id.clear();
    dep_range.clear();
    required = incompatible = false;
    mod_id.clear();
    mod_version.clear();
  };
  for (size_t start = 0; start <= text.size();) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        base::TrimSpace(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (line.starts_with("#")) continue;
    if (line.starts_with("[")) {
      end_section();
      std::string_view name = line.substr(0, line.find('#'));
      size_t a = name.find_first_not_of("[] \t");
      size_t b = name.find_last_not_of("[] \t");
      section = a == std::string_view::npos ? "" : std::string(name.substr(a, b - a + 1));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = base::TrimSpace(line.substr(0, eq));
    std::string_view value = base::TrimSpace(line.substr(eq + 1));
    if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
      size_t close = value.find(value[0], 1);
      if (close != std::string_view::npos) value = value.substr(1, close - 1);
    } else {
      value = base::TrimSpace(value.substr(0, value.find('#')));
    }
    if (section == "mods") {
      if (key == "modId") {
        info.Provides.emplace_back(value);
        mod_id = value;
      } else if (key == "version") {
        mod_version = value;
      }
    } else if (section.starts_with("dependencies")) {
      if (key == "modId") {
        dep_id = value;
      } else if (key == "versionRange") {
        dep_range = value;
      } else if (key == "type") {
        if (EqualFold(value, "required")) required = true;
        if (EqualFold(value, "incompatible")) incompatible = true;
      } else if (key == "mandatory") {
        if (value == "true") required = true;
      }
    }
  }
  end_section();
}

void readJarInto(std::string bytes, jarInfo& info, int depth, uint64_t& budget) {
  if (depth > kMaxNesting) return;
  auto opened = codec::ZipReader::OpenMemory(std::move(bytes));
  if (!opened) return;
  codec::ZipReader& zip = *opened;
  std::string manifest;
  for (size_t i : zip.Find("META-INF/MANIFEST.MF")) {
    std::string text = ReadEntry(zip, zip.entries()[i], budget);
    for (size_t start = 0; start < text.size();) {
      size_t nl = text.find('\n', start);
      std::string_view line(text.data() + start,
                            (nl == std::string::npos ? text.size() : nl) - start);
      start = nl == std::string::npos ? text.size() : nl + 1;
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      if (base::TrimSpace(line.substr(0, colon)) == "Implementation-Version") {
        manifest = base::TrimSpace(line.substr(colon + 1));
      }
    }
    break;
  }
  const bool outer = depth == 0;
  for (const codec::ZipEntry& e : zip.entries()) {
    if (e.name == "fabric.mod.json") {
      fabricInfo(ReadEntry(zip, e, budget), info, outer);
    } else if (e.name == "META-INF/neoforge.mods.toml" || e.name == "META-INF/mods.toml") {
      tomlInfo(ReadEntry(zip, e, budget), info, outer, manifest);
    } else if (e.name.ends_with(".jar") && depth < kMaxNesting) {
      size_t slash = e.name.rfind('/');
      std::string_view dir =
          slash == std::string::npos ? "" : std::string_view(e.name).substr(0, slash);
      if (dir == "META-INF/jars" || dir == "META-INF/jarjar") {
        readJarInto(ReadEntry(zip, e, budget), info, depth + 1, budget);
      }
    }
  }
}

int64_t Decimal(std::string_view s) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty() ? n : 0;
}

std::vector<std::string_view> Dots(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

bool VersionChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
         c == '_';
}

}  // namespace

jarInfo readJar(std::string bytes, uint64_t budget) {
  jarInfo info;
  readJarInto(std::move(bytes), info, 0, budget);
  return info;
}

int compareVersions(std::string_view a, std::string_view b) {
  a = a.substr(0, a.find('+'));
  b = b.substr(0, b.find('+'));
  size_t da = a.find('-'), db = b.find('-');
  std::string_view core_a = a.substr(0, da), core_b = b.substr(0, db);
  bool pre_a = da != std::string_view::npos, pre_b = db != std::string_view::npos;
  std::string_view rel_a = pre_a ? a.substr(da + 1) : "", rel_b = pre_b ? b.substr(db + 1) : "";
  auto pa = Dots(core_a), pb = Dots(core_b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); i++) {
    int64_t x = i < pa.size() ? Decimal(pa[i]) : 0, y = i < pb.size() ? Decimal(pb[i]) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (pre_a == pre_b && rel_a == rel_b) return 0;
  if (!pre_a) return 1;
  if (!pre_b) return -1;
  return rel_a < rel_b ? -1 : (rel_a > rel_b ? 1 : 0);
}

inResult versionIn(std::string_view v, std::string_view predicate) {
  std::string_view p = base::TrimSpace(predicate);
  if (p.empty()) return {true, true};
  if (v.empty()) return {false, false};
  if (p[0] == '[' || p[0] == '(') {
    for (size_t i = 0; i < p.size();) {
      size_t end = p.find_first_of("])", i + 1);
      if (end == std::string_view::npos) break;
      std::string_view range = p.substr(i, end - i + 1);
      i = end + 1;
      while (i < p.size() && (p[i] == ',' || p[i] == ' ')) i++;
      char open = range.front(), close = range.back();
      std::string_view inner = range.substr(1, range.size() - 2);
      bool pass;
      if (size_t comma = inner.find(','); comma != std::string_view::npos) {
        std::string_view lo = base::TrimSpace(inner.substr(0, comma));
        std::string_view hi = base::TrimSpace(inner.substr(comma + 1));
        int cl = lo.empty() ? 1 : compareVersions(v, lo);
        int ch = hi.empty() ? -1 : compareVersions(v, hi);
        bool lo_ok = lo.empty() || cl > 0 || (cl == 0 && open == '[');
        bool hi_ok = hi.empty() || ch < 0 || (ch == 0 && close == ']');
        pass = lo_ok && hi_ok;
      } else {
        pass = compareVersions(v, inner) == 0;
      }
      if (pass) return {true, true};
    }
    return {false, true};
  }
  for (size_t i = 0; i < p.size();) {
    while (i < p.size() && std::isspace(static_cast<unsigned char>(p[i]))) i++;
    size_t start = i;
    while (i < p.size() && !std::isspace(static_cast<unsigned char>(p[i]))) i++;
    std::string_view term = p.substr(start, i - start);
    if (term.empty()) break;
    size_t run = term.size();
    while (run > 0 && VersionChar(term[run - 1])) run--;
    if (run == term.size()) return {false, false};
    std::string_view op = term.substr(0, run), ver = term.substr(run);
    int c = compareVersions(v, ver);
    bool holds;
    if (op.empty() || op == "=") {
      holds = c == 0;
    } else if (op == "<") {
      holds = c < 0;
    } else if (op == ">") {
      holds = c > 0;
    } else if (op == "<=") {
      holds = c <= 0;
    } else if (op == ">=") {
      holds = c >= 0;
    } else {
      return {false, false};
    }
    if (!holds) return {false, true};
  }
  return {true, true};
}

std::vector<fileClash> clashes(const std::vector<File>& files, const std::vector<jarInfo>& infos) {
  std::vector<fileClash> out;
  for (size_t i = 0; i < files.size() && i < infos.size(); i++) {
    for (const clash& c : infos[i].Breaks) {
      for (size_t j = 0; j < files.size() && j < infos.size(); j++) {
        if (j == i) continue;
        const auto& prov = infos[j].Provides;
        if (std::find(prov.begin(), prov.end(), c.ID) == prov.end()) continue;
        auto it = infos[j].Versions.find(c.ID);
        std::string ver = it == infos[j].Versions.end() ? "" : it->second;
        inResult r = versionIn(ver, c.Versions);
        if (r.understood && !r.in) continue;
        out.push_back({i, j,
                       base::Sprintf("%s doesn't work with %s %s (in %s)", files[i].Slug.c_str(),
                                     c.ID.c_str(), ver.c_str(), files[j].Slug.c_str()),
                       r.understood});
      }
    }
  }
  return out;
}

std::vector<std::string> slugsFor(std::string_view id) {
  if (id == "fabric" || id == "fabric-api" || id.starts_with("fabric-")) return {"fabric-api"};
  std::vector<std::string> out = {std::string(id)};
  std::string dashed(id);
  std::replace(dashed.begin(), dashed.end(), '_', '-');
  if (dashed != id) out.push_back(dashed);
  return out;
}

base::Result<jarInfo> Builder::jarOf(const base::Context& ctx, const File& file) {
  if (auto it = caches_->jars.find(file.SHA512); it != caches_->jars.end()) return it->second;
  if (!Fetch) return base::Fail(base::Errorf("getting %s: no way to fetch it", file.Slug.c_str()));
  auto bytes = Fetch(ctx, file);
  if (!bytes) return base::Fail(base::Wrapf(bytes.error(), "getting %s", file.Slug.c_str()));
  jarInfo info = readJar(std::move(*bytes));
  caches_->jars[file.SHA512] = info;
  return info;
}

base::Result<std::optional<std::pair<minipack::project, version>>> Builder::findMod(
    const base::Context& ctx, const std::string& id, const std::string& minecraft,
    const std::string& loader, const std::string& needing, std::set<std::string>& tried) {
  std::vector<std::string> cands;
  auto add = [&](const std::string& c) {
    if (!c.empty()) AddOnce(cands, c);
  };
  for (const std::string& s : slugsFor(id)) add(s);
  if (auto vs = versionsOf(ctx, needing)) {
    for (const version& v : *vs) {
      if (std::find(v.loaders.begin(), v.loaders.end(), loader) == v.loaders.end()) continue;
      for (const dependency& d : v.dependencies) {
        if (d.dependency_type == "required") add(d.project_id);
      }
    }
  }
  base::Json facets = base::Json::array({base::Json::array({"project_type:mod"}),
                                         base::Json::array({"categories:" + loader}),
                                         base::Json::array({"versions:" + minecraft})});
  std::string url = (API.empty() ? std::string(kModrinthAPI) : API) +
                    "/search?limit=5&query=" + web::QueryEscape(id) + "&facets=" +
                    web::QueryEscape(base::DumpJson(facets, base::JsonStyle::kCompact));
  if (auto j = getJSON(ctx, url, true); j && j->is_object()) {
    if (const base::Json* hits = base::Field(*j, "hits"); hits && hits->is_array()) {
      for (const auto& h : *hits) {
        if (h.is_object()) add(base::GetString(h, "slug"));
      }
    }
  }
  for (const std::string& c : cands) {
    std::string pair = c + " " + id;
    if (!tried.insert(pair).second) continue;
    auto p = project(ctx, c);
    if (!p) continue;
    ASSIGN_OR_RETURN(std::vector<version> vs, versionsOf(ctx, p->id));
    const version* v = best(vs, minecraft, loader);
    if (!v) continue;
    ASSIGN_OR_RETURN(jarInfo info, jarOf(ctx, fileOf(*p, *v, "")));
    if (std::find(info.Provides.begin(), info.Provides.end(), id) != info.Provides.end()) {
      return std::optional<std::pair<minipack::project, version>>(std::make_pair(*p, *v));
    }
  }
  return std::optional<std::pair<minipack::project, version>>();
}

base::Error Builder::addUnlisted(const base::Context& ctx, Pack& pack, buildState& st) {
  std::set<std::string> tried;
  for (int pass = 0; pass < kMaxPasses; pass++) {
    std::set<std::string> provided(std::begin(alwaysProvided), std::end(alwaysProvided));
    std::vector<File> files = pack.Files;
    std::vector<jarInfo> infos;
    for (const File& f : files) {
      ASSIGN_OR_RETURN(jarInfo info, jarOf(ctx, f));
      provided.insert(info.Provides.begin(), info.Provides.end());
      infos.push_back(std::move(info));
    }
    std::set<size_t> marked;
    bool changed = false;
    for (size_t i = 0; i < files.size(); i++) {
      const File& f = files[i];
      for (const std::string& n : infos[i].Needs) {
        if (provided.count(n)) continue;
        ASSIGN_OR_RETURN(auto found, findMod(ctx, n, st.minecraft, st.loader, f.Project, tried));
        if (!found) {
          if (f.Why.starts_with("extra")) {
            marked.insert(i);
            pack.Left.push_back(f.Slug + ": needs " + n + ", which isn't on Modrinth");
            break;
          }
          return base::Errorf("%s needs %s, which isn't on Modrinth", f.Slug.c_str(), n.c_str());
        }
        const auto& [r, v] = *found;
        st.needs[f.Project].push_back(r.id);
        if (!st.have.count(r.id)) {
          RETURN_IF_ERROR(add(ctx, pack, st, r, v, "needed by " + f.Slug + " (not listed)", 1));
          logf("%s needs %s, not listed on Modrinth: added %s", f.Slug.c_str(), n.c_str(),
               r.slug.c_str());
          changed = true;
        }
        provided.insert(n);
      }
    }
    for (const fileClash& c : clashes(files, infos)) {
      if (marked.count(c.By) || marked.count(c.With)) continue;
      if (files[c.By].Why.starts_with("extra")) {
        marked.insert(c.By);
        pack.Left.push_back(c.Why);
      } else if (files[c.With].Why.starts_with("extra")) {
        marked.insert(c.With);
        pack.Left.push_back(c.Why);
      } else if (c.Sure) {
        return base::Error::New(c.Why);
      } else {
        logf("maybe: %s", c.Why.c_str());
      }
    }
    for (auto it = marked.rbegin(); it != marked.rend(); ++it) {
      st.have.erase(pack.Files[*it].Project);
      pack.Files.erase(pack.Files.begin() + static_cast<std::ptrdiff_t>(*it));
      changed = true;
    }
    if (!changed) break;
  }
  return {};
}

}  // namespace minipack
