// The client side of the two single-instance questions.
#include <string>

#include "invite/listener.h"
#include "web/http.h"

namespace invite {
namespace {

// The status of one request to the window on that port, or 0 when it was
// not answered within the time.
int Ask(int port, web::Request req, base::Duration within) {
  req.url = "http://127.0.0.1:" + std::to_string(port) + req.url;
  const base::Context ctx = base::Context::Background().WithTimeout(within);
  auto res = web::Client::Shared().Do(ctx, req);
  if (!res.has_value()) return 0;
  int status = (*res)->status();
  (*res)->Close();
  return status;
}

}  // namespace

bool AskRaise(int port) {
  if (port <= 0) return false;
  return Ask(port, {"GET", "/raise", {}, {}}, std::chrono::seconds(2)) == 200;
}

LeaveAnswer AskLeave(int port) {
  if (port <= 0) return {};
  web::Request req{"POST", "/leave", {{"X-Veltrin", "1"}}, web::Body::Bytes("")};
  int status = Ask(port, std::move(req), std::chrono::seconds(5));
  if (status == 0) return {};
  return {.reached = true, .refused = status == 409};
}

}  // namespace invite
