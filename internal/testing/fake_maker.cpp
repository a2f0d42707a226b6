#include "testing/fake_maker.h"

#include <utility>

namespace testkit {

FakeMaker::FakeMaker() {
  server_.routes().Get(
      ".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
}

FakeMaker::~FakeMaker() {
  StopStalls();
  server_.Stop();
}

base::Error FakeMaker::Start(int port) { return server_.Start(port); }

std::string FakeMaker::url() const { return server_.url(); }

void FakeMaker::SetSignIn(std::string body) {
  std::lock_guard lock(mu_);
  has_signin_ = true;
  signin_ = std::move(body);
}

void FakeMaker::ClearSignIn() {
  std::lock_guard lock(mu_);
  has_signin_ = false;
  signin_.clear();
}

int FakeMaker::SignInHits() const { return static_cast<int>(Requests("GET", kSignInPath).size()); }

void FakeMaker::serve(const httplib::Request& req, httplib::Response& res) {
  RequestLog::Taken taken = Record(req);
  if (AnswerFault(taken, res)) return;
  std::lock_guard lock(mu_);
  if (req.path != kSignInPath || !has_signin_) {
    res.status = 404;
    res.set_content("not found\n", "text/plain");
    return;
  }
  res.status = 200;
  res.set_content(signin_, "application/json");
  ShapeBody(taken, res);
}

}  // namespace testkit
