#include "pmc/pmc_internal.h"
#include "proc/proc.h"

namespace pmc {

std::vector<std::string> launchArgs(const Start& s) {
  std::vector<std::string> args = {"start", "--mc-dir", s.GameDir};
  if (!s.Java.empty()) {
    args.insert(args.end(), {"--jvm", s.Java});
  } else {
    args.insert(args.end(), {"--jvm-policy", "mojang"});
  }
  if (s.Offline) args.push_back("--fetch-exclude-all");
  if (!s.Account.empty()) args.insert(args.end(), {"-a", "-u", s.Account});
  if (!s.World.empty()) {
    args.insert(args.end(), {"--join-world", s.World});
  } else if (!s.Server.empty()) {
    args.insert(args.end(), {"--join-server", s.Server});
    if (s.ServerPort != 0 && s.ServerPort != 25565)
      args.insert(args.end(), {"--join-server-port", std::to_string(s.ServerPort)});
  }
  for (const std::string& a : s.JVMArgs) args.push_back("--jvm-arg=" + a);
  args.push_back(s.Target);
  return args;
}

std::shared_ptr<Game> PMC::Launch(const pmc::Start& start) const {
  std::shared_ptr<Game> game(new Game());
  Game* g = game.get();
  g->task_ = base::Task([p = *this, s = start, g] {
    base::Error err = run(
        base::Context::Background(), p, launchArgs(s),
        [&](const Event& ev) {
          if (ev.kind == "launched" || ev.kind == "game_started" || ev.kind.starts_with("launch"))
            g->Started.Close();
          if (ev.kind == "download" || ev.kind == "jvm_args" || ev.kind == "loaded_class_files" ||
              ev.kind == "loaded_libraries")
            return;
          std::string text = Joined(ev.fields);
          if (s.OnGameLog) s.OnGameLog(text);
          logf(p, "pmc game: %s %s", std::string(ev.kind).c_str(), shortText(text).c_str());
        },
        [g](proc::Process* process) {
          std::lock_guard lock(g->mu_);
          g->process_ = process;
          if (process && g->close_asked_) process->Kill();
        });
    g->Started.Close();
    g->err_ = err;
    g->done_.Close();
  });
  return game;
}

Game::~Game() {
  if (pid_ == 0) Close();
  stop_.Cancel();
  task_.Join();
}

base::Error Game::Wait() {
  done_.Wait();
  return err_;
}

void Game::Close() {
  if (pid_ != 0) {
    // Only while it is the process adopted: its id may pass to another.
    if (done_.Closed()) return;
    if (has_start_time_) {
      auto now = startTime(pid_, tools_);
      if (!now || *now != start_time_) return;
    }
    closeTree(pid_, tools_);
    return;
  }
  std::lock_guard lock(mu_);
  if (process_) {
    process_->Kill();
  } else if (!done_.Closed()) {
    close_asked_ = true;
  }
}

}  // namespace pmc
