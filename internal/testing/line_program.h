// A program driven by control lines, as the tests of the fake service
// programs drive them: lines written to its standard input, its answers
// read line by line from its standard output.
//
//   testkit::LineProgram p;
//   p.Start({FAKESTORE_PROGRAM, "--port-file", port});
//   std::string url = p.Line();          // what it prints first
//   base::Json j = p.Ask("down");        // one control line, its JSON answer
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "proc/proc.h"

namespace testkit {

class LineProgram {
 public:
  LineProgram() = default;
  // Kills the program if it still runs.
  ~LineProgram();
  LineProgram(const LineProgram&) = delete;
  LineProgram& operator=(const LineProgram&) = delete;

  // Starts argv; a failure to start fails the test.
  void Start(const std::vector<std::string>& argv, const proc::Options& opts = {});
  // The next line of output; empty after 10 s or at the end.
  std::string Line();
  // Writes the control line and reads its answer, which must be a JSON
  // object (else the test fails and the answer is null).
  base::Json Ask(const std::string& line);
  // Ends the program's standard input.
  void CloseInput();
  // Sends a signal to the program; false when it cannot be sent.
  bool Signal(int sig);
  // Waits for the end (up to 10 s); false when it still runs.
  bool WaitEnd();
  // What Wait gave once the program ended.
  const base::Error& exit() const { return exit_; }
  // Standard error so far.
  std::string err();

 private:
  class LockedWriter : public base::Writer {
   public:
    base::Error Write(std::string_view data) override;
    std::string str();

   private:
    std::mutex mu_;
    std::string out_;
  };

  LockedWriter stderr_;
  std::unique_ptr<proc::Process> run_;
  std::thread waiter_;
  base::Error exit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool ended_ = false;
};

}  // namespace testkit
