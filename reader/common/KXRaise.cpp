#include "KXRaise.h"

namespace kxd {

void Raise(KXStatus status) { throw status; }

}  // namespace kxd
