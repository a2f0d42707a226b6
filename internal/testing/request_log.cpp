#include "testing/request_log.h"

#include <strings.h>

#include <algorithm>
#include <memory>

namespace testkit {

std::string RecordedRequest::Header(const std::string& name) const {
  auto it = headers.find(name);  // httplib's headers compare without regard to case
  return it == headers.end() ? "" : it->second;
}

std::string RecordedRequest::Param(const std::string& key) const {
  auto it = query.find(key);
  return it == query.end() ? "" : it->second;
}

base::Json RecordedRequest::Json() const {
  auto j = base::ParseJson(body);
  return j ? *j : base::Json();
}

std::vector<RecordedRequest> RequestLog::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> RequestLog::Requests(std::string_view method,
                                                  std::string_view path_pattern) const {
  std::regex re{std::string(path_pattern)};
  std::vector<RecordedRequest> out;
  std::lock_guard lock(mu_);
  for (const auto& r : requests_) {
    if (r.method == method && std::regex_match(r.path, re)) out.push_back(r);
  }
  return out;
}

void RequestLog::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

bool RequestLog::WaitForRequests(size_t n, std::string_view method, std::string_view path_pattern,
                                 base::Duration real_timeout) const {
  std::regex re{std::string(path_pattern)};
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, real_timeout, [&] {
    return std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) {
             return r.method == method && std::regex_match(r.path, re);
           }) >= static_cast<std::ptrdiff_t>(n);
  });
}

void RequestLog::Script(std::string method, std::string path_pattern, Fault fault, int times) {
  std::lock_guard lock(mu_);
  faults_.push_back({std::move(method), std::regex(path_pattern), std::move(fault), times});
}

void RequestLog::FailNext(std::string method, std::string path_pattern, int status,
                          std::string body, int times) {
  Fault f;
  f.status = status;
  f.body = std::move(body);
  Script(std::move(method), std::move(path_pattern), std::move(f), times);
}

void RequestLog::Stall(std::string method, std::string path_pattern, int times) {
  Script(std::move(method), std::move(path_pattern), {Fault::Kind::kStall, 0, {}, {}}, times);
}

void RequestLog::StallBody(std::string method, std::string path_pattern, int times) {
  Script(std::move(method), std::move(path_pattern), {Fault::Kind::kStallBody, 0, {}, {}}, times);
}

void RequestLog::Cut(std::string method, std::string path_pattern, int times) {
  Script(std::move(method), std::move(path_pattern), {Fault::Kind::kCut, 0, {}, {}}, times);
}

void RequestLog::WrongBytes(std::string method, std::string path_pattern, int times) {
  Script(std::move(method), std::move(path_pattern), {Fault::Kind::kWrongBytes, 0, {}, {}}, times);
}

void RequestLog::ReleaseStalls() {
  {
    std::lock_guard lock(mu_);
    release_generation_++;
  }
  cv_.notify_all();
}

void RequestLog::StopStalls() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
}

void RequestLog::waitForRelease(uint64_t generation) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return stopping_ || release_generation_ != generation; });
}

void RequestLog::KeepBodies(bool keep) { keep_bodies_ = keep; }

RequestLog::Taken RequestLog::Record(const httplib::Request& req, std::string_view body) {
  Taken taken;
  // Copied before the lock is taken: requests are served concurrently.
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  r.query = {req.params.begin(), req.params.end()};
  r.headers = req.headers;
  std::string te = req.get_header_value("Transfer-Encoding");
  r.chunked = strcasestr(te.c_str(), "chunked") != nullptr;
  if (keep_bodies_) r.body = body;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(r));
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (it->method != req.method || !std::regex_match(req.path, it->pattern)) continue;
      taken.fault = it->fault;
      if (--it->times <= 0) faults_.erase(it);
      break;
    }
    taken.generation = release_generation_;
  }
  cv_.notify_all();
  return taken;
}

bool RequestLog::AnswerFault(const Taken& taken, httplib::Response& res) {
  if (!taken.fault) return false;
  const Fault& f = *taken.fault;
  if (f.kind == Fault::Kind::kStatus) {
    res.status = f.status;
    for (const auto& [k, v] : f.headers) res.set_header(k, v);
    bool json = !f.body.empty() && f.body.front() == '{';
    res.set_content(f.body, json ? "application/json" : "text/plain");
    return true;
  }
  if (f.kind == Fault::Kind::kStall) waitForRelease(taken.generation);
  return false;
}

void RequestLog::ShapeBody(const Taken& taken, httplib::Response& res) {
  if (!taken.fault) return;
  Fault::Kind kind = taken.fault->kind;
  if (kind == Fault::Kind::kWrongBytes) {
    for (char& c : res.body) c = static_cast<char>(~static_cast<unsigned char>(c));
    return;
  }
  if (kind != Fault::Kind::kCut && kind != Fault::Kind::kStallBody) return;
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  std::string type = res.get_header_value("Content-Type");
  bool stall = kind == Fault::Kind::kStallBody;
  uint64_t generation = taken.generation;
  res.set_content_provider(
      body->size(), type.empty() ? "application/octet-stream" : type,
      [this, body, stall, generation](size_t offset, size_t, httplib::DataSink& sink) {
        size_t half = body->size() / 2;
        if (offset < half) {
          sink.write(body->data() + offset, half - offset);
          return true;
        }
        if (stall) waitForRelease(generation);
        return false;  // the connection closes before the rest
      });
}

}  // namespace testkit
