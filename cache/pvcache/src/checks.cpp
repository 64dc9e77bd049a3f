// Failures the cache reports without failing the access: imprecise aborts.
#include "pvcache/pvcache.h"

namespace PVCache {

void ZeroAndNonZeroCache::recordImpreciseAbort(uint32_t downstreamPort, uint64_t tagged, pv::Tx_Result r) {
    impreciseAbort.fireImpreciseAbort(impreciseStats_, downstreamPort, tagged, r);
}

void ZeroAndNonZeroCache::restImpreciseErrorSignal() { impreciseStats_.restImpreciseError(); }

} // namespace PVCache

namespace pv {

void imprecise_error_signal_statistics_t::pulseImpreciseError() {
    if (!impreciseError || impreciseError->setValue.isUnbound()) return;
    deferredActions->deferCall([this] {
        impreciseError->setValue(mfw::Signal::Set);
        restImpreciseError();
    });
}

// State 1 (Clear) is the line's resting value.
void imprecise_error_signal_statistics_t::restImpreciseError() {
    if (impreciseError && !impreciseError->setValue.isUnbound()) impreciseError->setValue(mfw::Signal::Clear);
}

} // namespace pv
