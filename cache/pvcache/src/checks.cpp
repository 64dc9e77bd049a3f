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
            restImpreciseErrorSignal();
        });
}

// State 1 (Clear) is the line's resting value.
void ZeroAndNonZeroCache::restImpreciseErrorSignal() {
    if (!impreciseError_.setValue.isUnbound()) impreciseError_.setValue(mfw::Signal::Clear);
}

} // namespace PVCache
