#include "testing/fake_updates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "base/file.h"
#include "base/json.h"
#include "base/platform.h"
#include "codec/hash.h"

namespace testkit {

std::string MakeBuild(const std::string& path, const std::string& version) {
  auto program = base::ReadFile(FAKEBUILD_PROGRAM, 256 << 20);
  if (!program.has_value()) {
    ADD_FAILURE() << "read " << FAKEBUILD_PROGRAM << ": " << program.error().text();
    return "";
  }
  std::string bytes = *program + "\n#fakebuild-version:" + version + "\n";
  base::Error err = base::WriteFileStraight(path, bytes, 0755);
  if (err.ok() && ::chmod(path.c_str(), 0755) != 0) err = base::Error::FromErrno(path, errno);
  if (!err.ok()) ADD_FAILURE() << "write " << path << ": " << err.text();
  return bytes;
}

FakeUpdates::FakeUpdates() {
  auto& routes = server_.routes();
  routes.Get(record_path(), [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    hits_[req.path]++;
    res.status = record_status_;
    if (record_status_ == 200) {
      res.set_content(record_, "application/json");
    } else {
      res.set_content("no record\n", "text/plain");
    }
  });
  routes.Get("/builds/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<const std::string> bytes;
    bool slow;
    {
      std::lock_guard lock(mu_);
      hits_[req.path]++;
      auto it = builds_.find(req.matches[1]);
      if (it != builds_.end()) bytes = it->second;
      slow = slow_;
    }
    if (!bytes) {
      res.status = 404;
      res.set_content("no such build\n", "text/plain");
      return;
    }
    const size_t piece = slow ? 1024 : 256 << 10;
    res.set_content_provider(bytes->size(), "application/octet-stream",
                             [bytes, piece, slow](size_t offset, size_t, httplib::DataSink& sink) {
                               if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                               size_t n = std::min(piece, bytes->size() - offset);
                               return sink.write(bytes->data() + offset, n);
                             });
  });
}

FakeUpdates::~FakeUpdates() { server_.Stop(); }

base::Error FakeUpdates::Start() { return server_.Start(); }

std::string FakeUpdates::base() const { return server_.url() + "/update/"; }

std::string FakeUpdates::record_path() const {
  return std::string("/update/") + base::kOS + "-" + base::kArch + ".json";
}

std::string FakeUpdates::build_url(const std::string& name) const {
  return server_.url() + "/builds/" + name;
}

void FakeUpdates::SetRecord(std::string text) {
  std::lock_guard lock(mu_);
  record_ = std::move(text);
  record_status_ = 200;
}

void FakeUpdates::SetRecordStatus(int status) {
  std::lock_guard lock(mu_);
  record_status_ = status;
}

std::string FakeUpdates::Record(const std::string& version, const std::string& name,
                                const std::string& bytes) const {
  base::Json record = {{"version", version},
                       {"url", build_url(name)},
                       {"sha256", codec::Sha256Hex(bytes)},
                       {"size", bytes.size()}};
  return base::DumpJson(record, base::JsonStyle::kCompact);
}

void FakeUpdates::PutBuild(const std::string& name, std::string bytes) {
  std::lock_guard lock(mu_);
  builds_[name] = std::make_shared<const std::string>(std::move(bytes));
}

void FakeUpdates::SetSlow(bool on) {
  std::lock_guard lock(mu_);
  slow_ = on;
}

int FakeUpdates::Hits(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

}  // namespace testkit
