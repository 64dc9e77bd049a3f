// What the cache component adds to the engine's handling of the lines it keeps: victims are
// reported through "EVICTION", and a victim whose write-back fails through "IMPRECISE_ABORT"
// and a pulse on imprecise_error at the next flush.
#include "pvcache/pvcache.h"

namespace PVCache {

void ZeroAndNonZeroCache::attachLineReports() {
    if (!engine_->policy().sized) return;
    engine_->checkAliasOnLookup = true;
    engine_->onEviction = [this](uint32_t e, uint64_t t, bool clean) {
        eviction.fire(e, (t & cache::kNonSecureBit) != 0, t & cache::tag::LineMask & cache::kAddressMask, clean);
    };
}

} // namespace PVCache
