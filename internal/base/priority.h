// Background work that must not slow the game running beside it.
#pragma once

#include "base/error.h"

namespace base {

// Lowers the calling thread to the least CPU priority and the idle I/O
// class, so that it gets the processor and the disk only when nothing else
// wants them. Threads it starts afterwards inherit both. Fails only when the
// system refuses; the work then runs at the priority it had.
//
// On Linux: setpriority for the thread's own id (nice 19) and ioprio_set
// with the idle class. macOS does the same with
// setiopolicy_np(IOPOL_TYPE_DISK, IOPOL_SCOPE_THREAD, IOPOL_THROTTLE) and
// pthread_set_qos_class_self_np(QOS_CLASS_BACKGROUND, 0), which also puts
// the thread on the efficiency cores.
Error LowerThreadPriority();

}  // namespace base
