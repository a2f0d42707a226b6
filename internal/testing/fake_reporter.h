// A usage reporter that keeps what it is told, for tests of the callers.
//
//   auto reports = std::make_shared<testkit::FakeReporter>();
//   hub.Report = reports;
//   auto e = reports->WaitFor("install");   // its fields, once recorded
//   EXPECT_EQ(reports->SoonCount(), 1);
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "report/recorder.h"

namespace testkit {

class FakeReporter : public report::Recorder {
 public:
  struct Recorded {
    std::string name;
    base::Json fields;
  };

  void Event(std::string_view name, const report::Fields& fields) override;
  void SetAccount(std::string_view name) override;
  void Soon() override;

  std::vector<Recorded> Events();
  // The names of the events in order.
  std::vector<std::string> Names();
  // The events of that name.
  std::vector<Recorded> Named(std::string_view name);
  std::string Account();
  int SoonCount();
  // Waits up to `within` (stretched by SlowFactor) for the n-th (from 1)
  // event of that name.
  std::optional<Recorded> WaitFor(std::string_view name, int n = 1,
                                  base::Duration within = std::chrono::seconds(10));

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Recorded> events_;
  std::string account_;
  int soon_ = 0;
};

}  // namespace testkit
