#pragma once

namespace kxd {

// The processors this process may run on: fewer than the machine has where
// it is confined to some (a container's CPU set, taskset), so that work
// split "one thread a core" does not put several threads on each of them.
// At least 1.
int UsableCores();

}  // namespace kxd
