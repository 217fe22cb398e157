// Work split one thread a core counts the processors the process may use,
// not those the machine has: a container or taskset confines it.

#include <gtest/gtest.h>


#include "KXCores.h"

#if defined(__linux__)
#include <sched.h>

TEST(Cores, CountsOnlyTheProcessorsThisProcessMayRunOn) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(kxd::UsableCores(), CPU_COUNT(&before));
    // Confined to each count up to the first three it may use, in turn.
    cpu_set_t confined;
    CPU_ZERO(&confined);
    int allowed = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed < 3; ++cpu) {
        if (!CPU_ISSET(cpu, &before)) continue;
        CPU_SET(cpu, &confined);
        ++allowed;
        ASSERT_EQ(sched_setaffinity(0, sizeof confined, &confined), 0);
        EXPECT_EQ(kxd::UsableCores(), allowed);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}
#else
TEST(Cores, AtLeastOne) { EXPECT_GE(kxd::UsableCores(), 1); }
#endif
