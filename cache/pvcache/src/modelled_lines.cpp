// What the cache component adds to the engine's handling of the lines it keeps: victims are
// reported through "EVICTION", and a victim whose write-back fails through "IMPRECISE_ABORT"
// and a pulse on imprecise_error at the next flush.
#include "pvcache/pvcache.h"

namespace PVCache {

void ZeroAndNonZeroCache::attachLineReports() {
    if (!engine_->policy().sized) return;
    engine_->reportLinesGivenUp = engine_->checkAliasOnLookup = true;
    engine_->onEviction = [this](uint32_t e, uint64_t t, bool clean) {
        eviction.fire(e, (t & cache::kNonSecureBit) != 0, t & cache::tag::LineMask & cache::kAddressMask, clean);
    };
    engine_->onImpreciseAbort = [this](uint32_t e, pv::Tx_Result r) { reportImpreciseAbort(e, r); };
    // "GLOBAL_MONITOR" (with the tracker): the master's granule (a line) opened (1, Exclusive)
    // or closed (0).
    engine_->onMonitorChange = [this](uint32_t master, bool open, cache::AddrRange range) {
        if (!trackerOn_) return;
        const uint32_t granule = engine_->geometry().lineLength;
        globalMonitor.fire(master, open ? 1 : 0, range.start & cache::kAddressMask & ~uint64_t(granule - 1),
                           uint32_t(range.start >> 63), granule);
    };
}

} // namespace PVCache
