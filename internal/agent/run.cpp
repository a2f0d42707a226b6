#include <atomic>

#include "agent/agent.h"
#include "agent/keeping.h"
#include "agent/processes_internal.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "base/priority.h"
#include "copies/copies.h"
#include "tray/tray.h"

namespace agent {

namespace {

constexpr base::Duration kProgramLookEvery = std::chrono::minutes(10);
constexpr base::Duration kStatusEvery = std::chrono::milliseconds(500);

class StoreKeeper : public Keeping {
 public:
  StoreKeeper(const Config& cfg, base::Clock& clock, std::function<void()> changed)
      : store_(CopiesDir(cfg.Data), clock) {
    keeper_.Store = &store_;
    keeper_.Places = cfg.Places;
    if (cfg.Log) keeper_.Log = cfg.Log;
    keeper_.Changed = std::move(changed);
    keeper_.Extra = cfg.Extra;
  }
  void Run(const base::Context& ctx) override { keeper_.Run(ctx); }
  std::vector<keeper::State> States() override { return keeper_.States(); }
  std::string Busy() override { return keeper_.Busy(); }

 private:
  copies::Store store_;
  keeper::Keeper keeper_;
};

// Ends the agent with Outcome::kNewProgram when the program file's time or size
// differs from what it was at the start. A first look that failed means
// the file never counts as changed.
void WatchProgram(const base::Context& ctx, const Config& cfg, std::atomic<bool>& changed) {
  auto first = base::Stat(cfg.Exe);
  while (ctx.Sleep(kProgramLookEvery)) {
    if (!first) continue;
    auto now = base::Stat(cfg.Exe);
    if (now && (now->mtime_ns != first->mtime_ns || now->size != first->size)) {
      if (cfg.Log) cfg.Log->Printf("updated: starting the new version");
      changed = true;
      ctx.Cancel();
      return;
    }
  }
}

// Writes the status file after each change, at most every 500 ms, then
// tells the menu bar.
void WriteStatusLoop(const base::Context& ctx, const std::string& data, Keeping& keeper,
                     base::Signal& changes, tray::Pulse& menu) {
  while (changes.Wait(ctx)) {
    WriteStatus(data, Status{ctx.clock().Now(), keeper.Busy(), keeper.States()});
    menu.Notify();
    if (!ctx.Sleep(kStatusEvery)) return;
  }
}

}  // namespace

std::unique_ptr<Keeping> MakeKeeper(const Config& cfg, base::Clock& clock,
                                    std::function<void()> changed) {
  return std::make_unique<StoreKeeper>(cfg, clock, std::move(changed));
}

Ended runWith(const base::Context& parent, const Config& cfg, const KeeperMaker& make) {
  auto locked = base::FileLock::TryLock(base::JoinPath(cfg.Data, base::datafiles::kBackgroundLock),
                                        base::kSharedFile);
  if (!locked.has_value()) {
    if (locked.error().Is(base::ErrLocked)) return Ended{Outcome::kOtherAgent, {}};
    return Ended{Outcome::kFailed, locked.error()};
  }
  base::FileLock lock = std::move(*locked);

  const base::Context ctx = parent.WithCancel();
  std::atomic<bool> new_program{false};
  base::Signal changes;
  auto menu_changes = std::make_shared<tray::Pulse>();
  std::unique_ptr<Keeping> keeper = make(cfg, ctx.clock(), [&changes] { changes.Notify(); });
  {
    base::Task watcher;
    if (!cfg.Exe.empty()) watcher = base::Task([&] { WatchProgram(ctx, cfg, new_program); });
    // Copies, thinning and sending give way to the game: their threads, and
    // those they start, run at the least CPU priority and the idle I/O class.
    base::Task keeping([&] {
      IGNORE_ERROR(base::LowerThreadPriority());
      keeper->Run(ctx);
    });
    base::Task sending;
    if (cfg.Send) {
      sending = base::Task([&] {
        IGNORE_ERROR(base::LowerThreadPriority());
        cfg.Send(ctx, SenderFeed{[&] { return keeper->States(); }, cfg.Extra});
      });
    }
    base::Task writer([&] { WriteStatusLoop(ctx, cfg.Data, *keeper, changes, *menu_changes); });

    if (cfg.NoTray) {
      ctx.Wait();
    } else {
      std::unique_ptr<tray::Backend> own;
      tray::Backend* backend = cfg.Tray;
      if (!backend) backend = (own = tray::NewHeadless()).get();
      tray::Item item(*backend);
      base::Task quitter([&] {
        ctx.Wait();
        item.Stop();
      });
      tray::Menu menu;
      menu.Status = [&] { return Line(keeper->States(), keeper->Busy()); };
      menu.Open = cfg.OpenWindow;
      menu.Quit = [&ctx] { ctx.Cancel(); };
      menu.Changed = menu_changes;
      item.Run(menu);  // on this thread, until the quitter stops it
      ctx.Cancel();
    }
    ctx.Cancel();
    // The tasks end with the context and are joined here, before the lock
    // goes.
  }
  keeper.reset();
  lock.Unlock();
  return Ended{new_program ? Outcome::kNewProgram : Outcome::kQuit, {}};
}

Ended Run(const base::Context& ctx, const Config& cfg) { return runWith(ctx, cfg, MakeKeeper); }

}  // namespace agent
