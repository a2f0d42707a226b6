// A private X server for window tests: Xvfb on a display it picks itself
// (-displayfd), 2560x1600 at 24 bits, no TCP. Without a window manager focus
// events may never come. Ended by its process id when the object goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace testkit {

class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // False when the server could not be started (the error says why).
  bool ok() const { return !display_.empty(); }
  const std::string& error() const { return error_; }
  // ":<n>", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
  std::string error_;
  std::string dir_;
};

}  // namespace testkit
