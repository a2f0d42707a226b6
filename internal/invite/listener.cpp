#include "invite/listener.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "base/strings.h"
#include "invite/relay.h"

namespace invite {
namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr size_t kMaxNear = 100;

void Ok(httplib::Response& res) { res.set_content("ok\n", kText); }

void Refuse(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text) + "\n", kText);
}

// A positive decimal integer that fits 64 bits, an optional "+" before it
// allowed; 0 otherwise.
int64_t PositiveSeconds(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.starts_with('-') || s.starts_with('+')) return 0;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v <= 0) return 0;
  return v;
}

// "uuid:seconds" pieces joined by commas; bad pieces are skipped, and at most
// kMaxNear players are kept.
std::map<std::string, int64_t> ParseNear(std::string_view who) {
  std::map<std::string, int64_t> near;
  while (true) {
    size_t comma = who.find(',');
    std::string_view piece = who.substr(0, comma);
    size_t colon = piece.find(':');
    if (colon != std::string_view::npos && near.size() < kMaxNear) {
      std::string_view uuid = piece.substr(0, colon);
      int64_t secs = PositiveSeconds(piece.substr(colon + 1));
      if (secs > 0 && uuid.size() == 32) near[std::string(uuid)] = secs;
    }
    if (comma == std::string_view::npos) break;
    who.remove_prefix(comma + 1);
  }
  return near;
}

// Web pages the user visits can reach 127.0.0.1 too. Browsers mark their
// requests with Origin or Sec-Fetch-Site and, for a rebound host name, with
// a Host of their own; the mod and our own client send none of these.
bool FromWebPage(const httplib::Request& req, int port) {
  if (req.has_header("Origin")) return true;
  if (req.has_header("Sec-Fetch-Site") && req.get_header_value("Sec-Fetch-Site") != "none") {
    return true;
  }
  if (req.has_header("Host")) {
    std::string host = req.get_header_value("Host");
    std::string p = ":" + std::to_string(port);
    if (host != "127.0.0.1" + p && host != "localhost" + p) return true;
  }
  return false;
}

}  // namespace

base::Result<std::unique_ptr<Listener>> Listener::Start(InviteFn invite, RaiseFn raise) {
  std::unique_ptr<Listener> l(new Listener(std::move(invite), std::move(raise)));
  l->addRoutes();
  // Callback tasks end with the server's context, which Close ends.
  l->tasks_ = std::make_unique<base::TaskGroup>(l->server_.context());
  if (base::Error err = l->server_.Start(); !err.ok()) return base::Fail(err);
  return l;
}

Listener::Listener(InviteFn invite, RaiseFn raise)
    : invite_(std::move(invite)), raise_(std::move(raise)) {}

Listener::~Listener() { IGNORE_ERROR(Close()); }

std::string Listener::JVMArg() const { return "-Ddovrel.port=" + std::to_string(Port()); }

base::Error Listener::Close() {
  std::lock_guard lock(close_mu_);
  server_.Stop();  // every request has returned; nothing new arrives
  if (tasks_) tasks_->Wait();
  return {};
}

void Listener::startTask(std::function<void()> fn) {
  tasks_->Go([fn = std::move(fn)](const base::Context&) { fn(); });
}

void Listener::SetOnReady(ReadyFn fn) {
  std::lock_guard lock(mu_);
  on_ready_ = std::move(fn);
}
void Listener::SetOnHosting(HostingFn fn) {
  std::lock_guard lock(mu_);
  on_hosting_ = std::move(fn);
}
void Listener::SetOnServer(ServerFn fn) {
  std::lock_guard lock(mu_);
  on_server_ = std::move(fn);
}
void Listener::SetOnNear(NearFn fn) {
  std::lock_guard lock(mu_);
  on_near_ = std::move(fn);
}
void Listener::SetOnGo(GoFn fn) {
  std::lock_guard lock(mu_);
  on_go_ = std::move(fn);
}
void Listener::SetOnBattery(BatteryFn fn) {
  std::lock_guard lock(mu_);
  on_battery_ = std::move(fn);
}
void Listener::SetOnLeave(LeaveFn fn) {
  std::lock_guard lock(mu_);
  on_leave_ = std::move(fn);
}

void Listener::addRoutes() {
  httplib::Server& r = server_.routes();
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // Every method reaches the route; the two that care look at it.
  auto route = [&r](const std::string& path, Handler h) {
    r.Get(path, h);
    r.Post(path, h);
    r.Put(path, h);
    r.Patch(path, h);
    r.Delete(path, h);
    r.Options(path, h);
  };
  // A copy of a callback, taken under the lock and called without it.
  auto get = [this](const auto& field) {
    std::lock_guard lock(mu_);
    return field;
  };

  r.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!FromWebPage(req, Port())) return httplib::Server::HandlerResponse::Unhandled;
    Refuse(res, 403, "forbidden");
    return httplib::Server::HandlerResponse::Handled;
  });
  r.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty() && res.status == 404) res.set_content("404 page not found\n", kText);
  });

  route("/invite", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET") return Refuse(res, 405, "GET only");
    std::string world(base::Clip(base::TrimSpace(req.get_param_value("world")), 200));
    if (invite_) startTask([fn = invite_, world] { fn(world); });
    Ok(res);
  });
  route("/ready", [this, get](const httplib::Request& req, httplib::Response& res) {
    std::string at = req.get_param_value("at");
    if (ReadyFn fn = get(on_ready_); fn && at.size() < 20) {
      startTask([fn, at] { fn(at); });
    }
    Ok(res);
  });
  route("/hosting", [this, get](const httplib::Request& req, httplib::Response& res) {
    std::string addr = req.get_param_value("addr");
    // Only an address the relay hands out: it reaches the world store's
    // hosting record, where friends' games connect to it.
    if (HostingFn fn = get(on_hosting_);
        fn && !addr.empty() && addr.size() < 200 && IsRelayHost(addr)) {
      startTask([fn, addr] { fn(addr); });
    }
    Ok(res);
  });
  route("/server", [get, this](const httplib::Request& req, httplib::Response& res) {
    std::string addr = req.get_param_value("addr");
    std::string name = req.get_param_value("name");
    if (ServerFn fn = get(on_server_); fn && addr.size() < 300 && name.size() < 1000) {
      fn(addr, name);
    }
    Ok(res);
  });
  route("/near", [get, this](const httplib::Request& req, httplib::Response& res) {
    if (NearFn fn = get(on_near_)) {
      std::map<std::string, int64_t> near = ParseNear(req.get_param_value("who"));
      if (!near.empty()) fn(near);
    }
    Ok(res);
  });
  route("/go", [get, this](const httplib::Request&, httplib::Response& res) {
    GoFn fn = get(on_go_);
    std::string answer = fn ? fn(server_.context()) : "none";
    res.set_content(answer + "\n", kText);
  });
  route("/battery", [this, get](const httplib::Request& req, httplib::Response& res) {
    std::string level = req.get_param_value("level");
    bool saving = req.get_param_value("saving") == "1";
    if (BatteryFn fn = get(on_battery_); fn && level.size() < 4) {
      startTask([fn, level, saving] { fn(level, saving); });
    }
    Ok(res);
  });
  route("/leave", [get, this](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST" || req.get_header_value("X-Veltrin").empty()) {
      return Refuse(res, 405, "no");
    }
    LeaveFn fn = get(on_leave_);
    std::function<void()> leave = fn ? fn() : nullptr;
    if (!leave) return Refuse(res, 409, "busy");
    res.set_content_provider(
        3, kText, [](size_t, size_t, httplib::DataSink& sink) { return sink.write("ok\n", 3); },
        [leave = std::move(leave)](bool) { leave(); });
  });
  route("/raise", [this](const httplib::Request&, httplib::Response& res) {
    if (raise_) startTask(raise_);
    Ok(res);
  });
}

}  // namespace invite
