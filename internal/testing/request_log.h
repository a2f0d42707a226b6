// What the fakes of outside services share: every request recorded, and
// faults scripted for the next requests that match a method and a path.
//
// A fake serves each request as
//
//   RequestLog::Taken taken = Record(req);
//   if (AnswerFault(taken, res)) return;   // a scripted status, or a stall
//   ... the route fills res ...
//   ShapeBody(taken, res);                 // cut, stalled or wrong bytes
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"

namespace testkit {

// One request as a fake received it.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> query;
  httplib::Headers headers;
  std::string body;  // after chunked decoding
  bool chunked = false;

  std::string Header(const std::string& name) const;  // empty when absent
  std::string Param(const std::string& key) const;    // empty when absent
  base::Json Json() const;                            // the body as JSON, null when it isn't
};

// A scripted answer for the next requests that match a method and a path.
struct Fault {
  enum class Kind {
    kStatus,      // answer `status` with `body` (and `headers`) instead of the route
    kStall,       // hold the request until ReleaseStalls (or the fake stops), then serve it
    kStallBody,   // serve the route, send half the body, then hold
    kCut,         // serve the route but close the connection halfway through the body
    kWrongBytes,  // serve the route with every byte of the body flipped
  };
  Kind kind = Kind::kStatus;
  int status = 500;
  std::string body;
  httplib::Headers headers;
};

class RequestLog {
 public:
  RequestLog() = default;
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;
  ~RequestLog() { StopStalls(); }

  // --- Recording ---
  // Whether recorded requests keep their bodies (default yes); a benchmark
  // sending a world through a fake keeps only the rest.
  void KeepBodies(bool keep);
  bool KeepsBodies() const { return keep_bodies_; }
  std::vector<RecordedRequest> Requests() const;
  // Requests of `method` whose path matches `path_pattern` (a regular
  // expression over the whole path).
  std::vector<RecordedRequest> Requests(std::string_view method,
                                        std::string_view path_pattern) const;
  void ClearRequests();
  // Waits (in real time) until n requests match; false after real_timeout.
  bool WaitForRequests(size_t n, std::string_view method, std::string_view path_pattern,
                       base::Duration real_timeout = std::chrono::seconds(10)) const;

  // --- Faults, for the next `times` matching requests ---
  void Script(std::string method, std::string path_pattern, Fault fault, int times = 1);
  void FailNext(std::string method, std::string path_pattern, int status, std::string body = {},
                int times = 1);
  void Stall(std::string method, std::string path_pattern, int times = 1);
  void StallBody(std::string method, std::string path_pattern, int times = 1);
  void Cut(std::string method, std::string path_pattern, int times = 1);
  void WrongBytes(std::string method, std::string path_pattern, int times = 1);
  // Lets every held request go on.
  void ReleaseStalls();
  // Releases every held request for good (the fake is stopping).
  void StopStalls();

  // --- For the fake's own serving ---
  struct Taken {
    std::optional<Fault> fault;
    uint64_t generation = 0;
  };
  Taken Record(const httplib::Request& req) { return Record(req, req.body); }
  // For a request whose body was taken as it arrived.
  Taken Record(const httplib::Request& req, std::string_view body);
  // Answers a status fault (true: the route is not served) or holds a stall.
  bool AnswerFault(const Taken& taken, httplib::Response& res);
  // Applies a body fault to the route's answer.
  void ShapeBody(const Taken& taken, httplib::Response& res);

 private:
  struct Scripted {
    std::string method;
    std::regex pattern;
    Fault fault;
    int times;
  };
  void waitForRelease(uint64_t generation);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;
  std::vector<Scripted> faults_;
  uint64_t release_generation_ = 0;
  bool stopping_ = false;
  std::atomic<bool> keep_bodies_{true};
};

}  // namespace testkit
