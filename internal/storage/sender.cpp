#include "storage/sender.h"

#include "base/datafiles.h"
#include "base/file.h"
#include "worldstore/client.h"
#include "worldsync/save.h"

namespace storage {

namespace {

std::string sentPath(const std::string& data) {
  return base::JoinPath(data, base::datafiles::kSent);
}

std::map<std::string, int64_t> readSent(const std::string& data) {
  std::map<std::string, int64_t> out;
  auto j = base::ParseJson(base::ReadStateFile(sentPath(data)));
  if (!j || !j->is_object()) return out;
  for (const auto& [id, ms] : j->items()) {
    if (ms.is_number_integer()) out[id] = ms.get<int64_t>();
  }
  return out;
}

// Whether a save failure means the rest of the pass cannot go better: the
// key is no longer valid, or the files sit where they cannot be reached.
bool endsPass(const base::Error& err) {
  const worldsync::HTTPError* e = err.As<worldsync::HTTPError>();
  return (e && e->Status == 401) || worldsync::IsFilesAway(err);
}

}  // namespace

std::map<std::string, int64_t> Sender::Sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

void Sender::Run(const base::Context& ctx) {
  {
    auto sent = readSent(Data);
    std::lock_guard lock(mu_);
    sent_ = std::move(sent);
  }
  // Passes fall at start + k * kPassEvery; those due during a long pass fold
  // into one that starts at once.
  const base::Time start = ctx.clock().Now();
  if (!ctx.Sleep(kFirstPassAfter)) return;
  int64_t taken = 0;  // the last tick taken
  for (;;) {
    pass(ctx);
    if (ctx.Done()) return;
    const int64_t passed = (ctx.clock().Now() - start) / kPassEvery;
    if (passed > taken) {
      taken = passed;
      continue;
    }
    taken++;
    const base::Duration wait = start + taken * kPassEvery - ctx.clock().Now();
    if (!ctx.Sleep(wait)) return;
  }
}

void Sender::pass(const base::Context& ctx) {
  Conn conn = Load(Data, Log.get(), DefaultServer);
  if (!conn.Connected()) conn = tryJoin(ctx, conn);
  if (conn.Connected()) SendAll(ctx, conn);
}

Conn Sender::tryJoin(const base::Context& ctx, Conn conn) {
  const int64_t now = base::UnixMillis(ctx.clock().Now());
  if (conn.Since == 0) {
    conn.Since = now;
    IGNORE_ERROR(Save(Data, conn));
  }
  if (now - conn.Since > kJoinWindowMs) {
    if (late_join_tried_) return conn;
    late_join_tried_ = true;
  }
  auto joined = Join(ctx, DefaultServer, "");
  if (!joined) {
    if (!joined.error().Is(ErrNoInvite)) Log->Printf("join: %s", joined.error().text().c_str());
    return conn;
  }
  Log->Printf("joined by invite as %s", joined->Name.c_str());
  IGNORE_ERROR(Save(Data, *joined));
  return *joined;
}

void Sender::SendAll(const base::Context& ctx, const Conn& conn) {
  {
    std::lock_guard lock(mu_);
    if (busy_) return;
    busy_ = true;
  }
  struct Idle {
    Sender* s;
    ~Idle() {
      std::lock_guard lock(s->mu_);
      s->busy_ = false;
    }
  } idle{this};

  const std::string state_dir = base::JoinPath(Data, base::datafiles::kSentState);
  IGNORE_ERROR(base::MakeDirs(state_dir));
  worldsync::Client client;
  client.Server = conn.Server;
  client.Token = conn.Key;
  client.StateDir = state_dir;  // no machine id, no logger

  const std::vector<keeper::State> states = States ? States() : std::vector<keeper::State>{};
  for (const keeper::State& st : states) {
    if (ctx.Done()) return;
    if (st.Copies < 1 || st.Playing || !st.Waiting.empty()) continue;
    const std::string id = st.World.ID();
    const int64_t copied = base::UnixMillis(st.LastCopy);
    {
      std::lock_guard lock(mu_);
      auto it = sent_.find(id);
      if ((it == sent_.end() ? 0 : it->second) >= copied) continue;
    }

    const base::Context save_ctx = ctx.WithTimeout(kSaveTimeout);
    worldsync::SaveOptions opts;
    opts.Name = st.World.Name;
    if (st.World.Edition == "java" && Extra) opts.Extra = Extra(save_ctx, st.World.Path);
    worldsync::SaveResult result;
    base::Error err = worldsync::Save(save_ctx, client, "own-" + id, st.World.Path, opts, &result);
    if (err.ok() && result.Push.State == worldsync::kLost) {
      // The store kept the save, but not as its head: an earlier commit's
      // answer went missing and its retry landed on a base that was no
      // longer the head. This sender is the only writer of its worlds, so
      // the folder is committed again on the store's head; left as it is,
      // every later save would be lost too.
      Log->Printf(
          "WARN send %s: the store kept version %lld as lost (head %lld); saving it again on the "
          "head",
          st.World.Name.c_str(), static_cast<long long>(result.Push.Version),
          static_cast<long long>(result.Push.Head));
      opts.Base = result.Push.Head;
      err = worldsync::Save(save_ctx, client, "own-" + id, st.World.Path, opts, &result);
      if (err.ok() && result.Push.State == worldsync::kLost) {
        Log->Printf("WARN send %s: version %lld was lost again; trying at the next pass",
                    st.World.Name.c_str(), static_cast<long long>(result.Push.Version));
        continue;
      }
    }
    if (!err.ok()) {
      Log->Printf("send %s: %s", st.World.Name.c_str(), err.text().c_str());
      if (endsPass(err)) return;
      continue;
    }
    Log->Printf("sent %s: version %lld, %lld bytes", st.World.Name.c_str(),
                static_cast<long long>(result.Push.Version),
                static_cast<long long>(result.SentBytes));
    std::string text;
    {
      std::lock_guard lock(mu_);
      sent_[id] = copied;
      base::Json j = base::Json::object();
      for (const auto& [world, ms] : sent_) j[world] = ms;
      text = base::DumpJson(j, base::JsonStyle::kCompact);
    }
    // Through a temporary file: a torn write would read as empty and send
    // every world again.
    IGNORE_ERROR(base::WriteFileAtomic(sentPath(Data), text, base::kSharedFile));
  }
}

void RunSender(const base::Context& ctx, const std::string& data,
               std::function<std::vector<keeper::State>()> states, keeper::ExtraFiles extra,
               std::shared_ptr<base::Logger> log, std::string default_server) {
  Sender s;
  s.DefaultServer = std::move(default_server);
  s.Data = data;
  s.States = std::move(states);
  s.Extra = std::move(extra);
  if (log) s.Log = std::move(log);
  s.Run(ctx);
}

}  // namespace storage
