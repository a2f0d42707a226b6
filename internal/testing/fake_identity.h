// An in-process Microsoft identity on 127.0.0.1: the login service, Xbox Live
// user authentication, XSTS and the game services on one server, each under
// a path prefix of its own, so that an address tells them apart as the real
// ones are told apart by host:
//
//   login()      /live  /oauth20_connect.srf, /oauth20_token.srf
//   user_auth()  /xbl   /user/authenticate
//   xsts()       /xsts  /xsts/authorize
//   game()       /mc    /authentication/login_with_xbox, /minecraft/profile
//
// Each step answers a working sign-in by default; Queue scripts the next
// answers of a step, in order:
//
//   testkit::FakeIdentity id;
//   ASSERT_TRUE(id.Start().ok());
//   id.Queue(Step::kPoll, {FakeIdentity::LiveError("authorization_pending"),
//                          FakeIdentity::LiveError("slow_down")});
//
// Requests are recorded (form fields through Param, JSON bodies through
// Json, headers) and faults scripted as for every fake (RequestLog).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "testing/request_log.h"
#include "web/server.h"

namespace testkit {

class FakeIdentity : public RequestLog {
 public:
  enum class Step { kDeviceCode, kPoll, kRenew, kUser, kXsts, kGame, kProfile };
  struct Reply {
    int status = 200;
    std::string body;
  };

  // The profile the default answers sign in.
  static constexpr const char* kProfileId = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
  static constexpr const char* kProfileName = "Alex";
  static constexpr const char* kXuid = "2535400000000042";
  static constexpr const char* kUserCode = "FAKE1234";

  FakeIdentity();
  ~FakeIdentity();
  base::Error Start(int port = 0);

  std::string url() const;  // "http://127.0.0.1:<port>"
  std::string login() const { return url() + "/live"; }
  std::string user_auth() const { return url() + "/xbl"; }
  std::string xsts() const { return url() + "/xsts"; }
  std::string game() const { return url() + "/mc"; }

  // The next answers of a step, before its default.
  void Queue(Step step, std::vector<Reply> replies);
  // The game token of the default game answer (MakeJWT with the default
  // clock's start + 24 h and kXuid until set).
  void SetGameToken(std::string token);
  // The default profile answer's "id" and "name".
  void SetProfile(std::string id, std::string name);

  // A JSON answer of status 200, or of another status.
  static Reply Json(const base::Json& body, int status = 200);
  // The login service's error answer (status 400).
  static Reply LiveError(const std::string& code, const std::string& desc = "scripted");
  // An unsigned JSON Web Token with these claims.
  static std::string MakeJWT(const base::Json& claims);
  // One whose "exp" is t and, when not empty, whose "xuid" is xuid.
  static std::string MakeJWT(base::Time exp, const std::string& xuid = kXuid);

  // The requests of one step, in order.
  std::vector<RecordedRequest> Requests(Step step) const;
  using RequestLog::Requests;

 private:
  void serve(const httplib::Request& req, httplib::Response& res);
  Reply fallback(Step step) const;

  web::LoopbackServer server_;
  mutable std::mutex mu_;
  std::map<Step, std::vector<Reply>> queued_;
  std::string game_token_;
  std::string profile_id_ = kProfileId, profile_name_ = kProfileName;
};

}  // namespace testkit
