// The cache component's test rig (cache_rig.h) with the cache's reports of both levels on; the
// level is read once, by the first cache of the process.
#pragma once

#include <cstdlib>

#include "cache_rig.h"

namespace pvcache_rig {

using namespace rig;

const bool kVerbose = (setenv("KELVANE_PVCACHE_VERBOSE", "0x2", 1), true);

} // namespace pvcache_rig
