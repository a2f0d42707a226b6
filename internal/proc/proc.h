// Processes: run with captured output, start detached, signals, the
// machine's process list.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fd.h"
#include "base/io.h"

namespace proc {

struct Options {
  std::string dir;                                  // working folder; empty: ours
  std::vector<std::string> env;                     // "K=V" entries added to ours
  std::optional<std::string> input;                 // standard input; none: /dev/null
  base::Duration timeout = base::Duration::zero();  // zero: only the context bounds it
  // Keeps at most this many bytes of each of standard output and standard
  // error; the rest is read and dropped. Zero: no cap.
  size_t output_limit = 0;
  // A process group of its own, killed whole (children and grandchildren)
  // when the run is stopped.
  bool own_group = false;
};

struct Outcome {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
  bool ok() const { return exit_code == 0; }
};

// Runs argv[0] (searched on PATH) and waits; the context ending or the time-out
// kills it (SIGKILL) and is the error. A non-zero exit is not an error.
base::Result<Outcome> Run(const base::Context& ctx, const std::vector<std::string>& argv,
                          const Options& opts = {});

// Starts argv in a session of its own without waiting for it; it is reaped
// so it never lingers as a zombie. Returns its process id.
base::Result<pid_t> StartDetached(const std::vector<std::string>& argv, const Options& opts = {});

// How a long run's output is read.
struct Streams {
  // Each line of standard output, without its line feed (a last line
  // without one too), called on the thread in Wait.
  std::function<void(std::string_view line)> on_line;
  // The line buffer starts at `buffer` bytes and grows up to `max_line`; a
  // longer line ends the line reading, and the rest of the output is read
  // and dropped.
  size_t buffer = 1 << 20;
  size_t max_line = 16 << 20;
  // Standard error, as it comes; nothing keeps it when null. A write that
  // fails stops the writing, not the reading.
  base::Writer* err = nullptr;
  // Standard input is a stream the caller feeds through Process::Write and
  // ends with CloseInput (opts.input is then not used).
  bool write_input = false;
};

// The exit of a run that did not end with status 0, the payload of the error
// that Process::Wait returns ("exit status 3", "signal: killed").
struct ExitStatus {
  int code = -1;  // -1 when ended by a signal
  int signal = 0;
};

// A long run: argv (no shell) in a process group of its own, standard input
// from opts.input (else /dev/null), standard output read line by line.
// When the context ends (or opts.timeout passes) or Kill is called, the
// whole group is killed. Start, then Wait once.
class Process {
 public:
  // A context that never ends (Background) binds the run to nothing.
  static base::Result<std::unique_ptr<Process>> Start(const base::Context& ctx,
                                                      const std::vector<std::string>& argv,
                                                      const Options& opts, Streams streams);
  // Kills and reaps a run that was not waited for.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Reads the output to its end, then reaps the process. No error after
  // exit status 0; else the exit as an error with an ExitStatus payload, or
  // the context's error when its end killed the run. Once the process has
  // exited, output still held open by something it left behind is read for
  // at most 2 s more.
  base::Error Wait();
  // SIGKILL to the whole group; from any thread; nothing once Wait returned.
  void Kill();
  // With Streams::write_input: writes all of data to the run's standard
  // input (an error, never SIGPIPE, once the run stopped reading), and ends
  // that input. From any one thread at a time.
  base::Error Write(std::string_view data);
  void CloseInput();
  // Whether a line over max_line ended the line reading.
  bool line_too_long() const { return line_too_long_; }

 private:
  Process() = default;

  std::string name_;
  pid_t pid_ = 0;
  int out_ = -1, err_ = -1;
  base::UniqueFd in_;
  Streams streams_;
  base::Context ctx_ = base::Context::Background();
  base::CancelHook hook_;
  std::mutex mu_;
  bool reaped_ = false;
  bool killed_ = false;
  bool waited_ = false;
  bool line_too_long_ = false;
};

// The start time of a process (clock ticks after boot, /proc/<pid>/stat): a
// process id with another start time is another process.
base::Result<uint64_t> StartTime(pid_t pid);

base::Error Kill(pid_t pid, int sig);
bool Alive(pid_t pid);

struct ProcessEntry {
  pid_t pid = 0;
  std::string name;  // the command name, as /proc/<pid>/comm (cut to 15 bytes by the kernel)
  std::vector<std::string> argv;
};
// Every process of the machine.
base::Result<std::vector<ProcessEntry>> ListProcesses();

// The path of the running program.
std::string SelfPath();

}  // namespace proc
