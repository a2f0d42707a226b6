// An in-process Modrinth on 127.0.0.1, with the other services a game
// install asks: the Fabric meta service, the NeoForge Maven repository,
// file downloads and the companion-mod records.
//
//   base  = api()            /v2/project/<id or slug>, /v2/project/<id>/version,
//                            /v2/version/<id>, /v2/search, POST /v2/version_files,
//                            /v2/projects?ids=
//   fabric_meta()            /v2/versions/loader/<minecraft>
//   neoforge_maven()         /releases/net/neoforged/neoforge/maven-metadata.xml
//   files                    /files/<name>
//   mod_base()               <minecraft>.json companion-mod records
//
// The catalogue is built in code. Requests are recorded and faults scripted
// as for every fake (RequestLog), for example
//
//   fake.FailNext("GET", "/files/a.jar", 404, {}, 3);
//   fake.WrongBytes("GET", "/files/.*");
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "testing/request_log.h"
#include "web/server.h"

namespace testkit {

class FakeModrinth : public RequestLog {
 public:
  FakeModrinth();
  ~FakeModrinth();

  base::Error Start(int port = 0);
  std::string url() const;  // "http://127.0.0.1:<port>"
  std::string api() const { return url() + "/v2"; }
  std::string fabric_meta() const { return url() + "/fabric-meta"; }
  std::string neoforge_maven() const { return url() + "/maven"; }
  std::string mod_base() const { return url() + "/mod/"; }
  // The address a file added with AddFile is served at.
  std::string FileUrl(const std::string& name) const { return url() + "/files/" + name; }

  // A project record (at least "id" and "slug").
  void AddProject(base::Json project);
  // A version record (at least "id" and "project_id"). A project's versions
  // are answered newest first: the one added last comes first.
  void AddVersion(base::Json version);
  // Serves bytes at /files/<name>; returns the address.
  std::string AddFile(const std::string& name, std::string bytes);
  // Serves the bytes and gives the file record of a version's "files".
  base::Json FileRecord(const std::string& name, std::string bytes, bool primary = true);
  // Resolver fixtures: a mod project (type "mod", client side "required",
  // server side "optional", unless `more` says otherwise; "game_versions"
  // and "categories" feed the search facets).
  base::Json AddMod(const std::string& id, const std::string& slug, base::Json more = {});
  struct ModVersion {
    std::string id = {};
    std::string project = {};  // project id
    std::string number = "1.0.0";
    std::vector<std::string> games = {"1.21.1"};
    std::vector<std::string> loaders = {"fabric"};
    std::string type = "release";
    std::string date = {};  // empty: later than every version added before
    // {"project_id", "version_id", "dependency_type"} records.
    base::Json deps = base::Json::array();
    std::string jar = {};       // the file's bytes; empty: a jar naming nothing
    std::string filename = {};  // empty: <id>.jar
  };
  // A version with one primary file, served; returns the record.
  base::Json AddModVersion(const ModVersion& v);

  // The Fabric meta answer for one Minecraft version (a list of loader records).
  void SetFabricLoaders(const std::string& minecraft, base::Json loaders);
  // The NeoForge versions listed in maven-metadata.xml, oldest first.
  void SetNeoForgeVersions(std::vector<std::string> versions);
  // The companion-mod record for a Minecraft version ({"url", "sha256"}, or
  // any text to answer as it is).
  void SetOurModRecord(const std::string& minecraft, std::string body);

 private:
  void serve(const httplib::Request& req, httplib::Response& res);
  void route(const httplib::Request& req, httplib::Response& res);
  const base::Json* project(const std::string& id_or_slug) const;

  web::LoopbackServer server_;
  mutable std::mutex mu_;
  std::vector<base::Json> projects_;
  std::vector<base::Json> versions_;
  std::map<std::string, std::string> files_;
  std::map<std::string, base::Json> fabric_loaders_;
  std::vector<std::string> neoforge_;
  std::map<std::string, std::string> ourmod_;
  int dates_ = 0;
};

}  // namespace testkit
