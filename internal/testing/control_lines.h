// The control side of the fake service programs (fakestore, fakeservices):
// each line on standard input is answered by one JSON line on standard
// output, until SIGINT or SIGTERM. The end of standard input leaves the
// services serving.
//
//   testkit::ControlLines control("fakeservices");  // before any server thread
//   if (!control.ok()) return 1;
//   ... start the servers, print their addresses ...
//   return control.Serve([&](const std::string& line) { return Answer(line); });
#pragma once

#include <functional>
#include <string>

#include "base/fd.h"
#include "base/json.h"

namespace testkit {

class ControlLines {
 public:
  // Blocks SIGINT and SIGTERM in this thread (and so in every thread started
  // after it), to be read beside the control lines; ignores SIGPIPE.
  explicit ControlLines(std::string program);
  bool ok() const { return signals_.valid(); }

  // Answers lines until a signal comes; returns the exit status. A line
  // longer than 64 KiB is answered with an error and dropped.
  int Serve(const std::function<base::Json(const std::string& line)>& answer);

 private:
  std::string program_;
  base::UniqueFd signals_;
};

// Writes one JSON value as a line to standard output, flushed.
void SayJson(const base::Json& j);

}  // namespace testkit
