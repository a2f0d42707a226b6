#include "testing/log_capture.h"

#include <mutex>

namespace testkit {

struct LogCapture::Lines {
  std::mutex mu;
  std::vector<std::string> lines;
};

LogCapture::LogCapture()
    : lines_(std::make_shared<Lines>()),
      log_(base::Logger::CaptureForTesting([lines = lines_](const std::string& line) {
        std::lock_guard lock(lines->mu);
        lines->lines.push_back(line);
      })) {}

std::string LogCapture::text() const {
  std::string out;
  for (const std::string& line : lines()) out += line + "\n";
  return out;
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(lines_->mu);
  return lines_->lines;
}

}  // namespace testkit
