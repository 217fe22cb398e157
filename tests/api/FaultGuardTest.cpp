#include <gtest/gtest.h>

#include "api/KXFaultGuard.h"

using namespace kxd;

TEST(FaultGuard, PassesTheResultThrough) {
    EXPECT_EQ(GuardFaults([] { return KXStatus(kxOK); }), kxOK);
    EXPECT_EQ(GuardFaults([] { return KXStatus(kxFileCorrupt); }), kxFileCorrupt);
}

#if defined(_WIN32)
TEST(FaultGuard, TurnsAProcessorFaultIntoError) {
    volatile int* nowhere = nullptr;
    EXPECT_EQ(GuardFaults([&] {
                  *nowhere = 1;
                  return KXStatus(kxOK);
              }),
              kxError);
    // The guard is ready for the next call, and faults outside it are not its business.
    EXPECT_EQ(GuardFaults([] { return KXStatus(kxOK); }), kxOK);
    volatile int zero = 0;
    EXPECT_EQ(GuardFaults([&] { return KXStatus(10 / zero); }), kxError);
}
#endif
