// A private X server for window tests: Xvfb on a display it picks itself
// (-displayfd), 2560x1600 at 24 bits, no TCP. Without a window manager focus
// events may never come: StartWindowManager runs openbox on it. The server
// and the window manager are ended by their process ids when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "codec/png.h"
#include "proc/proc.h"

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

  // Runs argv (searched on PATH) on this display and waits for it.
  base::Result<proc::Outcome> Run(const std::vector<std::string>& argv,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Starts openbox and waits until it manages the screen (wmctrl -m); an
  // error when openbox or wmctrl is missing or it did not come up.
  base::Error StartWindowManager();
  // The id ("0x...") of the viewable window with exactly this title; empty
  // when there is none.
  std::string FindWindow(const std::string& title) const;
  // The window's content, read with xwd.
  base::Result<codec::Image> Shot(const std::string& window_id) const;

 private:
  pid_t pid_ = 0;
  pid_t wm_ = 0;
  std::string display_;
  std::string error_;
  std::string dir_;
};

// Whether every program is on PATH.
bool HavePrograms(const std::vector<std::string>& names, std::string* missing = nullptr);

// An X window dump (xwd's format: 32-bit TrueColor ZPixmap) as an opaque
// image.
base::Result<codec::Image> DecodeXwd(std::string_view xwd);

}  // namespace testkit
