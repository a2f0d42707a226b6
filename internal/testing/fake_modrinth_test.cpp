#include "testing/fake_modrinth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "web/http.h"

namespace testkit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class FakeModrinthTest : public ::testing::Test {
 protected:
  FakeModrinthTest() {
    EXPECT_TRUE(fake_.Start().ok());
    fake_.AddProject({{"id", "P1"},
                      {"slug", "sodium"},
                      {"title", "Sodium"},
                      {"project_type", "mod"},
                      {"categories", {"fabric", "optimization"}},
                      {"game_versions", {"1.21.1"}}});
    fake_.AddProject({{"id", "P2"}, {"slug", "lithium"}, {"title", "Lithium"}});
    fake_.AddVersion({{"id", "V1"},
                      {"project_id", "P1"},
                      {"loaders", {"fabric"}},
                      {"game_versions", {"1.21.1"}},
                      {"files", {fake_.FileRecord("s1.jar", "one")}}});
    fake_.AddVersion({{"id", "V2"},
                      {"project_id", "P1"},
                      {"loaders", {"neoforge"}},
                      {"game_versions", {"1.21.1"}},
                      {"files", {fake_.FileRecord("s2.jar", "two")}}});
  }

  // Status and body of one request.
  std::pair<int, std::string> Call(const std::string& path, const std::string& method = "GET",
                                   const std::string& body = "") {
    web::Request req{method, fake_.url() + path, {}, {}};
    if (!body.empty()) req.body = web::Body::Bytes(body);
    auto resp = web::Client::Shared().Do(base::Context::Background(), req);
    if (!resp) return {0, resp.error().text()};
    auto text = (*resp)->ReadAll(1 << 20);
    return {(*resp)->status(), text.value_or("<read failed>")};
  }
  std::vector<std::string> Ids(const std::string& text, const char* key = "id") {
    std::vector<std::string> out;
    auto j = base::ParseJson(text);
    if (!j) return out;
    const base::Json& list = j->is_object() && j->contains("hits") ? (*j)["hits"] : *j;
    for (const auto& x : list) out.push_back(base::GetString(x, key));
    return out;
  }

  FakeModrinth fake_;
};

TEST_F(FakeModrinthTest, AnswersTheCatalogue) {
  EXPECT_THAT(Ids("[" + Call("/v2/project/sodium").second + "]"), ElementsAre("P1"));
  EXPECT_EQ(Call("/v2/project/none").first, 404);
  EXPECT_THAT(Ids(Call("/v2/project/P1/version?include_changelog=false").second),
              ElementsAre("V2", "V1"));
  EXPECT_THAT(Ids(Call("/v2/project/P1/version?loaders=%5B%22fabric%22%5D").second),
              ElementsAre("V1"));
  EXPECT_THAT(Ids(Call("/v2/version/V2").second.insert(0, "[") + "]"), ElementsAre("V2"));
  EXPECT_THAT(Ids(Call("/v2/projects?ids=%5B%22P2%22%2C%22P1%22%2C%22P9%22%5D").second),
              ElementsAre("P2", "P1"));
  std::string facets =
      web::QueryEscape(R"([["project_type:mod"],["categories:fabric"],["versions:1.21.1"]])");
  EXPECT_THAT(Ids(Call("/v2/search?limit=5&query=sod&facets=" + facets).second, "slug"),
              ElementsAre("sodium"));
  EXPECT_THAT(Ids(Call("/v2/search?query=lith&facets=" + facets).second, "slug"),
              ::testing::IsEmpty());

  std::string sha = base::GetString(
      (*base::ParseJson(Call("/v2/version/V1").second))["files"][0]["hashes"], "sha512");
  auto found = Call("/v2/version_files", "POST",
                    R"({"algorithm":"sha512","hashes":[")" + sha + R"(","00"]})");
  EXPECT_THAT(found.second, HasSubstr("\"" + sha + "\":{\"id\":\"V1\""));
  EXPECT_EQ(Call("/files/s2.jar"), std::make_pair(200, std::string("two")));
}

TEST_F(FakeModrinthTest, OtherServicesAndFaults) {
  fake_.SetFabricLoaders("1.21.1", {{{"loader", {{"version", "0.16.5"}, {"stable", true}}}}});
  EXPECT_THAT(Call("/fabric-meta/v2/versions/loader/1.21.1").second, HasSubstr("0.16.5"));
  fake_.SetNeoForgeVersions({"21.1.1", "21.1.2"});
  EXPECT_THAT(Call("/maven/releases/net/neoforged/neoforge/maven-metadata.xml").second,
              HasSubstr("<version>21.1.2</version>"));
  fake_.SetOurModRecord("26.3", R"({"url":"u","sha256":"s"})");
  EXPECT_EQ(Call("/mod/26.3.json").second, R"({"url":"u","sha256":"s"})");
  EXPECT_EQ(Call("/mod/26.4.json").first, 404);

  Fault limited;
  limited.status = 429;
  limited.headers = {{"X-Ratelimit-Reset", "3"}};
  fake_.Script("GET", "/v2/project/sodium", limited);
  web::Request req{"GET", fake_.api() + "/project/sodium", {}, {}};
  auto resp = web::Client::Shared().Do(base::Context::Background(), req);
  ASSERT_TRUE(resp);
  EXPECT_EQ((*resp)->status(), 429);
  EXPECT_EQ((*resp)->Header("X-Ratelimit-Reset"), "3");
  EXPECT_EQ(Call("/v2/project/sodium").first, 200);

  fake_.WrongBytes("GET", "/files/s1.jar");
  EXPECT_NE(Call("/files/s1.jar").second, "one");
  EXPECT_EQ(Call("/files/s1.jar").second, "one");
  EXPECT_EQ(fake_.Requests("GET", "/files/s1.jar").size(), 2u);
}

}  // namespace
}  // namespace testkit
