#pragma once

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace oz::plk::log {

// Makes every thread of the process that runs at the moment pass a full
// memory barrier, so that the threads on the other side of an ordering need
// none of their own. Registered once per process; false when the kernel
// offers neither (the callers then keep their own barriers).
inline bool register_process_barrier()
{
    return ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// False when the barrier did not happen: the caller cannot rely on it then.
inline bool process_barrier() { return ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0; }

} // namespace oz::plk::log
