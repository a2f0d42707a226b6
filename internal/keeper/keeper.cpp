#include "keeper/keeper.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "keeper/change.h"

namespace keeper {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool IsZero(base::Time t) { return t == base::Time{}; }

}  // namespace

std::string ProblemText(const base::Error& err) {
  if (err.IsPermission()) return kProblemAccess;
  if (err.IsNoSpace() ||
      (err.Errno() != 0 && Lower(err.text()).find("no space") != std::string::npos)) {
    return kProblemSpace;
  }
  return kProblemOther;
}

struct Keeper::Memo {
  // The paths extra files took in the last copy attempt (none before one).
  std::set<std::string> extras;
  // The newest record as last read, by its file name's time: records never
  // change once written, so one read serves every pass until the next copy.
  bool has_record = false;
  int64_t record = 0;
  std::set<std::string> record_extras;
  int64_t record_newest = 0;
  Fingerprint record_print;
  // A newest change dated after the clock (a file from the future, a clock
  // set back), and when the keeper first saw it: the quiet rules count
  // from then, or the world would wait for that time to come.
  int64_t future_ms = 0;
  base::Time future_seen{};
};

void Keeper::Notify() {
  if (Changed) Changed();
}

void Keeper::Run(const base::Context& ctx) {
  base::Time next = ctx.clock().Now() + Timing.Every;
  for (;;) {
    Pass(ctx);
    if (ctx.Done()) return;
    base::Time now = ctx.clock().Now();
    if (now >= next) {
      // A tick came during the pass: go again at once; later ticks that the
      // pass also covered are dropped.
      while (next <= now) next += Timing.Every;
      continue;
    }
    if (!ctx.Sleep(next - now)) return;
    next += Timing.Every;
  }
}

void Keeper::Pass(const base::Context& ctx) {
  std::lock_guard pass(pass_mu_);
  const std::vector<finder::World> worlds = finder::Find(Places);

  std::string list;
  for (const finder::World& w : worlds) {
    list += base::Sprintf("\n  %s | %s | %s | %s", w.Launcher.c_str(), w.Edition.c_str(),
                          w.Name.c_str(), w.Path.c_str());
  }
  if (list != last_list_) {
    if (!worlds.empty()) Log->Printf("found %zu worlds:%s", worlds.size(), list.c_str());
    last_list_ = list;
  }

  const bool bedrock_game = Processes && BedrockGameRuns(Processes());

  // Worlds seen before keep their state; new ones start from the store.
  std::set<std::string> known;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, s] : states_) known.insert(id);
  }
  std::map<std::string, State> fresh;
  for (const finder::World& w : worlds) {
    std::string id = w.ID();
    if (known.contains(id)) continue;
    State s;
    std::vector<int64_t> times = Store->RecordTimes(id);
    s.Copies = static_cast<int>(times.size());
    if (!times.empty()) s.LastCopy = base::FromUnixMillis(times.front());
    fresh.emplace(std::move(id), std::move(s));
  }
  std::map<std::string, std::shared_ptr<Memo>> memos;
  {
    std::lock_guard lock(mu_);
    std::map<std::string, State> next;
    for (const finder::World& w : worlds) {
      std::string id = w.ID();
      auto old = states_.find(id);
      State s = old != states_.end() ? std::move(old->second) : std::move(fresh[id]);
      s.World = w;
      if (auto memo = memos_.find(id); memo != memos_.end()) memos.emplace(id, memo->second);
      next.emplace(std::move(id), std::move(s));
    }
    states_ = std::move(next);
  }
  memos_ = std::move(memos);
  Notify();

  for (const finder::World& w : worlds) {
    if (ctx.Done()) return;
    Consider(ctx, w, bedrock_game);
  }
  if (ctx.Done()) return;
  if (IsZero(last_thin_) || ctx.clock().Now() - last_thin_ > kThinEvery) Thin(ctx);
}

void Keeper::Consider(const base::Context& ctx, const finder::World& world, bool bedrock_game) {
  const std::string id = world.ID();
  const bool java = world.Edition == finder::kJava;
  std::shared_ptr<Memo>& memo = memos_[id];
  if (!memo) memo = std::make_shared<Memo>();
  if (!java || !Extra) memo->extras.clear();

  auto look = LookAt(world.Path, memo->extras);
  if (!look) return;  // unreadable or gone: next pass

  auto set_state = [&](auto&& change) {
    std::lock_guard lock(mu_);
    if (auto it = states_.find(id); it != states_.end()) change(it->second);
  };

  // Up to date when the newest copy holds the newest change and the same
  // files: a file deleted or given an older time is a change too.
  std::vector<int64_t> times = Store->RecordTimes(id);
  if (!times.empty()) {
    if (!memo->has_record || memo->record != times.front() || memo->record_extras != memo->extras) {
      memo->has_record = false;
      if (auto newest = Store->Newest(id)) {
        memo->has_record = true;
        memo->record = times.front();
        memo->record_extras = memo->extras;
        memo->record_newest = newest->Newest();
        memo->record_print = PrintOf(*newest, memo->extras);
      }
    }
    if (memo->has_record && memo->record_newest >= look->newest_ms &&
        memo->record_print == look->files) {
      set_state([](State& s) {
        s.Waiting.clear();
        s.Playing = false;
      });
      return;
    }
  }

  bool held = false;
  if (java) {
    held = JavaOpen(world.Path);
  } else if (bedrock_game) {
    set_state([](State& s) {
      s.Waiting = "game open";
      s.Playing = true;
    });
    return;
  }

  const base::Time now = ctx.clock().Now();
  base::Time changed = base::FromUnixMillis(look->newest_ms);
  if (changed > now) {
    if (memo->future_ms != look->newest_ms) {
      memo->future_ms = look->newest_ms;
      memo->future_seen = now;
    }
    changed = memo->future_seen;
  } else {
    memo->future_ms = 0;
  }
  if (held) {
    base::Time last{};
    set_state([&](State& s) { last = s.LastCopy; });
    if (now - changed < Timing.Quiet || (!IsZero(last) && now - last < Timing.PlayEvery)) {
      set_state([](State& s) {
        s.Waiting = "playing";
        s.Playing = true;
      });
      return;
    }
  } else if (now - changed < kFreeQuiet) {
    return;  // still being written: the next pass looks again
  }

  {
    std::lock_guard lock(mu_);
    busy_ = id;
  }
  Notify();

  copies::Info info;
  info.Name = world.Name;
  info.Path = world.Path;
  info.Edition = world.Edition;
  info.Launcher = world.Launcher;
  info.Instance = world.Instance;
  if (java && Extra) {
    info.Extra = Extra(ctx, world.Path);
    memo->extras.clear();
    for (const auto& [rel, source] : info.Extra) memo->extras.insert(rel);
  }

  auto taken = Store->Take(ctx, id, info, held);
  {
    std::lock_guard lock(mu_);
    busy_.clear();
  }
  if (!taken && taken.error().Is(copies::ErrWorldChanged)) {
    // The game wrote meanwhile. Without a game, a file was swapped or
    // rewritten under the copy: the next pass looks again.
    if (held) {
      set_state([](State& s) {
        s.Waiting = "playing";
        s.Playing = true;
      });
    }
  } else if (!taken) {
    Log->Printf("copy %s (%s): %s", world.Name.c_str(), world.Path.c_str(),
                taken.error().text().c_str());
    set_state([&](State& s) { s.Problem = ProblemText(taken.error()); });
  } else {
    set_state([&](State& s) {
      s.Waiting.clear();
      s.Problem.clear();
      s.Playing = held;
      if (taken->made) {
        ++s.Copies;
        s.LastCopy = base::FromUnixMillis(taken->copy.Taken);
      }
    });
    if (taken->made)
      Log->Printf("copied %s (%zu files)", world.Name.c_str(), taken->copy.Files.size());
  }
  Notify();
}

void Keeper::Thin(const base::Context& ctx) {
  copies::Thinned t = Store->Thin(Timing.Least, Timing.Most);
  if (!t.sweep_error.ok()) Log->Printf("thin: %s", t.sweep_error.text().c_str());
  for (const std::string& record : t.damaged) {
    Log->Printf("thin: a copy record that cannot be read, keeping all it names: %s",
                record.c_str());
  }
  if (t.dropped > 0) Log->Printf("dropped %d old copies", t.dropped);
  last_thin_ = ctx.clock().Now();

  std::vector<std::string> ids;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, s] : states_) ids.push_back(id);
  }
  std::map<std::string, std::vector<int64_t>> counts;
  for (const std::string& id : ids) counts[id] = Store->RecordTimes(id);
  {
    std::lock_guard lock(mu_);
    for (auto& [id, times] : counts) {
      auto it = states_.find(id);
      if (it == states_.end()) continue;
      it->second.Copies = static_cast<int>(times.size());
      if (!times.empty()) it->second.LastCopy = base::FromUnixMillis(times.front());
    }
  }
  Notify();
}

std::vector<State> Keeper::States() const {
  std::vector<State> out;
  {
    std::lock_guard lock(mu_);
    out.reserve(states_.size());
    for (const auto& [id, s] : states_) out.push_back(s);
  }
  std::sort(out.begin(), out.end(), [](const State& a, const State& b) {
    if (a.LastCopy != b.LastCopy) {
      if (IsZero(a.LastCopy) || IsZero(b.LastCopy)) return IsZero(b.LastCopy);
      return a.LastCopy > b.LastCopy;
    }
    return Lower(a.World.Name) < Lower(b.World.Name);
  });
  return out;
}

std::string Keeper::Busy() const {
  std::lock_guard lock(mu_);
  return busy_;
}

}  // namespace keeper
