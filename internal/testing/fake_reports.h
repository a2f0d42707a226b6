// An in-process report service on 127.0.0.1: takes gzip-compressed batches
// of JSON lines posted to /v1/events and keeps what it got. It can be
// scripted to answer with other statuses, to hold requests, and to answer
// with a reply that never ends.
//
//   testkit::FakeReports reports;
//   ASSERT_TRUE(reports.Start().ok());
//   reports.Answer({503});          // the next upload is refused
//   reporter.URL = reports.url();
//   EXPECT_EQ(reports.Uploads()[0].lines.size(), 2u);
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "web/server.h"

namespace testkit {

class FakeReports {
 public:
  struct Upload {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::vector<std::string> lines;  // the gunzipped body split at line feeds
    int status = 0;                  // what the upload was answered
    std::string Header(const std::string& name) const;
  };

  FakeReports();
  ~FakeReports();
  base::Error Start();
  void Stop();
  std::string url() const;  // ".../v1/events"

  // Every upload received, answered or not, in order.
  std::vector<Upload> Uploads();
  // The next uploads are answered with these statuses, in order; then 200.
  void Answer(std::vector<int> statuses);
  // Holds every upload (after recording it) until Release or Stop.
  void Stall();
  void Release();
  // Answers with a body that never ends.
  void EndlessReply(bool on);

 private:
  web::LoopbackServer server_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Upload> uploads_;
  std::deque<int> statuses_;
  bool stall_ = false;
  bool stopping_ = false;
  bool endless_ = false;
};

}  // namespace testkit
