// An in-process update server on 127.0.0.1: the release record at
// <base><os>-<arch>.json and build files under /builds/. It counts the hits
// of every path and can answer the record with another status, send a
// file slowly, or send more bytes than the record promises.
//
//   testkit::FakeUpdates updates;
//   ASSERT_TRUE(updates.Start().ok());
//   std::string b = testkit::MakeBuild(dir + "/b", "2026.12.18-1");
//   updates.PutBuild("b", b);
//   updates.SetRecord(updates.Record("2026.12.18-1", "b", b));
//   updater.Base = updates.base();
//
// Fake builds are copies of the fakebuild program with a version appended:
// "-version" prints it; any other start writes its arguments and open
// descriptors, one a line ("arg\t<text>", "fd\t<number>"), to the file
// that FAKEBUILD_OUT names.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "web/server.h"

namespace testkit {

// Writes a fake build answering `version` to path (mode 0755) and returns
// its bytes.
std::string MakeBuild(const std::string& path, const std::string& version);

class FakeUpdates {
 public:
  FakeUpdates();
  ~FakeUpdates();
  base::Error Start();
  std::string base() const;         // ".../update/"
  std::string record_path() const;  // "/update/<os>-<arch>.json"
  std::string build_url(const std::string& name) const;

  // The record's text; until set (or with status 404) the record is not found.
  void SetRecord(std::string text);
  // Answers the record with this status and a short body instead.
  void SetRecordStatus(int status);
  // A record for a build served under /builds/<name>, with its size and
  // digest.
  std::string Record(const std::string& version, const std::string& name,
                     const std::string& bytes) const;
  void PutBuild(const std::string& name, std::string bytes);
  // Sends build files in small pieces with a pause between them.
  void SetSlow(bool on);
  // Requests of a path ("/builds/b", record_path()).
  int Hits(const std::string& path);

 private:
  web::LoopbackServer server_;
  std::mutex mu_;
  std::string record_;
  int record_status_ = 404;
  std::map<std::string, std::shared_ptr<const std::string>> builds_;
  std::map<std::string, int> hits_;
  bool slow_ = false;
};

}  // namespace testkit
