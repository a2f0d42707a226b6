// The client side of the two single-instance questions.
#include <string>

#include "invite/listener.h"
#include "web/http.h"

namespace invite {
namespace {

struct Answer {
  int status = 0;         // 0: not answered within the time
  std::string body = {};  // its first bytes
};

// One request to the window on that port.
Answer Ask(int port, web::Request req, base::Duration within) {
  req.url = "http://127.0.0.1:" + std::to_string(port) + req.url;
  const base::Context ctx = base::Context::Background().WithTimeout(within);
  auto res = web::Client::Shared().Do(ctx, req);
  if (!res.has_value()) return {};
  Answer a{.status = (*res)->status()};
  char buf[16];
  // Our answers are a few bytes; a longer one is not ours anyway.
  for (size_t n = 0; a.body.size() < sizeof buf;) {
    auto got = (*res)->Read(buf, sizeof buf - a.body.size());
    if (!got || *got == 0) break;
    n = *got;
    a.body.append(buf, n);
  }
  (*res)->Close();
  return a;
}

}  // namespace

bool AskRaise(int port) {
  if (port <= 0) return false;
  // Only our listener answers "ok\n": a stale port that another program
  // took must not keep a new window from opening.
  Answer a = Ask(port, {"GET", "/raise", {}, {}}, std::chrono::seconds(2));
  return a.status == 200 && a.body == "ok\n";
}

LeaveAnswer AskLeave(int port) {
  if (port <= 0) return {};
  web::Request req{"POST", "/leave", {{"X-Veltrin", "1"}}, web::Body::Bytes("")};
  int status = Ask(port, std::move(req), std::chrono::seconds(5)).status;
  if (status == 0) return {};
  return {.reached = true, .refused = status == 409};
}

}  // namespace invite
