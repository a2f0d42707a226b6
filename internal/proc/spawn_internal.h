// The spawn code Run and Process share: descriptors, pipes and posix_spawn
// with the child's standard streams and signals set up.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fd.h"
#include "proc/proc.h"

namespace proc {

// A close-on-exec pipe.
base::Error MakePipe(base::UniqueFd& read_end, base::UniqueFd& write_end);

// A started child: its id, the read ends of its standard output and error,
// and the write end of its standard input when it was asked for.
struct Spawned {
  pid_t pid = 0;
  base::UniqueFd out, err, in;
};

// Starts argv[0] (searched on PATH) with standard input from opts.input (else
// /dev/null; a fresh stream when write_input), output and error to fresh
// pipes, the working folder and environment of opts, in a process group of
// its own when opts.own_group.
base::Result<Spawned> SpawnPiped(const std::vector<std::string>& argv, const Options& opts,
                                 bool write_input = false);

// waitpid, retried on EINTR; the raw status.
int WaitChild(pid_t pid);

// A pidfd for the child, or none where the kernel has none.
base::UniqueFd OpenPidFd(pid_t pid);

// SIGKILL to the child, or to its whole group when it leads one.
void KillChild(pid_t pid, bool group);

}  // namespace proc
