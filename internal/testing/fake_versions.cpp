#include "testing/fake_versions.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace testkit {

using base::Json;
using Call = FakeStore::Call;

struct FakeVersions::Hooks {
  std::function<void(FakeStore::State&)> before_commit;
  std::set<std::string> lose;  // worlds whose next commit is lost
};

namespace {

FakeStore::Folder* ownFolder(Call& c, const std::string& id, bool make) {
  auto it = c.state.folders.find(id);
  if (it != c.state.folders.end()) return &it->second;
  if (!make) {
    c.Fail(404, "not_found", "There's no such world.");
    return nullptr;
  }
  FakeStore::Folder f;
  f.owner = c.me->id;
  f.info = {{"id", id},           {"name", ""},     {"head", 0}, {"createdBy", c.me->name},
            {"createdAt", c.now}, {"shared", false}};
  return &c.state.folders.emplace(id, std::move(f)).first->second;
}

const FakeStore::Version* versionAt(const FakeStore::Folder& f, int64_t n) {
  for (const auto& v : f.versions) {
    if (v.info.value("version", int64_t{0}) == n) return &v;
  }
  return nullptr;
}

int64_t number(const std::string& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stoll(text);
}

}  // namespace

FakeVersions::FakeVersions(FakeStore& store) : store_(store), hooks_(std::make_shared<Hooks>()) {
  const std::string kWorld = "/v1/folders/([A-Za-z0-9_-]{1,64})";

  store_.Route(
      "POST", kWorld + "/missing",
      [](Call& c) {
        Json body;
        if (!c.Body(body)) return;
        Json missing = Json::array();
        std::set<std::string> seen;
        for (const std::string& h : base::GetStrings(body, "sha256")) {
          if (!c.state.blobs.count(h) && seen.insert(h).second) missing.push_back(h);
        }
        c.Reply(200, {{"missing", missing}});
      },
      true, FakeStore::Access::kRead);

  store_.Route("POST", kWorld + "/versions", [hooks = hooks_](Call& c) {
    if (auto fn = std::exchange(hooks->before_commit, nullptr)) fn(c.state);
    Json manifest;
    if (!c.Body(manifest)) return;
    int64_t base = number(c.req.get_param_value("base"));
    if (base < 0) return c.Fail(400, "bad_base", "The base isn't a version number.");
    Json missing = Json::array();
    int64_t size = 0, files = 0, added = 0;
    for (const Json& f : manifest.value("files", Json::array())) {
      std::string sha = f.value("sha256", "");
      if (!c.state.blobs.count(sha)) missing.push_back(sha);
      size += f.value("size", int64_t{0});
      files++;
    }
    if (!missing.empty()) {
      c.Reply(
          409,
          {{"error", "missing"}, {"message", "Some files aren't stored."}, {"missing", missing}});
      return;
    }
    const bool made = !c.state.folders.contains(c.params[0]);
    FakeStore::Folder* f = ownFolder(c, c.params[0], true);
    // A copy's first version makes the world a copy of its source.
    if (const std::string from = c.req.get_param_value("copyOf"); made && !from.empty()) {
      auto src = c.state.folders.find(from);
      f->info["parent"] = from;
      f->info["parentName"] =
          src == c.state.folders.end() ? "" : src->second.info.value("name", "");
      f->info["parentVersion"] = std::max<int64_t>(number(c.req.get_param_value("copyVersion")), 0);
      f->info["parentAt"] = std::max<int64_t>(number(c.req.get_param_value("copyAt")), 0);
      if (c.req.get_param_value("copyCreative") == "1") f->info["creative"] = true;
    }
    std::string claim = c.req.get_param_value("claim");
    if (!claim.empty() && claim != f->claim)
      return c.Fail(409, "not_host", "Someone else hosts this world.");
    int64_t head = f->info.value("head", int64_t{0});
    if (hooks->lose.erase(c.params[0])) {
      const FakeStore::Version* was = versionAt(*f, head);
      const int64_t n = static_cast<int64_t>(f->versions.size()) + 1;
      FakeStore::Version rival{was ? was->info : Json::object(), was ? was->manifest : manifest};
      rival.info.update({{"version", n},
                         {"parent", head},
                         {"person", "Someone"},
                         {"kind", "save"},
                         {"state", "ok"},
                         {"receivedAt", c.now},
                         {"pc", "elsewhere"}});
      f->versions.push_back(std::move(rival));
      f->info["head"] = head = n;
    }
    const FakeStore::Version* at_head = versionAt(*f, head);
    if (!c.req.get_param_value("name").empty()) f->info["name"] = c.req.get_param_value("name");
    Json answer = {{"world", c.params[0]}};
    if (base == head && at_head && at_head->manifest == manifest) {
      answer.update({{"version", head},
                     {"isHead", true},
                     {"state", "ok"},
                     {"head", head},
                     {"duplicate", true}});
    } else {
      int64_t n = static_cast<int64_t>(f->versions.size()) + 1;
      bool lost = base != head;
      std::string pc = c.req.get_header_value("X-Gravelin-Pc");
      Json info = {{"version", n},
                   {"parent", base},
                   {"person", c.me->name},
                   {"kind", c.req.get_param_value("copyOf").empty() ? "save" : "copy"},
                   {"state", lost ? "lost" : "ok"},
                   {"playSecs", number(c.req.get_header_value("X-Gravelin-Play-Secs"))},
                   {"receivedAt", c.now},
                   {"files", files},
                   {"size", size},
                   {"added", added}};
      if (!pc.empty()) info["pc"] = pc;
      f->versions.push_back({info, manifest});
      if (!lost) head = n;
      f->info["head"] = head;
      f->info["playedAt"] = c.now;
      answer.update(
          {{"version", n}, {"isHead", !lost}, {"state", lost ? "lost" : "ok"}, {"head", head}});
    }
    if (!claim.empty() && c.req.get_param_value("release") == "1") {
      f->claim.clear();
      f->host = Json();
      answer["released"] = true;
    }
    c.Reply(200, answer);
  });

  store_.Route(
      "GET", kWorld + "/versions/(head|[0-9]+)",
      [](Call& c) {
        FakeStore::Folder* f = ownFolder(c, c.params[0], false);
        if (!f) return;
        int64_t n = c.params[1] == "head" ? f->info.value("head", int64_t{0}) : number(c.params[1]);
        const FakeStore::Version* v = versionAt(*f, n);
        if (!v) return c.Fail(404, "no_version", "There's no such version.");
        Json answer = v->info;
        answer["manifest"] = v->manifest;
        c.Reply(200, answer);
      },
      true, FakeStore::Access::kRead);

  store_.Route("PUT", kWorld + "/pack", [](Call& c) {
    FakeStore::Folder* f = ownFolder(c, c.params[0], false);
    if (!f) return;
    auto pack = base::ParseJson(c.req.body);
    if (!pack) return c.Fail(400, "bad_pack", "The mods file isn't JSON.");
    f->info["pack"] = *pack;
    c.Reply(200, Json::object());
  });
}

void FakeVersions::LoseNext(const std::string& world) {
  store_.With([&](FakeStore::State&) { hooks_->lose.insert(world); });
}

void FakeVersions::BeforeNextCommit(std::function<void(FakeStore::State&)> fn) {
  store_.With([&](FakeStore::State&) { hooks_->before_commit = std::move(fn); });
}

}  // namespace testkit
