// The scripted controller: another program writes presses, one word a line
// ("a", "b", "y", "start", "up", "down", "left", "right"), into a named
// pipe; a reader task puts them into the window's controller queue and asks
// for a redraw after each.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "ui/pad.h"

namespace pad {

// The press a pipe line names: blanks around it and case do not count;
// anything else (two words, an empty line) names none.
std::optional<ui::Pad> Word(std::string_view line);

// The running reader; destroying it ends the reader and joins it.
class Reader {
 public:
  Reader(base::Context ctx, std::string path, std::shared_ptr<ui::PadQueue> queue,
         std::function<void()> wake);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

 private:
  void Run();
  base::Context ctx_;
  std::string path_;
  std::shared_ptr<ui::PadQueue> queue_;
  std::function<void()> wake_;
  base::Task task_;
};

// Makes the named pipe at `path` (mode 0600) and starts its reader, which
// runs until ctx ends or the handle goes. A named pipe already there is made
// again; anything else there is left alone and is an error. When the pipe
// cannot be made the controller is silently unavailable: no error, no
// reader (a null handle).
base::Result<std::unique_ptr<Reader>> Script(const base::Context& ctx, const std::string& path,
                                             std::shared_ptr<ui::PadQueue> queue,
                                             std::function<void()> wake);

}  // namespace pad
