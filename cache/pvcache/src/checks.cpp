// Failures the cache reports without failing the access: imprecise aborts.
#include "pvcache/pvcache.h"

namespace PVCache {

void ZeroAndNonZeroCache::recordImpreciseAbort(uint32_t downstreamPort, uint64_t tagged, pv::Tx_Result r) {
    impreciseAbort.fire(tagged & cache::kAddressMask, downstreamPort, (tagged & cache::kNonSecureBit) != 0,
                        r.value() == pv::Tx_Result::DECODEABORT);
    // Delivered with the deferred records: the line goes 0 then 1.
    if (!impreciseError_.setValue.isUnbound())
        engine_->deferred().deferCall([this] {
            impreciseError_.setValue(mfw::Signal::Set);
            impreciseError_.setValue(mfw::Signal::Clear);
        });
}

// A write-allocating write whose fill failed: performed below the cache with ignore_abort_on_wa;
// with imprecise_abort_on_wa answered OK and reported, so that the lost write is seen; else the
// fill's result.
pv::Tx_Result ZeroAndNonZeroCache::writeAllocateFailed(cache::Request& r, pv::Tx_Result fill) {
    if (switches_.ignoreAbortOnWa) return engine_->forward(r);
    if (!switches_.impreciseAbortOnWa) return fill;
    recordImpreciseAbort(engine_->portFor(r.address), r.tagged(), fill);
    return pv::Tx_Result::OK;
}

} // namespace PVCache
