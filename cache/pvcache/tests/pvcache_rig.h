// The cache component's test rig (cache_rig.h) with the cache's reports of both levels on; the
// level is read once, at program start, after this.
#pragma once

#include <cstdlib>

#include "cache_rig.h"

namespace pvcache_rig {

using namespace rig;

__attribute__((constructor(101))) static void verboseFromStart() { setenv("KELVANE_PVCACHE_VERBOSE", "0x2", 1); }

} // namespace pvcache_rig
