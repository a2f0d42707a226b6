// An in-process stand-in for the maker's update service on 127.0.0.1, as
// far as the hub asks it at start: the sign-in setting at
// "/update/signin.json". It answers 404 until a setting is given.
//
//   testkit::FakeMaker maker;
//   ASSERT_TRUE(maker.Start().ok());
//   maker.SetSignIn(R"({"method":"typed"})");
//   maker.FailNext("GET", "/update/signin.json", 500);   // or Stall(...)
//   hub.Endpoints.UpdateHost = maker.url();
#pragma once

#include <mutex>
#include <string>

#include "base/error.h"
#include "testing/request_log.h"
#include "web/server.h"

namespace testkit {

class FakeMaker : public RequestLog {
 public:
  static constexpr const char* kSignInPath = "/update/signin.json";

  FakeMaker();
  ~FakeMaker();
  base::Error Start(int port = 0);
  std::string url() const;  // "http://127.0.0.1:<port>", the update host

  // The sign-in setting's answer: status 200 with this body (any bytes).
  void SetSignIn(std::string body);
  // Answers 404 again.
  void ClearSignIn();
  // Requests of the sign-in setting so far.
  int SignInHits() const;

 private:
  void serve(const httplib::Request& req, httplib::Response& res);

  web::LoopbackServer server_;
  mutable std::mutex mu_;
  bool has_signin_ = false;
  std::string signin_;
};

}  // namespace testkit
