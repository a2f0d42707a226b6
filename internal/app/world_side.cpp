#include "app/world_side.h"

#include <cstdint>
#include <utility>

namespace app {
namespace {

const base::Error kNoWorldStore =
    base::Error::Shown("Worlds can't be shared on this computer yet.");

// The number of characters of UTF-8 text (continuation bytes not counted).
size_t Characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool Space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::pair<std::string, std::string> NameRules(const std::string& name) {
  std::string clean;
  bool gap = false;
  for (unsigned char c : name) {
    if (Space(c)) {
      gap = true;
      continue;
    }
    if (gap && !clean.empty()) clean += ' ';
    gap = false;
    clean += static_cast<char>(c);
  }
  if (clean.empty()) return {clean, "Type a name."};
  if (Characters(clean) > 40) return {clean, "Names can be 40 letters at most."};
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
  auto timer = ctx.clock().AfterFunc(std::chrono::seconds(50), [&] {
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
