#include "testing/fake_modrinth.h"

#include <algorithm>
#include <regex>

#include "base/strings.h"
#include "codec/hash.h"

namespace testkit {
namespace {

void ReplyJson(httplib::Response& res, const base::Json& body) {
  res.status = 200;
  res.set_content(base::DumpJson(body, base::JsonStyle::kCompact), "application/json");
}

void NotFound(httplib::Response& res) {
  res.status = 404;
  res.set_content(R"({"error":"not_found","description":"the requested route does not exist"})",
                  "application/json");
}

// Whether a record's field (a text or a list of texts) holds `want`.
bool Holds(const base::Json& record, const std::string& field, const std::string& want) {
  const base::Json* v = base::Field(record, field);
  if (!v) return false;
  if (v->is_string()) return v->get<std::string>() == want;
  if (!v->is_array()) return false;
  return std::any_of(v->begin(), v->end(),
                     [&](const base::Json& x) { return x.is_string() && x == want; });
}

// A JSON list of texts from a query value; none when absent or not a list.
std::vector<std::string> ListParam(const httplib::Request& req, const std::string& key) {
  std::vector<std::string> out;
  if (!req.has_param(key)) return out;
  auto j = base::ParseJson(req.get_param_value(key));
  if (!j || !j->is_array()) return out;
  for (const auto& x : *j) {
    if (x.is_string()) out.push_back(x.get<std::string>());
  }
  return out;
}

// The routes' patterns, compiled once by the thread that makes the first
// fake: compiling fills the locale's shared character caches, which a server
// thread must not be the first to write while a test thread reads them.
struct Patterns {
  std::regex project{"/v2/project/([^/]+)"};
  std::regex project_versions{"/v2/project/([^/]+)/version"};
  std::regex version{"/v2/version/([^/]+)"};
  std::regex file{"/files/(.+)"};
  std::regex loaders{"/fabric-meta/v2/versions/loader/([^/]+)"};
  std::regex ourmod{"/mod/([^/]+)\\.json"};
};

const Patterns& Routes() {
  static const Patterns* p = new Patterns();
  return *p;
}

}  // namespace

FakeModrinth::FakeModrinth() {
  Routes();
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_.routes().Get(".*", handler);
  server_.routes().Post(".*", handler);
}

FakeModrinth::~FakeModrinth() {
  StopStalls();
  server_.Stop();
}

base::Error FakeModrinth::Start(int port) { return server_.Start(port); }

std::string FakeModrinth::url() const { return server_.url(); }

void FakeModrinth::AddProject(base::Json project) {
  std::lock_guard lock(mu_);
  projects_.push_back(std::move(project));
}

void FakeModrinth::AddVersion(base::Json version) {
  std::lock_guard lock(mu_);
  versions_.push_back(std::move(version));
}

std::string FakeModrinth::AddFile(const std::string& name, std::string bytes) {
  std::lock_guard lock(mu_);
  files_[name] = std::move(bytes);
  return FileUrl(name);
}

base::Json FakeModrinth::FileRecord(const std::string& name, std::string bytes, bool primary) {
  base::Json rec = {
      {"hashes", {{"sha512", codec::Sha512Hex(bytes)}, {"sha1", codec::Sha1Hex(bytes)}}},
      {"url", FileUrl(name)},
      {"filename", name},
      {"primary", primary},
      {"size", bytes.size()}};
  AddFile(name, std::move(bytes));
  return rec;
}

base::Json FakeModrinth::AddMod(const std::string& id, const std::string& slug, base::Json more) {
  base::Json p = {{"id", id},
                  {"slug", slug},
                  {"title", slug},
                  {"project_type", "mod"},
                  {"client_side", "required"},
                  {"server_side", "optional"}};
  if (more.is_object()) {
    for (const auto& [k, v] : more.items()) p[k] = v;
  }
  AddProject(p);
  return p;
}

base::Json FakeModrinth::AddModVersion(const ModVersion& v) {
  std::string date = v.date;
  if (date.empty()) {
    std::lock_guard lock(mu_);
    int n = ++dates_;
    date = base::Sprintf("2026-01-01T%02d:%02d:%02dZ", n / 3600, n / 60 % 60, n % 60);
  }
  std::string name = v.filename.empty() ? v.id + ".jar" : v.filename;
  std::string jar = v.jar.empty() ? "not a jar: " + v.id : v.jar;
  base::Json rec = {{"id", v.id},
                    {"project_id", v.project},
                    {"version_number", v.number},
                    {"version_type", v.type},
                    {"game_versions", v.games},
                    {"loaders", v.loaders},
                    {"date_published", date},
                    {"dependencies", v.deps},
                    {"files", base::Json::array({FileRecord(name, std::move(jar))})}};
  AddVersion(rec);
  return rec;
}

void FakeModrinth::SetFabricLoaders(const std::string& minecraft, base::Json loaders) {
  std::lock_guard lock(mu_);
  fabric_loaders_[minecraft] = std::move(loaders);
}

void FakeModrinth::SetNeoForgeVersions(std::vector<std::string> versions) {
  std::lock_guard lock(mu_);
  neoforge_ = std::move(versions);
}

void FakeModrinth::SetOurModRecord(const std::string& minecraft, std::string body) {
  std::lock_guard lock(mu_);
  ourmod_[minecraft] = std::move(body);
}

const base::Json* FakeModrinth::project(const std::string& id_or_slug) const {
  for (const auto& p : projects_) {
    if (base::GetString(p, "id") == id_or_slug || base::GetString(p, "slug") == id_or_slug) {
      return &p;
    }
  }
  return nullptr;
}

void FakeModrinth::serve(const httplib::Request& req, httplib::Response& res) {
  RequestLog::Taken taken = Record(req);
  if (AnswerFault(taken, res)) return;
  {
    std::lock_guard lock(mu_);
    route(req, res);
  }
  ShapeBody(taken, res);
}

void FakeModrinth::route(const httplib::Request& req, httplib::Response& res) {
  const Patterns& r = Routes();
  const std::regex &kProject = r.project, &kProjectVersions = r.project_versions,
                   &kVersion = r.version, &kFile = r.file, &kLoaders = r.loaders,
                   &kOurMod = r.ourmod;
  const std::string& path = req.path;
  std::smatch m;

  if (req.method == "POST") {
    if (path != "/v2/version_files") return NotFound(res);
    auto body = base::ParseJson(req.body);
    if (!body || !body->is_object()) {
      res.status = 400;
      return;
    }
    base::Json out = base::Json::object();
    for (const std::string& hash : base::GetStrings(*body, "hashes")) {
      for (const auto& v : versions_) {
        const base::Json* files = base::Field(v, "files");
        if (!files || !files->is_array()) continue;
        for (const auto& f : *files) {
          const base::Json* hashes = base::Field(f, "hashes");
          if (hashes && base::GetString(*hashes, "sha512") == hash) out[hash] = v;
        }
      }
    }
    return ReplyJson(res, out);
  }

  if (std::regex_match(path, m, kProjectVersions)) {
    const base::Json* p = project(m[1].str());
    if (!p) return NotFound(res);
    std::string id = base::GetString(*p, "id");
    std::vector<std::string> loaders = ListParam(req, "loaders");
    std::vector<std::string> games = ListParam(req, "game_versions");
    base::Json out = base::Json::array();
    for (auto it = versions_.rbegin(); it != versions_.rend(); ++it) {
      const base::Json& v = *it;
      if (base::GetString(v, "project_id") != id) continue;
      auto any = [&](const std::vector<std::string>& want, const char* field) {
        return want.empty() || std::any_of(want.begin(), want.end(), [&](const std::string& w) {
                 return Holds(v, field, w);
               });
      };
      if (any(loaders, "loaders") && any(games, "game_versions")) out.push_back(v);
    }
    return ReplyJson(res, out);
  }
  if (std::regex_match(path, m, kProject)) {
    const base::Json* p = project(m[1].str());
    return p ? ReplyJson(res, *p) : NotFound(res);
  }
  if (std::regex_match(path, m, kVersion)) {
    for (const auto& v : versions_) {
      if (base::GetString(v, "id") == m[1].str()) return ReplyJson(res, v);
    }
    return NotFound(res);
  }
  if (path == "/v2/projects") {
    base::Json out = base::Json::array();
    for (const std::string& id : ListParam(req, "ids")) {
      if (const base::Json* p = project(id)) out.push_back(*p);
    }
    return ReplyJson(res, out);
  }
  if (path == "/v2/search") {
    // Facets: every inner list is an "or" of "field:value", the lists an "and".
    std::string query = base::ToLowerASCII(req.get_param_value("query"));
    base::Json facets = base::ParseJson(req.get_param_value("facets")).value_or(base::Json());
    int limit = req.has_param("limit") ? std::atoi(req.get_param_value("limit").c_str()) : 10;
    base::Json hits = base::Json::array();
    for (const auto& p : projects_) {
      std::string hay =
          base::ToLowerASCII(base::GetString(p, "slug") + " " + base::GetString(p, "title"));
      if (!query.empty() && hay.find(query) == std::string::npos) continue;
      bool ok = true;
      if (facets.is_array()) {
        for (const auto& any : facets) {
          if (!any.is_array()) continue;
          bool one = false;
          for (const auto& f : any) {
            std::string s = f.is_string() ? f.get<std::string>() : "";
            size_t colon = s.find(':');
            if (colon == std::string::npos) continue;
            std::string field = s.substr(0, colon), value = s.substr(colon + 1);
            if (field == "versions") field = "game_versions";
            if (Holds(p, field, value)) one = true;
          }
          ok = ok && one;
        }
      }
      if (ok && static_cast<int>(hits.size()) < limit) hits.push_back(p);
    }
    return ReplyJson(res, {{"hits", hits}, {"total_hits", hits.size()}});
  }
  if (std::regex_match(path, m, kFile)) {
    auto it = files_.find(m[1].str());
    if (it == files_.end()) return NotFound(res);
    res.status = 200;
    res.set_content(it->second, "application/octet-stream");
    return;
  }
  if (std::regex_match(path, m, kLoaders)) {
    auto it = fabric_loaders_.find(m[1].str());
    return ReplyJson(res, it == fabric_loaders_.end() ? base::Json::array() : it->second);
  }
  if (path == "/maven/releases/net/neoforged/neoforge/maven-metadata.xml") {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  "
        "<groupId>net.neoforged</groupId>\n  <artifactId>neoforge</artifactId>\n  "
        "<versioning>\n    <versions>\n";
    for (const auto& v : neoforge_) xml += "      <version>" + v + "</version>\n";
    xml += "    </versions>\n  </versioning>\n</metadata>\n";
    res.status = 200;
    res.set_content(xml, "application/xml");
    return;
  }
  if (std::regex_match(path, m, kOurMod)) {
    auto it = ourmod_.find(m[1].str());
    if (it == ourmod_.end()) return NotFound(res);
    res.status = 200;
    res.set_content(it->second, "application/json");
    return;
  }
  NotFound(res);
}

}  // namespace testkit
