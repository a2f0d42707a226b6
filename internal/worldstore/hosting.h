// The hosting heartbeat: while a player hosts a shared world, a task tells
// the store every 5 seconds that the claim is alive and, once the game can
// be joined, at which address.
#pragma once

#include <memory>
#include <string>

#include "worldstore/client.h"

namespace worldsync {

// The handle of one heartbeat task, made by Client::KeepHosting. The task
// beats every 5 s (on the context's clock) and at once when an address
// arrives; each beat has 5 s. A 409 answer means the claim was lost: the
// task logs it, calls the lost callback with the store's host (or one with
// only the world filled in) and ends. Other failures are logged and the
// beats go on. Destroying the handle stops the task.
class Keeper {
 public:
  ~Keeper();
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  // Hands the game's address to the task; waits until the task has taken it
  // (up to one beat's time while a beat is in flight) or has ended.
  void SetAddress(std::string address);
  // Ends the task and waits for it; returns at once when it has ended. From
  // the task itself (the lost callback) it only asks the task to end.
  void Stop();
  // Whether the task has ended.
  bool Ended() const;

  struct State;

 private:
  friend struct Client;
  explicit Keeper(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace worldsync
