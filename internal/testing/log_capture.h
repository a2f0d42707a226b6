// A logger's lines kept in memory, read by a test while the code under test
// may still log:
//
//   testkit::LogCapture log;
//   client.Log = log.logger();
//   ...
//   EXPECT_NE(log.text().find("WARN heartbeat failed"), std::string::npos);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/log.h"

namespace testkit {

class LogCapture {
 public:
  LogCapture();
  std::shared_ptr<base::Logger> logger() const { return log_; }
  // Every line so far without its time, each ended by a line feed.
  std::string text() const;
  // The same lines apart.
  std::vector<std::string> lines() const;

 private:
  struct Lines;
  std::shared_ptr<Lines> lines_;
  std::shared_ptr<base::Logger> log_;
};

}  // namespace testkit
