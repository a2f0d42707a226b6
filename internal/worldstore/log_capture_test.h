// The client's log lines, read by a test while the client may still log.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/log.h"

namespace worldsync {

class LogCapture {
 public:
  std::shared_ptr<base::Logger> logger() const { return log_; }
  // Every line so far without its time, each ended by a line feed.
  std::string text() const {
    std::lock_guard lock(lines_->mu);
    return lines_->text;
  }

 private:
  struct Lines {
    std::mutex mu;
    std::string text;
  };
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  std::shared_ptr<base::Logger> log_ =
      base::Logger::CaptureForTesting([lines = lines_](const std::string& line) {
        std::lock_guard lock(lines->mu);
        lines->text += line;
        lines->text += '\n';
      });
};

}  // namespace worldsync
