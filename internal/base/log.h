// Logs: plain printf-style lines and structured lines in one file.
//
//   2026/12/26 09:14:03.123456 back up "Island": no space left on device
//   2026/12/26 09:14:04.002311 INFO saved world=own-0a1b version=7 sent=1234
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace base {

// Moves a log larger than `limit` aside to path + ".old", replacing an older
// one. A missing log is fine.
Error RotateLog(const std::string& path, int64_t limit = 4 << 20);

class Logger {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  // Opens path for appending (created 0644) after RotateLog; a log that
  // cannot be moved aside is appended to. `micros` adds microseconds to the
  // time prefix; `also_stderr` copies every line to standard error.
  static Result<std::shared_ptr<Logger>> Open(const std::string& path, bool micros,
                                              bool also_stderr = false);
  // A logger that writes nothing.
  static std::shared_ptr<Logger> Discard();
  // A logger writing to a stdio stream (for tests and tools).
  static std::shared_ptr<Logger> ToStream(FILE* f, bool micros);
  // A logger handing each line to `hook` as a file would get it, without
  // the time prefix and the line feed; calls are one at a time.
  static std::shared_ptr<Logger> CaptureForTesting(std::function<void(const std::string&)> hook);

  ~Logger();

  // Every line starts with the local time and a space and ends with a line
  // feed (added when missing).
  void Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // "<time> INFO <msg> key=value ...": a value that is empty or holds spaces,
  // '=', '"', control characters or invalid UTF-8 is written quoted (Quote).
  void Info(std::string_view msg, const Fields& fields = {});
  void Warn(std::string_view msg, const Fields& fields = {});

 private:
  Logger() = default;
  // Whether any line goes anywhere (a discarding logger formats nothing).
  bool writes() const { return fd_ >= 0 || stream_ || also_stderr_ || hook_; }
  void Line(const std::string& text);
  void Structured(const char* level, std::string_view msg, const Fields& fields);

  std::mutex mu_;
  int fd_ = -1;             // an opened log file, written with one write per line
  FILE* stream_ = nullptr;  // or a stream of the caller's
  bool micros_ = false;
  bool also_stderr_ = false;
  std::function<void(const std::string&)> hook_;  // or a test's
};

}  // namespace base
