#include "testing/fake_reporter.h"

#include "testing/within.h"

namespace testkit {

void FakeReporter::Event(std::string_view name, const report::Fields& fields) {
  std::lock_guard lock(mu_);
  events_.push_back({std::string(name), fields});
  cv_.notify_all();
}

void FakeReporter::SetAccount(std::string_view name) {
  std::lock_guard lock(mu_);
  account_ = name;
  cv_.notify_all();
}

void FakeReporter::Soon() {
  std::lock_guard lock(mu_);
  soon_++;
  cv_.notify_all();
}

std::vector<FakeReporter::Recorded> FakeReporter::Events() {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::string> FakeReporter::Names() {
  std::vector<std::string> out;
  for (const auto& e : Events()) out.push_back(e.name);
  return out;
}

std::vector<FakeReporter::Recorded> FakeReporter::Named(std::string_view name) {
  std::vector<Recorded> out;
  for (auto& e : Events())
    if (e.name == name) out.push_back(std::move(e));
  return out;
}

std::string FakeReporter::Account() {
  std::lock_guard lock(mu_);
  return account_;
}

int FakeReporter::SoonCount() {
  std::lock_guard lock(mu_);
  return soon_;
}

std::optional<FakeReporter::Recorded> FakeReporter::WaitFor(std::string_view name, int n,
                                                            base::Duration within) {
  std::unique_lock lock(mu_);
  std::optional<Recorded> found;
  cv_.wait_for(lock, Slow(within), [&] {
    int seen = 0;
    for (const auto& e : events_) {
      if (e.name == name && ++seen == n) {
        found = e;
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace testkit
