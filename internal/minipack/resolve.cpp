// The mod-set resolver: Modrinth requests with rate-limit waits, targets,
// the dependency walk, extras and the loader version.
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <pugixml.hpp>

#include "base/strings.h"
#include "minipack/minipack_internal.h"
#include "minipack/services.h"

namespace minipack {

const base::Error ErrNotModLink = base::Error::New("that link isn't a mod on Modrinth");
const base::Error ErrNoVersion = base::Error::New("no version of this mod that Veltrin can run");
const base::Error errNotFound = base::Error::New("not found");

namespace {

constexpr int kMaxWaits = 5;
constexpr size_t kAnswerMax = 64 << 20;
constexpr int kMaxDepth = 12;
constexpr size_t kTargetsTried = 6;

const RE2& ModLink() {
  static const RE2 re(
      R"(^(?:https?://)?(?:www\.)?modrinth\.com/(?:mod|plugin|datapack)/([A-Za-z0-9_.\-]+))");
  return re;
}
const RE2& BareSlug() {
  static const RE2 re(R"(^[A-Za-z0-9_.\-]+$)");
  return re;
}
const RE2& ReleaseGame() {
  static const RE2 re(R"(^\d+\.\d+(\.\d+)?$)");
  return re;
}
const RE2& VersionLike() {
  static const RE2 re(R"((\d+\.\d+(?:\.\d+)?))");
  return re;
}

bool Has(const std::vector<std::string>& list, std::string_view x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

// Reads fields of one answer; the first field of the wrong type is the
// error, as a strict decoder would report it.
struct Decoder {
  base::Error err;

  void wrong(std::string_view key, const char* want) {
    if (err.ok()) {
      err = base::Errorf("json: %.*s is not %s", static_cast<int>(key.size()), key.data(), want);
    }
  }
  std::string Str(const base::Json& o, std::string_view key) {
    const base::Json* v = base::Field(o, key);
    if (!v || v->is_null()) return "";
    if (!v->is_string()) return wrong(key, "a string"), "";
    return v->get<std::string>();
  }
  bool Bool(const base::Json& o, std::string_view key) {
    const base::Json* v = base::Field(o, key);
    if (!v || v->is_null()) return false;
    if (!v->is_boolean()) return wrong(key, "a boolean"), false;
    return v->get<bool>();
  }
  int64_t Int(const base::Json& o, std::string_view key) {
    const base::Json* v = base::Field(o, key);
    if (!v || v->is_null()) return 0;
    if (!v->is_number_integer()) return wrong(key, "a whole number"), 0;
    return v->get<int64_t>();
  }
  // An array field (null when missing).
  const base::Json* List(const base::Json& o, std::string_view key) {
    const base::Json* v = base::Field(o, key);
    if (!v || v->is_null()) return nullptr;
    if (!v->is_array()) return wrong(key, "a list"), nullptr;
    return v;
  }
  std::vector<std::string> Strs(const base::Json& o, std::string_view key) {
    std::vector<std::string> out;
    if (const base::Json* l = List(o, key)) {
      for (const auto& x : *l) {
        if (!x.is_string()) return wrong(key, "a list of strings"), out;
        out.push_back(x.get<std::string>());
      }
    }
    return out;
  }
  bool Object(const base::Json& j, std::string_view what) {
    if (j.is_object()) return true;
    wrong(what, "an object");
    return false;
  }
};

}  // namespace

const std::vector<Extra>& builtInExtras() {
  static const auto* table = new std::vector<Extra>{
      {"sodium", {"embeddium"}}, {"lithium", {}},         {"ferrite-core", {}}, {"modernfix", {}},
      {"entityculling", {}},     {"immediatelyfast", {}}, {"jei", {}},          {"jade", {}},
  };
  return *table;
}

base::Result<project> parseProject(const base::Json& j) {
  Decoder d;
  project p;
  if (d.Object(j, "project")) {
    p.id = d.Str(j, "id");
    p.slug = d.Str(j, "slug");
    p.title = d.Str(j, "title");
    p.project_type = d.Str(j, "project_type");
    p.client_side = d.Str(j, "client_side");
    p.server_side = d.Str(j, "server_side");
  }
  if (!d.err.ok()) return base::Fail(d.err);
  return p;
}

base::Result<version> parseVersion(const base::Json& j) {
  Decoder d;
  version v;
  if (!d.Object(j, "version")) return base::Fail(d.err);
  v.id = d.Str(j, "id");
  v.project_id = d.Str(j, "project_id");
  v.version_number = d.Str(j, "version_number");
  v.version_type = d.Str(j, "version_type");
  v.game_versions = d.Strs(j, "game_versions");
  v.loaders = d.Strs(j, "loaders");
  v.date_published = d.Str(j, "date_published");
  if (const base::Json* deps = d.List(j, "dependencies")) {
    for (const auto& x : *deps) {
      if (!d.Object(x, "dependency")) break;
      v.dependencies.push_back(
          {d.Str(x, "version_id"), d.Str(x, "project_id"), d.Str(x, "dependency_type")});
    }
  }
  if (const base::Json* files = d.List(j, "files")) {
    for (const auto& x : *files) {
      if (!d.Object(x, "file")) break;
      versionFile f;
      f.url = d.Str(x, "url");
      f.filename = d.Str(x, "filename");
      f.primary = d.Bool(x, "primary");
      f.size = d.Int(x, "size");
      if (const base::Json* h = base::Field(x, "hashes"); h && !h->is_null()) {
        if (d.Object(*h, "hashes")) {
          for (const auto& [k, val] : h->items()) {
            if (!val.is_string()) {
              d.wrong("hashes", "a map of strings");
              break;
            }
            f.hashes[k] = val.get<std::string>();
          }
        }
      }
      v.files.push_back(std::move(f));
    }
  }
  if (!d.err.ok()) return base::Fail(d.err);
  return v;
}

// --- Requests ---

Builder::Builder() : caches_(std::make_unique<Caches>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

void Builder::logf(const char* fmt, ...) const {
  if (!Log) return;
  va_list args;
  va_start(args, fmt);
  std::string line = base::Vsprintf(fmt, args);
  va_end(args);
  Log->Printf("%s", line.c_str());
}

namespace {

// The wait a 429 asks for: X-Ratelimit-Reset + 1 s when it is 1..119, else 10 s.
base::Duration RateLimitWait(const web::Response& r) {
  std::string reset = r.Header("X-Ratelimit-Reset");
  int n = 0;
  auto [end, ec] = std::from_chars(reset.data(), reset.data() + reset.size(), n);
  if (ec == std::errc() && end == reset.data() + reset.size() && n >= 1 && n <= 119) {
    return std::chrono::seconds(n + 1);
  }
  return std::chrono::seconds(10);
}

std::string Base(const std::string& set, std::string_view def) {
  std::string s = set.empty() ? std::string(def) : set;
  while (s.ends_with('/')) s.pop_back();
  return s;
}

}  // namespace

base::Result<std::string> Builder::request(const base::Context& ctx, const std::string& method,
                                           const std::string& url, const base::Json* body) {
  web::Client& client = HTTP ? *HTTP : web::Client::Shared();
  web::Request req;
  req.method = method;
  req.url = url;
  req.headers = {{"User-Agent", UserAgent.empty() ? "veltrin-minipack/0.1" : UserAgent}};
  if (body) {
    req.body = web::Body::Bytes(base::DumpJson(*body, base::JsonStyle::kCompact));
    req.headers.emplace_back("Content-Type", "application/json");
  }
  for (int waits = 0;; waits++) {
    base::Context one = Timeout > base::Duration::zero() ? ctx.WithTimeout(Timeout) : ctx;
    ASSIGN_OR_RETURN(auto resp, client.Do(one, req));
    if (resp->status() == 429 && waits < kMaxWaits) {
      base::Duration wait = RateLimitWait(*resp);
      resp->Close();
      if (!ctx.Sleep(wait)) return base::Fail(ctx.Err());
      continue;
    }
    if (resp->status() == 404) {
      resp->Close();
      return base::Fail(errNotFound);
    }
    if (resp->status() != 200) {
      std::string status = web::StatusLine(*resp);
      resp->Close();
      return base::Fail(base::Errorf("%s: %s", url.c_str(), status.c_str()));
    }
    auto data = resp->ReadAll(kAnswerMax);
    resp->Close();
    return data;
  }
}

namespace {}  // namespace

base::Result<base::Json> Builder::getJSON(const base::Context& ctx, const std::string& url,
                                          bool keep) {
  if (caches_->missing.count(url)) return base::Fail(errNotFound);
  if (auto it = caches_->answers.find(url); it != caches_->answers.end()) return it->second;
  auto raw = request(ctx, "GET", url, nullptr);
  if (!raw) {
    if (raw.error().Is(errNotFound)) caches_->missing.insert(url);
    return base::Fail(raw.error());
  }
  ASSIGN_OR_RETURN(base::Json j, base::ParseJson(*raw));
  if (keep) caches_->answers[url] = j;
  return j;
}

base::Result<project> Builder::project(const base::Context& ctx, const std::string& key) {
  if (auto it = caches_->projects.find(key); it != caches_->projects.end()) return it->second;
  ASSIGN_OR_RETURN(base::Json j,
                   getJSON(ctx, Base(API, kModrinthAPI) + "/project/" + web::PathEscape(key)));
  ASSIGN_OR_RETURN(minipack::project p, parseProject(j));
  for (const std::string& k : {p.id, p.slug, key}) {
    if (!k.empty()) caches_->projects[k] = p;
  }
  return p;
}

base::Result<std::vector<version>> Builder::versionsOf(const base::Context& ctx,
                                                       const std::string& id) {
  if (auto it = caches_->versions.find(id); it != caches_->versions.end()) return it->second;
  ASSIGN_OR_RETURN(base::Json j,
                   getJSON(ctx, Base(API, kModrinthAPI) + "/project/" + web::PathEscape(id) +
                                    "/version?include_changelog=false"));
  if (!j.is_array()) return base::Fail(base::Error::New("json: the versions are not a list"));
  std::vector<version> out;
  for (const auto& x : j) {
    ASSIGN_OR_RETURN(version v, parseVersion(x));
    out.push_back(std::move(v));
  }
  std::stable_sort(out.begin(), out.end(), [](const version& a, const version& b) {
    return a.date_published > b.date_published;
  });
  dropTakenBack(out);
  caches_->versions[id] = out;
  return out;
}

// --- Versions and targets ---

std::vector<std::string> namedFor(const version& v) {
  std::string text = v.version_number;
  for (const versionFile& f : v.files) text += " " + f.filename;
  std::vector<std::string> out;
  re2::StringPiece rest(text);
  std::string piece;
  while (RE2::FindAndConsume(&rest, VersionLike(), &piece)) {
    if (Has(v.game_versions, piece) && !Has(out, piece)) out.push_back(piece);
  }
  return out;
}

void dropTakenBack(std::vector<version>& vs) {
  std::vector<std::vector<std::string>> named;
  named.reserve(vs.size());
  for (const version& v : vs) named.push_back(namedFor(v));
  auto shares = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(), [&](const std::string& x) { return Has(b, x); });
  };
  for (size_t i = 0; i < vs.size(); i++) {
    if (named[i].empty()) continue;
    std::vector<std::string> kept;
    for (const std::string& g : vs[i].game_versions) {
      bool own = std::any_of(named[i].begin(), named[i].end(), [&](const std::string& n) {
        return g == n || g.starts_with(n + ".");
      });
      bool taken_back = false;
      for (size_t w = 0; !own && w < i && !taken_back; w++) {
        taken_back = shares(vs[w].loaders, vs[i].loaders) && shares(named[w], named[i]) &&
                     !Has(vs[w].game_versions, g);
      }
      if (own || !taken_back) kept.push_back(g);
    }
    vs[i].game_versions = std::move(kept);
  }
}

namespace {

int64_t Part(std::string_view s) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && end == s.data() + s.size() ? n : 0;
}

std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

}  // namespace

bool newer(std::string_view a, std::string_view b) {
  auto pa = SplitDots(a), pb = SplitDots(b);
  for (size_t i = 0; i < 3; i++) {
    int64_t x = i < pa.size() ? Part(pa[i]) : 0, y = i < pb.size() ? Part(pb[i]) : 0;
    if (x != y) return x > y;
  }
  return false;
}

const version* best(const std::vector<version>& versions, std::string_view minecraft,
                    std::string_view loader) {
  const version* beta = nullptr;
  for (const version& v : versions) {
    if (!Has(v.game_versions, minecraft) || !Has(v.loaders, loader) || v.files.empty()) continue;
    if (v.version_type == "release") return &v;
    if (v.version_type == "beta" && !beta) beta = &v;
  }
  return beta;
}

std::vector<cand> targets(const std::vector<version>& versions) {
  std::vector<cand> out;
  for (const version& v : versions) {
    if (v.version_type == "alpha") continue;
    for (const std::string& g : v.game_versions) {
      if (!RE2::FullMatch(g, ReleaseGame())) continue;
      for (const std::string& l : v.loaders) {
        if (std::find(std::begin(supportedLoaders), std::end(supportedLoaders), l) ==
            std::end(supportedLoaders)) {
          continue;
        }
        auto it = std::find_if(out.begin(), out.end(), [&](const cand& c) {
          return c.target == target{g, l};
        });
        if (it == out.end()) it = out.insert(out.end(), cand{{g, l}, false});
        if (v.version_type == "release") it->release = true;
      }
    }
  }
  auto place = [](const std::string& l) {
    return std::find(std::begin(supportedLoaders), std::end(supportedLoaders), l) -
           std::begin(supportedLoaders);
  };
  std::stable_sort(out.begin(), out.end(), [&](const cand& a, const cand& b) {
    if (a.release != b.release) return a.release;
    if (a.target.Minecraft != b.target.Minecraft) {
      if (newer(a.target.Minecraft, b.target.Minecraft)) return true;
      if (newer(b.target.Minecraft, a.target.Minecraft)) return false;
    }
    return place(a.target.Loader) < place(b.target.Loader);
  });
  return out;
}

File fileOf(const project& p, const version& v, const std::string& reason) {
  File f;
  const versionFile* vf = nullptr;
  for (const versionFile& x : v.files) {
    if (x.primary) {
      vf = &x;
      break;
    }
  }
  if (!vf && !v.files.empty()) vf = &v.files.front();
  f.Project = p.id;
  f.Slug = p.slug;
  f.Title = p.title;
  f.Version = v.id;
  f.Number = v.version_number;
  if (vf) {
    f.Filename = vf->filename;
    f.URL = vf->url;
    if (auto it = vf->hashes.find("sha512"); it != vf->hashes.end()) f.SHA512 = it->second;
    if (auto it = vf->hashes.find("sha1"); it != vf->hashes.end()) f.SHA1 = it->second;
    f.Size = vf->size;
  }
  f.Client = p.client_side;
  f.Server = p.server_side;
  f.Why = reason;
  return f;
}

void followNeeds(Pack& pack, const std::map<std::string, std::vector<std::string>>& needs) {
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < pack.Files.size(); i++) at.emplace(pack.Files[i].Project, i);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < pack.Files.size(); i++) {
      auto it = needs.find(pack.Files[i].Project);
      if (it == needs.end()) continue;
      for (const std::string& n : it->second) {
        auto j = at.find(n);
        if (j == at.end()) continue;
        File& f = pack.Files[i];
        File& dep = pack.Files[j->second];
        if (f.Client != "unsupported" && dep.Client == "unsupported") {
          dep.Client = "required";
          changed = true;
        }
        if (f.Server != "unsupported" && dep.Server == "unsupported") {
          dep.Server = "required";
          changed = true;
        }
      }
    }
  }
}

// --- Links ---

base::Result<std::string> SlugFromLink(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  std::string slug;
  if (RE2::PartialMatch(t, ModLink(), &slug)) return slug;
  if (RE2::FullMatch(t, BareSlug())) return std::string(t);
  return base::Fail(ErrNotModLink);
}

// --- Building ---

base::Result<Pack> Builder::Build(const base::Context& ctx, std::string_view link, bool extras) {
  ASSIGN_OR_RETURN(std::string slug, SlugFromLink(link));
  auto p = project(ctx, slug);
  if (!p) return base::Fail(p.error().Is(errNotFound) ? ErrNotModLink : p.error());
  if (p->project_type != "mod") return base::Fail(ErrNotModLink);
  ASSIGN_OR_RETURN(std::vector<version> versions, versionsOf(ctx, p->id));
  std::vector<cand> order = targets(versions);
  if (order.empty()) return base::Fail(ErrNoVersion);
  base::Error last;
  for (size_t i = 0; i < order.size() && i < kTargetsTried; i++) {
    const target& t = order[i].target;
    auto built = buildFor(ctx, *p, versions, t.Minecraft, t.Loader, extras);
    if (built) return built;
    last = built.error();
    logf("%s on %s %s: %s", slug.c_str(), t.Loader.c_str(), t.Minecraft.c_str(),
         last.text().c_str());
    if (ctx.Done()) break;
  }
  return base::Fail(last);
}

base::Result<Pack> Builder::buildFor(const base::Context& ctx, const minipack::project& p,
                                     const std::vector<version>& versions,
                                     const std::string& minecraft, const std::string& loader,
                                     bool extras) {
  const version* v = best(versions, minecraft, loader);
  if (!v) return base::Fail(ErrNoVersion);
  Pack pack;
  pack.Mod = p.slug;
  pack.Title = p.title;
  pack.Minecraft = minecraft;
  pack.Loader = loader;
  buildState st{.minecraft = minecraft, .loader = loader, .have = {}, .banned = {}, .needs = {}};
  RETURN_IF_ERROR(add(ctx, pack, st, p, *v, "mod", 0));
  if (extras) {
    for (const Extra& e : builtInExtras()) addExtra(ctx, pack, st, e);
  }
  for (const Extra& e : Always) addExtra(ctx, pack, st, e);
  if (Fetch) RETURN_IF_ERROR(addUnlisted(ctx, pack, st));
  followNeeds(pack, st.needs);
  auto lv = loaderVersion(ctx, minecraft, loader);
  if (!lv) return base::Fail(base::Wrapf(lv.error(), "%s version", loader.c_str()));
  pack.LoaderVer = *lv;
  return pack;
}

base::Error Builder::add(const base::Context& ctx, Pack& pack, buildState& st,
                         const minipack::project& p, const version& v, const std::string& reason,
                         int depth) {
  if (st.have.count(p.id)) return {};
  if (auto b = st.banned.find(p.id); b != st.banned.end()) {
    return base::Errorf("%s doesn't work with %s", b->second.c_str(), p.slug.c_str());
  }
  if (depth > kMaxDepth) return base::Error::New("requirements go too deep");
  st.have.insert(p.id);
  pack.Files.push_back(fileOf(p, v, reason));

  for (const dependency& d : v.dependencies) {
    if (d.dependency_type != "incompatible" || d.project_id.empty()) continue;
    if (st.have.count(d.project_id)) {
      return base::Errorf("%s doesn't work with a mod it needs", p.slug.c_str());
    }
    st.banned[d.project_id] = p.slug;
  }
  for (const dependency& d : v.dependencies) {
    if (d.dependency_type != "required") continue;
    std::string dep_id = d.project_id;
    std::optional<version> fetched;
    if (!d.version_id.empty()) {
      auto j =
          getJSON(ctx, Base(API, kModrinthAPI) + "/version/" + web::PathEscape(d.version_id), true);
      base::Result<version> got = j ? parseVersion(*j) : base::Fail(j.error());
      if (!got) return base::Wrapf(got.error(), "a mod %s needs", p.slug.c_str());
      dep_id = got->project_id;
      if (Has(got->loaders, st.loader) || Has(got->loaders, "minecraft") ||
          Has(got->loaders, "datapack")) {
        fetched = std::move(*got);
      }
    }
    if (dep_id.empty()) continue;
    auto dp = project(ctx, dep_id);
    if (!dp) return base::Wrapf(dp.error(), "a mod %s needs", p.slug.c_str());
    st.needs[p.id].push_back(dp->id);
    if (st.have.count(dp->id)) continue;
    std::optional<version> use;
    if (fetched && Has(fetched->game_versions, st.minecraft) && !fetched->files.empty()) {
      use = std::move(fetched);
    } else {
      ASSIGN_OR_RETURN(std::vector<version> dvs, versionsOf(ctx, dp->id));
      if (const version* b = best(dvs, st.minecraft, st.loader)) use = *b;
    }
    if (!use) {
      return base::Errorf("%s needs %s, which has no %s %s version", p.slug.c_str(),
                          dp->slug.c_str(), st.loader.c_str(), st.minecraft.c_str());
    }
    RETURN_IF_ERROR(add(ctx, pack, st, *dp, *use, "required by " + p.slug, depth + 1));
  }
  return {};
}

void Builder::addExtra(const base::Context& ctx, Pack& pack, buildState& st, const Extra& extra) {
  std::vector<std::string> names = {extra.Slug};
  names.insert(names.end(), extra.Alt.begin(), extra.Alt.end());
  for (const std::string& name : names) {
    auto p = project(ctx, name);
    if (!p) continue;
    if (st.have.count(p->id)) return;
    if (auto b = st.banned.find(p->id); b != st.banned.end()) {
      pack.Left.push_back(name + ": " + b->second + " says it doesn't work with it");
      return;
    }
    auto vs = versionsOf(ctx, p->id);
    if (!vs) continue;
    const version* v = best(*vs, st.minecraft, st.loader);
    if (!v) continue;
    size_t files = pack.Files.size();
    std::set<std::string> have = st.have;
    std::map<std::string, std::string> banned = st.banned;
    if (base::Error err = add(ctx, pack, st, *p, *v, "extra", 0); !err.ok()) {
      pack.Files.resize(files);
      st.have = std::move(have);
      st.banned = std::move(banned);
      pack.Left.push_back(name + ": " + err.text());
      return;
    }
    for (size_t i = files; i < pack.Files.size(); i++) {
      File& f = pack.Files[i];
      if (!f.Why.starts_with("extra")) f.Why = "extra (" + f.Why + ")";
    }
    return;
  }
}

// --- Loader versions ---

base::Result<std::string> Builder::loaderVersion(const base::Context& ctx,
                                                 const std::string& minecraft,
                                                 const std::string& loader) {
  if (loader == "fabric") {
    ASSIGN_OR_RETURN(base::Json j, getJSON(ctx,
                                           Base(FabricMeta, kFabricMeta) + "/v2/versions/loader/" +
                                               web::PathEscape(minecraft),
                                           true));
    if (!j.is_array()) return base::Fail(base::Error::New("json: the loaders are not a list"));
    Decoder d;
    std::string first;
    for (size_t i = 0; i < j.size(); i++) {
      const base::Json* l = base::Field(j[i], "loader");
      if (!l || !d.Object(*l, "loader")) break;
      std::string v = d.Str(*l, "version");
      bool stable = d.Bool(*l, "stable");
      if (!d.err.ok()) break;
      if (i == 0) first = v;
      if (stable) return v;
    }
    if (!d.err.ok()) return base::Fail(d.err);
    if (j.empty()) return base::Fail(ErrNoVersion);
    return first;
  }
  if (loader == "neoforge") {
    if (!caches_->neoforge) {
      ASSIGN_OR_RETURN(std::string xml,
                       request(ctx, "GET",
                               Base(NeoForgeMaven, kNeoForgeMaven) +
                                   "/releases/net/neoforged/neoforge/maven-metadata.xml",
                               nullptr));
      pugi::xml_document doc;
      pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
      if (!parsed) return base::Fail(base::Errorf("xml: %s", parsed.description()));
      std::vector<std::string> list;
      for (pugi::xml_node v :
           doc.document_element().child("versioning").child("versions").children("version")) {
        list.emplace_back(v.text().get());
      }
      caches_->neoforge = std::move(list);
    }
    return NeoForgeFor(minecraft, *caches_->neoforge);
  }
  return base::Fail(base::Errorf("can't run %s", loader.c_str()));
}

base::Result<std::string> NeoForgeFor(std::string_view minecraft,
                                      const std::vector<std::string>& versions) {
  auto parts = SplitDots(minecraft);
  std::string prefix;
  if (parts[0] == "1") {
    prefix = std::string(parts.size() > 1 ? parts[1] : "") + "." +
             std::string(parts.size() > 2 ? parts[2] : "0") + ".";
  } else if (parts.size() == 2) {
    prefix = std::string(minecraft) + ".0.";
  } else {
    prefix = std::string(minecraft) + ".";
  }
  const std::string* stable = nullptr;
  const std::string* pre = nullptr;
  for (const std::string& v : versions) {
    if (!v.starts_with(prefix)) continue;
    (v.find('-') == std::string::npos ? stable : pre) = &v;
  }
  if (stable) return *stable;
  if (pre) return *pre;
  return base::Fail(
      base::Errorf("no NeoForge for %.*s", static_cast<int>(minecraft.size()), minecraft.data()));
}

}  // namespace minipack
