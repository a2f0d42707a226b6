#include "worldstore/hosting.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "worldstore/transport_internal.h"

namespace worldsync {

using namespace std::chrono_literals;

constexpr base::Duration kBeatEvery = 5s;
constexpr base::Duration kBeatTimeout = 5s;

struct Keeper::State {
  explicit State(base::Context c) : ctx(std::move(c)) {}
  base::Context ctx;  // the task's own; cancelled by Stop

  std::mutex mu;
  std::condition_variable cv;
  bool tick = false;     // a tick waits to be taken; one more while it waits is dropped
  bool offered = false;  // an address waits to be taken
  std::string offer;
  bool done = false;
  bool beats_off = false;
  std::shared_ptr<base::Timer> timer;
  std::thread::id task_id;

  std::mutex send_mu;  // one SetAddress at a time
  std::mutex join_mu;
  std::thread thread;

  bool onTask() {
    std::lock_guard lock(mu);
    return std::this_thread::get_id() == task_id;
  }
};

namespace {

void armTick(const std::shared_ptr<Keeper::State>& s);

void onTick(const std::weak_ptr<Keeper::State>& weak) {
  auto s = weak.lock();
  if (!s) return;
  std::lock_guard lock(s->mu);
  if (s->beats_off) return;
  s->tick = true;
  s->cv.notify_all();
  armTick(s);
}

// Called with s->mu held or before the task runs.
void armTick(const std::shared_ptr<Keeper::State>& s) {
  std::weak_ptr<Keeper::State> weak = s;
  s->timer = s->ctx.clock().AfterFunc(kBeatEvery, [weak] { onTick(weak); });
}

void stopBeatTimer(Keeper::State& s) {
  std::shared_ptr<base::Timer> timer;
  {
    std::lock_guard lock(s.mu);
    s.beats_off = true;
    timer = std::move(s.timer);
  }
  // Outside the lock: Stop waits for a running onTick, which takes it.
  if (timer) timer->Stop();
}

void beatLoop(const std::shared_ptr<Keeper::State>& s, const Client& c, const std::string& world,
              const std::string& claim, const std::function<void(const Host&)>& lost) {
  std::string address;
  while (true) {
    {
      std::unique_lock lock(s->mu);
      s->cv.wait(lock, [&] { return s->tick || s->offered || s->ctx.Done(); });
      if (s->ctx.Done()) return;
      if (s->offered) {
        address = std::move(s->offer);
        s->offered = false;
        s->cv.notify_all();
      } else {
        s->tick = false;
      }
    }
    auto host = c.Beat(s->ctx.WithTimeout(kBeatTimeout), world, claim, address);
    if (host) continue;
    const HTTPError* e = host.error().As<HTTPError>();
    if (e && e->Status == 409) {
      logger(c).Warn("lost the world to another host", {{"world", world}, {"code", e->Code}});
      if (lost) {
        Host h;
        if (e->Host) {
          h = *e->Host;
        } else {
          h.World = world;
        }
        lost(h);
      }
      return;
    }
    logger(c).Warn("heartbeat failed; trying again",
                   {{"world", world}, {"err", host.error().text()}});
  }
}

}  // namespace

std::shared_ptr<Keeper> Client::KeepHosting(const base::Context& ctx, std::string id,
                                            std::string claim,
                                            std::function<void(const Host&)> lost) const {
  auto s = std::make_shared<Keeper::State>(ctx.WithCancel());
  std::shared_ptr<Keeper> keeper(new Keeper(s));
  std::lock_guard lock(s->mu);  // the task waits for task_id and the beat timer
  s->thread = std::thread(
      [s, c = *this, id = std::move(id), claim = std::move(claim), lost = std::move(lost)] {
        {
          // Wakes the wait below when the context ends.
          base::CancelHook hook = s->ctx.OnCancel([s] {
            std::lock_guard lock(s->mu);
            s->cv.notify_all();
          });
          beatLoop(s, c, id, claim, lost);
        }
        stopBeatTimer(*s);
        std::lock_guard lock(s->mu);
        s->done = true;
        s->cv.notify_all();
      });
  s->task_id = s->thread.get_id();
  armTick(s);
  return keeper;
}

void Keeper::SetAddress(std::string address) {
  if (s_->onTask()) return;  // the task cannot hand an address to itself
  std::lock_guard send(s_->send_mu);
  std::unique_lock lock(s_->mu);
  if (s_->done) return;
  s_->offer = std::move(address);
  s_->offered = true;
  s_->cv.notify_all();
  s_->cv.wait(lock, [&] { return !s_->offered || s_->done; });
  s_->offered = false;
}

void Keeper::Stop() {
  s_->ctx.Cancel();
  // The lost callback runs on the task: waiting there would wait for itself.
  if (s_->onTask()) return;
  {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return s_->done; });
  }
  std::lock_guard join(s_->join_mu);
  if (s_->thread.joinable()) s_->thread.join();
}

bool Keeper::Ended() const {
  std::lock_guard lock(s_->mu);
  return s_->done;
}

Keeper::~Keeper() {
  Stop();
  std::lock_guard join(s_->join_mu);
  // Dropped by the task itself: it holds the state and finishes on its own.
  if (s_->thread.joinable()) s_->thread.detach();
}

}  // namespace worldsync
