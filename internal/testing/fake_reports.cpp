#include "testing/fake_reports.h"

#include <chrono>

#include "codec/gzip.h"

namespace testkit {

std::string FakeReports::Upload::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

FakeReports::FakeReports() {
  server_.routes().Post("/v1/events", [this](const httplib::Request& req, httplib::Response& res) {
    Upload up{.method = req.method, .path = req.path, .headers = req.headers, .lines = {}};
    // The server library may have decoded the gzip body already.
    std::string text = req.body;
    if (codec::IsGzip(text)) {
      auto plain = codec::Gunzip(text, 256 << 20);
      text = plain.has_value() ? *plain : "";
    }
    for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      up.lines.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    std::unique_lock lock(mu_);
    int status = 200;
    if (!statuses_.empty()) {
      status = statuses_.front();
      statuses_.pop_front();
    }
    up.status = status;
    uploads_.push_back(std::move(up));
    cv_.notify_all();
    cv_.wait(lock, [&] { return !stall_ || stopping_; });
    res.status = status;
    if (!endless_) {
      res.set_content("ok\n", "text/plain");
      return;
    }
    res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
      static const std::string kChunk(16 << 10, 'x');
      {
        std::lock_guard lock(mu_);
        if (stopping_) return false;
      }
      return sink.write(kChunk.data(), kChunk.size());
    });
  });
}

FakeReports::~FakeReports() { Stop(); }

base::Error FakeReports::Start() { return server_.Start(); }

void FakeReports::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  server_.Stop();
}

std::string FakeReports::url() const { return server_.url() + "/v1/events"; }

std::vector<FakeReports::Upload> FakeReports::Uploads() {
  std::lock_guard lock(mu_);
  return uploads_;
}

void FakeReports::Answer(std::vector<int> statuses) {
  std::lock_guard lock(mu_);
  statuses_.assign(statuses.begin(), statuses.end());
}

void FakeReports::Stall() {
  std::lock_guard lock(mu_);
  stall_ = true;
}

void FakeReports::Release() {
  std::lock_guard lock(mu_);
  stall_ = false;
  cv_.notify_all();
}

void FakeReports::EndlessReply(bool on) {
  std::lock_guard lock(mu_);
  endless_ = on;
}

}  // namespace testkit
