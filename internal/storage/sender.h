// The background sender: in the agent, every world on the computer whose
// newest local copy is newer than the one last sent is saved, from its own
// folder, to the personal backup server as the private world "own-" + its
// id. Without a connection the sender asks the default store whether this
// computer has been invited (a join without a code).
//
//   storage::Sender s;
//   s.Data = data;
//   s.States = [&] { return keeper.States(); };
//   s.Run(ctx);  // until ctx ends
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "keeper/keeper.h"
#include "storage/storage.h"

namespace storage {

// When the sender runs its passes.
inline constexpr base::Duration kFirstPassAfter = std::chrono::seconds(20);
inline constexpr base::Duration kPassEvery = std::chrono::minutes(10);
// The longest one world's save may take.
inline constexpr base::Duration kSaveTimeout = std::chrono::minutes(30);
// How long after its first try a computer never invited keeps asking at
// every pass (afterwards: once per start).
inline constexpr int64_t kJoinWindowMs = 259'200'000;  // 3 days

class Sender {
 public:
  std::string Data;  // the data directory
  std::shared_ptr<base::Logger> Log = base::Logger::Discard();
  std::function<std::vector<keeper::State>()> States;  // the keeper's current states
  keeper::ExtraFiles Extra;  // mod-set files of a Java world; may be empty
  // Where a computer without a connection asks for its invite.
  std::string DefaultServer = std::string(kDefaultServer);

  // Reads copies/sent.json, then runs a pass 20 s after the start and one
  // at every 10-minute tick counted from the start (a pass longer than that
  // is followed by the next at once) until the context ends. Time comes
  // from the context's clock.
  void Run(const base::Context& ctx);

  // One sending pass over the keeper's states; returns at once when another
  // pass runs.
  void SendAll(const base::Context& ctx, const Conn& conn);

  // The sent map as it stands (world id -> Unix ms of the copy last sent).
  std::map<std::string, int64_t> Sent() const;

 private:
  void pass(const base::Context& ctx);
  // A join without a code while unconnected; the connection to use, or an
  // unconnected one.
  Conn tryJoin(const base::Context& ctx, Conn conn);

  mutable std::mutex mu_;
  std::map<std::string, int64_t> sent_;
  bool busy_ = false;
  // Whether the one join try of this start past the window was used.
  bool late_join_tried_ = false;
};

// Runs a sender over the data directory until the context ends: the entry
// the agent's sender seam calls. default_server is where an unconnected
// computer asks for its invite and what a connection made from the
// settings falls back to.
void RunSender(const base::Context& ctx, const std::string& data,
               std::function<std::vector<keeper::State>()> states, keeper::ExtraFiles extra,
               std::shared_ptr<base::Logger> log,
               std::string default_server = std::string(kDefaultServer));

}  // namespace storage
