/*
 * Counts the processors open to this process: Linux answers from the affinity mask; otherwise
 * hardware_concurrency does, whose 0 for unknown becomes 1.
 */
#include "KXCores.h"

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace kxd {

int UsableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
#endif
    return std::max(1, int(std::thread::hardware_concurrency()));
}

}  // namespace kxd
