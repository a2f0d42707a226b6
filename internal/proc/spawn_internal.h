// The spawn code Run and Process share: descriptors, pipes and posix_spawn
// with the child's standard streams and signals set up.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "proc/proc.h"

namespace proc {

// Owns a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A close-on-exec pipe.
base::Error MakePipe(Fd& read_end, Fd& write_end);

// A started child: its id and the read ends of its standard output and error.
struct Spawned {
  pid_t pid = 0;
  Fd out, err;
};

// Starts argv[0] (searched on PATH) with standard input from opts.input (else
// /dev/null), output and error to fresh pipes, the working folder and
// environment of opts, in a process group of its own when opts.own_group.
base::Result<Spawned> SpawnPiped(const std::vector<std::string>& argv, const Options& opts);

// waitpid, retried on EINTR; the raw status.
int WaitChild(pid_t pid);

// A pidfd for the child, or an invalid Fd where the kernel has none.
Fd OpenPidFd(pid_t pid);

// SIGKILL to the child, or to its whole group when it leads one.
void KillChild(pid_t pid, bool group);

}  // namespace proc
