#include "app/world_side.h"

#include <cstdint>
#include <utility>

#include "base/strings.h"

namespace app {
namespace {

const base::Error kNoWorldStore =
    base::Error::Shown("Worlds can't be shared on this computer yet.");

}  // namespace

std::pair<std::string, std::string> NameRules(const std::string& name) {
  std::string clean = base::SingleSpaced(name);
  if (clean.empty()) return {clean, "Type a name."};
  if (base::CodePoints(clean) > 40) return {clean, "Names can be 40 letters at most."};
  return {clean, ""};
}

void GoAnswer::give(std::string answer) {
  std::lock_guard lock(mu_);
  if (answer_) return;
  answer_ = std::move(answer);
  cv_.notify_all();
}

std::string GoAnswer::get(const base::Context& ctx) {
  bool ended = false;  // under mu_
  base::CancelHook hook = ctx.OnCancel([&] {
    std::lock_guard lock(mu_);
    ended = true;
    cv_.notify_all();
  });
  auto timer = ctx.clock().AfterFunc(wait_, [&] {
    std::lock_guard lock(mu_);
    ended = true;
    cv_.notify_all();
  });
  std::string out = "wait";
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return answer_.has_value() || ended; });
    if (answer_) out = *answer_;
  }
  timer->Stop();
  hook.Reset();
  return out;
}

base::Error NoWorldSide::worldSignIn(const base::Context&) { return kNoWorldStore; }

base::Result<StoreKey> NoWorldSide::storeSignIn(const base::Context&, const std::string&) {
  return base::Fail(kNoWorldStore);
}

SharedPlan NoWorldSide::sharedPlan(const base::Context&, const What&) {
  return {.Problem = "Shared worlds can't be played yet."};
}

}  // namespace app
