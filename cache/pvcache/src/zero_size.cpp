// The cache of size zero's dispatch: its maintenance, make, unique-write and debug requests go to
// the engine's handlers of that cache, the rest as in any cache.
#include "pvcache/pvcache.h"

namespace PVCache {

using namespace ACE;

pv::Tx_Result ZeroAndNonZeroCache::dispatchZeroSize(cache::RequestRecord& r) {
    cache::GCache& g = *engine_;
    switch (r.operation) {
    case CleanShared: return g.cleanSharedZero(r);
    case CleanInvalid: case CleanUnique: return g.cleanInvalidZero(r);
    case MakeInvalid: case MakeUnique: return g.makeInvalidZero(r);
    case PseudoWriteOnce: case WriteUnique: case WriteLineUnique: return g.writeUniqueZero(r);
    // Without lines of its own the cache looks where a line cache does: buffers, phantoms, holders.
    case DebugRead: return g.debugReadZero(r);
    case DebugWrite: return g.debugWriteZero(r);
    // Nothing here to evict or order, as in a cache with lines: answered at once.
    case Evict: case MemoryBarrier: case SynchronisationBarrier:
        r.responseFlags = 0;
        return pv::Tx_Result::OK;
    // Nothing here to merge a write-back into: it goes below, in the line's hazard transaction.
    case WriteBack: case WriteClean: return g.issueDownstream(r);
    case WriteNoSnoop:
        if (!r.shareable()) return g.dispatch(r);
        r.operation = PseudoWriteOnce;
        return g.writeUniqueZero(r);
    default: return g.dispatch(r);
    }
}

} // namespace PVCache
