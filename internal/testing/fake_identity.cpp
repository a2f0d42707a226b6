#include "testing/fake_identity.h"

#include <optional>

#include "codec/base64.h"
#include "testing/fake_clock.h"

namespace testkit {
namespace {

using Step = FakeIdentity::Step;

// The step a request belongs to, by its path (and, for the token address,
// by its grant).
std::optional<Step> StepOf(const std::string& path, const std::string& grant) {
  if (path == "/live/oauth20_connect.srf") return Step::kDeviceCode;
  if (path == "/live/oauth20_token.srf")
    return grant == "refresh_token" ? Step::kRenew : Step::kPoll;
  if (path == "/xbl/user/authenticate") return Step::kUser;
  if (path == "/xsts/xsts/authorize") return Step::kXsts;
  if (path == "/mc/authentication/login_with_xbox") return Step::kGame;
  if (path == "/mc/minecraft/profile") return Step::kProfile;
  return std::nullopt;
}

}  // namespace

FakeIdentity::FakeIdentity() {
  game_token_ = MakeJWT(FakeClock::DefaultStart() + std::chrono::hours(24));
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_.routes().Get(".*", handler);
  server_.routes().Post(".*", handler);
}

FakeIdentity::~FakeIdentity() {
  StopStalls();
  server_.Stop();
}

base::Error FakeIdentity::Start(int port) { return server_.Start(port); }

std::string FakeIdentity::url() const { return server_.url(); }

void FakeIdentity::Queue(Step step, std::vector<Reply> replies) {
  std::lock_guard lock(mu_);
  auto& q = queued_[step];
  q.insert(q.end(), replies.begin(), replies.end());
}

void FakeIdentity::SetGameToken(std::string token) {
  std::lock_guard lock(mu_);
  game_token_ = std::move(token);
}

void FakeIdentity::SetProfile(std::string id, std::string name) {
  std::lock_guard lock(mu_);
  profile_id_ = std::move(id);
  profile_name_ = std::move(name);
}

FakeIdentity::Reply FakeIdentity::Json(const base::Json& body, int status) {
  return {status, base::DumpJson(body, base::JsonStyle::kCompact)};
}

FakeIdentity::Reply FakeIdentity::LiveError(const std::string& code, const std::string& desc) {
  return Json({{"error", code}, {"error_description", desc}}, 400);
}

std::string FakeIdentity::MakeJWT(const base::Json& claims) {
  return codec::Base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
         codec::Base64UrlEncode(base::DumpJson(claims, base::JsonStyle::kCompact)) + ".unsigned";
}

std::string FakeIdentity::MakeJWT(base::Time exp, const std::string& xuid) {
  base::Json claims = {{"exp", base::UnixMillis(exp) / 1000}};
  if (!xuid.empty()) claims["xuid"] = xuid;
  return MakeJWT(claims);
}

std::vector<RecordedRequest> FakeIdentity::Requests(Step step) const {
  std::vector<RecordedRequest> out;
  for (auto& r : Requests()) {
    if (StepOf(r.path, r.Param("grant_type")) == step) out.push_back(std::move(r));
  }
  return out;
}

FakeIdentity::Reply FakeIdentity::fallback(Step step) const {
  base::Json claims = {{"xui", base::Json::array({{{"uhs", "fake-user-hash"}}})}};
  switch (step) {
    case Step::kDeviceCode:
      return Json({{"user_code", kUserCode},
                   {"device_code", "fake-device-code"},
                   {"verification_uri", "https://login.example/link"},
                   {"interval", 5},
                   {"expires_in", 900}});
    case Step::kPoll:
      return Json({{"token_type", "bearer"},
                   {"access_token", "live-access"},
                   {"refresh_token", "live-refresh"},
                   {"expires_in", 3600}});
    case Step::kRenew:
      return Json({{"token_type", "bearer"},
                   {"access_token", "live-access-renewed"},
                   {"refresh_token", "live-refresh-renewed"},
                   {"expires_in", 3600}});
    case Step::kUser:
      return Json({{"Token", "xbox-user-token"}, {"DisplayClaims", claims}});
    case Step::kXsts:
      return Json({{"Token", "xsts-token"}, {"DisplayClaims", claims}});
    case Step::kGame:
      return Json({{"username", "fake-user"},
                   {"access_token", game_token_},
                   {"token_type", "Bearer"},
                   {"expires_in", 86400}});
    case Step::kProfile:
      return Json({{"id", profile_id_}, {"name", profile_name_}, {"skins", base::Json::array()}});
  }
  return {500, "unknown step"};
}

void FakeIdentity::serve(const httplib::Request& req, httplib::Response& res) {
  RequestLog::Taken taken = Record(req);
  if (AnswerFault(taken, res)) return;
  std::optional<Step> step = StepOf(req.path, req.get_param_value("grant_type"));
  Reply reply{404, R"({"error":"not_found"})"};
  if (step) {
    std::lock_guard lock(mu_);
    auto& q = queued_[*step];
    if (!q.empty()) {
      reply = std::move(q.front());
      q.erase(q.begin());
    } else {
      reply = fallback(*step);
    }
  }
  res.status = reply.status;
  res.set_content(reply.body, "application/json");
  ShapeBody(taken, res);
}

}  // namespace testkit
