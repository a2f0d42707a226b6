#include "base/priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace base {

namespace {

// From linux/ioprio.h, which the C library does not wrap.
constexpr int kIoprioWhoProcess = 1;  // a thread, by its id
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

}  // namespace

Error LowerThreadPriority() {
#if defined(__linux__)
  const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  Error err;
  // On Linux the nice value belongs to the thread named by its id.
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19) != 0) {
    err = Error::FromErrno("setpriority", errno);
  }
  if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, kIoprioClassIdle << kIoprioClassShift) !=
          0 &&
      err.ok()) {
    err = Error::FromErrno("ioprio_set", errno);
  }
  return err;
#else
  return {};  // elsewhere the work keeps its priority (the header names the macOS calls)
#endif
}

}  // namespace base
