// The fakeservices program driven by its control lines: an update offered,
// withdrawn and refused; report uploads taken, refused and listed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "base/file.h"
#include "base/json.h"
#include "base/platform.h"
#include "codec/gzip.h"
#include "codec/hash.h"
#include "proc/proc.h"
#include "testing/line_program.h"
#include "testing/temp_dir.h"
#include "web/http.h"

namespace testkit {
namespace {

using base::Json;
using namespace std::chrono_literals;

struct Got {
  int status = 0;
  std::string body;
};

Got Call(const std::string& method, const std::string& url, const std::string& body = {},
         web::Headers headers = {}) {
  web::Request req{method, url, std::move(headers), {}};
  if (!body.empty()) req.body = web::Body::Bytes(body);
  auto resp = web::Client::Shared().Do(base::Context::Background().WithTimeout(10s), req);
  if (!resp) return {0, resp.error().text()};
  auto text = (*resp)->ReadAll(1 << 20);
  return {(*resp)->status(), text.value_or("")};
}

TEST(Fakeservices, OffersUpdatesAndKeepsReports) {
  TempDir dir;
  LineProgram p;
  p.Start({FAKESERVICES_PROGRAM, "--port-file", dir.Join("ports")});
  ASSERT_FALSE(::testing::Test::HasFailure());
  auto first = base::ParseJson(p.Line());
  ASSERT_TRUE(first && first->is_object()) << p.err();
  const std::string update_base = base::GetString(*first, "updateBase");
  const std::string reports = base::GetString(*first, "reportURL");
  ASSERT_TRUE(update_base.starts_with("http://127.0.0.1:") && update_base.ends_with("/update/"))
      << update_base;
  ASSERT_TRUE(reports.starts_with("http://127.0.0.1:") && reports.ends_with("/v1/events"));
  const std::string ports = base::ReadFile(dir.Join("ports")).value_or("");
  const std::string updates_port = update_base.substr(17, update_base.size() - 17 - 8);
  const std::string reports_port = reports.substr(17, reports.size() - 17 - 10);
  EXPECT_EQ(ports, "updates " + updates_port + "\nreports " + reports_port + "\n");

  // No record until a build is offered.
  const std::string record = update_base + base::kOS + "-" + base::kArch + ".json";
  EXPECT_EQ(Call("GET", record).status, 404);
  dir.Put("b", "the bytes of build B");
  Json offered = p.Ask("offer 9999.1.1-1 " + dir.Join("b"));
  EXPECT_EQ(offered["ok"], true) << offered;
  Got got = Call("GET", record);
  ASSERT_EQ(got.status, 200);
  auto rec = base::ParseJson(got.body);
  ASSERT_TRUE(rec.has_value()) << got.body;
  EXPECT_EQ((*rec)["version"], "9999.1.1-1");
  EXPECT_EQ((*rec)["size"], 20);
  EXPECT_EQ((*rec)["sha256"], codec::Sha256Hex("the bytes of build B"));
  EXPECT_EQ(*rec, offered["record"]);
  Got build = Call("GET", (*rec)["url"].get<std::string>());
  EXPECT_EQ(build.status, 200);
  EXPECT_EQ(build.body, "the bytes of build B");
  EXPECT_EQ(p.Ask("hits /builds/9999.1.1-1")["hits"], 1);
  EXPECT_EQ(p.Ask("hits record")["hits"], 2);  // the one before the offer too

  EXPECT_EQ(p.Ask("record-status 500")["status"], 500);
  EXPECT_EQ(Call("GET", record).status, 500);
  EXPECT_EQ(p.Ask("withdraw")["ok"], true);
  EXPECT_EQ(Call("GET", record).status, 404);
  EXPECT_EQ(p.Ask("slow on")["slow"], true);

  // Reports: a gzip batch kept with its headers; one refused.
  const std::string batch = R"({"kind":"app_open","t":1,"copy":"c"})"
                            "\n"
                            R"({"kind":"open_world","world":"w"})"
                            "\n";
  const web::Headers headers = {{"Content-Type", "application/x-ndjson"},
                                {"Content-Encoding", "gzip"},
                                {"X-Dovrel-Key", "veltrin-0123456789abcdef"},
                                {"User-Agent", "skerrow/9999.1.1-1"}};
  EXPECT_EQ(Call("POST", reports, *codec::Gzip(batch), headers).status, 200);
  EXPECT_EQ(p.Ask("answer 503")["statuses"], Json::array({503}));
  EXPECT_EQ(Call("POST", reports, *codec::Gzip(batch), headers).status, 503);
  Json uploads = p.Ask("uploads")["uploads"];
  ASSERT_EQ(uploads.size(), 2u) << uploads;
  EXPECT_EQ(uploads[0]["status"], 200);
  EXPECT_EQ(uploads[1]["status"], 503);
  EXPECT_EQ(uploads[0]["headers"]["X-Dovrel-Key"], "veltrin-0123456789abcdef");
  EXPECT_EQ(uploads[0]["headers"]["User-Agent"], "skerrow/9999.1.1-1");
  EXPECT_EQ(uploads[0]["events"].size(), 2u);
  Json opens = p.Ask("events app_open")["events"];
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0]["copy"], "c");
  EXPECT_EQ(p.Ask("events")["events"].size(), 4u);

  for (const char* bad :
       {"", "fly", "offer 1.2.3-4", "offer 1.2.3-4 /no/such/file", "record-status 99",
        "record-status abc", "slow maybe", "answer", "answer 200 x", "events a b", "hits"}) {
    Json answer = p.Ask(bad);
    EXPECT_TRUE(answer["error"].is_string()) << bad << " -> " << answer;
  }

  // The end of the control lines leaves it serving; SIGTERM ends it.
  p.CloseInput();
  EXPECT_EQ(Call("GET", record).status, 404);
  ASSERT_TRUE(p.Signal(SIGTERM));
  ASSERT_TRUE(p.WaitEnd());
  EXPECT_TRUE(p.exit().ok()) << p.exit().text() << p.err();
}

TEST(Fakeservices, RefusesOtherArguments) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--port-file"}, {"--port-file", ""}, {"8080"}}) {
    std::vector<std::string> argv = {FAKESERVICES_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = proc::Run(base::Context::Background().WithTimeout(20s), argv);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->exit_code, 2) << args.size();
  }
}

}  // namespace
}  // namespace testkit
