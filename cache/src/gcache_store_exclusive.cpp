/*
 * Draws pseudo-random doubles from a stored state.
 */
#include "cache/gcache.h"

#include <cstdlib>

namespace cache {

// Each call advances state in place; results lie in [0, 1).
double StoreExclusiveRandom::next() { return erand48(state); }

} // namespace cache
