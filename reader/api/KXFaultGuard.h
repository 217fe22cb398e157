#pragma once
// Processor faults inside the open and close sequences. On Windows a fault
// (an access violation, a division by zero, ...) inside a guarded call makes
// it return kxError instead of ending the caller's process. Elsewhere the call
// runs unguarded: the library checks every value it reads from a file and
// does not rely on catching faults.

#include <utility>

#include "KXDataReaderLib.h"

namespace kxd {

// Runs fn(context); on Windows returns kxError when it faults. fn must not
// let a C++ exception escape.
KXStatus RunGuarded(KXStatus (*fn)(void*), void* context);

template <typename Fn>
KXStatus GuardFaults(Fn&& fn) {
    return RunGuarded([](void* context) { return (*static_cast<Fn*>(context))(); }, &fn);
}

}  // namespace kxd
