// The window process's loopback listener: the companion mod inside a running
// game reports its stages, the server it joined, the players near it, the
// relay address and the battery, and asks "/go" where to go; a second start
// of the program or the agent asks the window to come to the front or leave.
//
// The listener knows nothing of the hub: each route answers from its own
// rules or hands the request's values to a callback. Callbacks may be set,
// replaced or cleared at any time; each request reads the current one.
// "/ready", "/hosting", "/battery", "/invite" and "/raise" answer at once and
// run their callback as a task of the listener; "/server", "/near", "/go"
// and "/leave" run theirs before answering. Callbacks must not call Close.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "web/server.h"

namespace invite {

class Listener {
 public:
  using InviteFn = std::function<void(const std::string& world)>;
  using RaiseFn = std::function<void()>;
  using ReadyFn = std::function<void(const std::string& stage)>;
  using HostingFn = std::function<void(const std::string& address)>;
  using ServerFn = std::function<void(const std::string& address, const std::string& name)>;
  // Player UUID (32 hex digits) to seconds seen near the own player.
  using NearFn = std::function<void(const std::map<std::string, int64_t>& near)>;
  // The "/go" answer; may wait (the context ends at Close).
  using GoFn = std::function<std::string(const base::Context& ctx)>;
  using BatteryFn = std::function<void(const std::string& level, bool saving)>;
  // The window's leaving when it agrees to leave, else empty. It runs once
  // the answer has gone out: the window's end closes this listener, which
  // would cut the answer off.
  using LeaveFn = std::function<std::function<void()>()>;

  // Opens the listener on 127.0.0.1 with a port the system picks. The invite
  // callback gets the world name of "/invite"; the raise callback (may be
  // empty) runs on "/raise".
  static base::Result<std::unique_ptr<Listener>> Start(InviteFn invite, RaiseFn raise);

  ~Listener();  // closes

  int Port() const { return server_.port(); }
  // The JVM option that tells the companion mod where to ask.
  std::string JVMArg() const;

  // Cuts off every connection (a held "/go" gets no answer), ends the
  // context given to OnGo and waits for every request and callback task.
  // After Close nothing is answered.
  base::Error Close();

  void SetOnReady(ReadyFn fn);
  void SetOnHosting(HostingFn fn);
  void SetOnServer(ServerFn fn);
  void SetOnNear(NearFn fn);
  void SetOnGo(GoFn fn);
  void SetOnBattery(BatteryFn fn);
  void SetOnLeave(LeaveFn fn);

 private:
  Listener(InviteFn invite, RaiseFn raise);
  void addRoutes();
  // Runs fn as a task of the listener.
  void startTask(std::function<void()> fn);

  const InviteFn invite_;
  const RaiseFn raise_;

  std::mutex mu_;  // the callbacks below
  ReadyFn on_ready_;
  HostingFn on_hosting_;
  ServerFn on_server_;
  NearFn on_near_;
  GoFn on_go_;
  BatteryFn on_battery_;
  LeaveFn on_leave_;

  web::LoopbackServer server_;
  std::unique_ptr<base::TaskGroup> tasks_;  // a child of the server's context
  std::mutex close_mu_;
};

// Asks a window process on that port to come to the front: whether it
// answered 200 within 2 s. A port of 0 or less asks nothing.
bool AskRaise(int port);

struct LeaveAnswer {
  bool reached = false;  // the window answered
  bool refused = false;  // it stays (409)
};
// Asks a window process on that port to leave, waiting up to 5 s. A port of
// 0 or less asks nothing.
LeaveAnswer AskLeave(int port);

}  // namespace invite
