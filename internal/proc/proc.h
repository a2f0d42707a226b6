// Processes: run with captured output, start detached, signals, the
// machine's process list.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace proc {

struct Options {
  std::string dir;                                  // working folder; empty: ours
  std::vector<std::string> env;                     // "K=V" entries added to ours
  std::optional<std::string> input;                 // standard input; none: /dev/null
  base::Duration timeout = base::Duration::zero();  // zero: only the context bounds it
  // Keeps at most this many bytes of each of standard output and standard
  // error; the rest is read and dropped. Zero: no cap.
  size_t output_limit = 0;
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
