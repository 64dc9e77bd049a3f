#include "cache/gcache.h"

#include <cstring>
#include <iostream>

namespace cache {

using namespace ACE;

pv::Tx_Result GCache::preloadLine(Request& r, bool makeUnique) {
    EntryRange set;
    r.preload = true;
    r.key = lookupKey(r, set);
    r.set = set;
    if (!policy_.sized) return pv::Tx_Result::WONTPREFETCH;
    // Non-shareable and system-domain lines take the non-snooping paths.
    if (r.domain() == 0 || r.domain() == 3) {
        r.operation = makeUnique ? WriteNoSnoop : ReadNoSnoop;
        return makeUnique ? handleWriteNoSnoop(r) : handleReadNoSnoop(r);
    }
    r.operation = makeUnique ? PseudoWriteOnce : ReadOnce;
    uint32_t e = ram_.findEntry(r.key, set);
    if (e == kNoEntry) {
        if (!allocates(r, makeUnique)) return pv::Tx_Result::WONTPREFETCH;
        e = chooseVictim(set);
        pv::Tx_Result failure = pv::Tx_Result::OK;
        if (e == kNoEntry || !freeVictim(e, failure)) return pv::Tx_Result::WONTPREFETCH;
        pv::Tx_Result res = fillLine(e, r);
        if (!res.isOK()) return res;
        stats_.readMiss.fire(r.shareable(), true, r.attributes.masterId, 0);
    }
    r.entry = e;
    if (makeUnique) setUnique(e, true);
    return pv::Tx_Result::OK;
}

} // namespace cache
