#include "cache/maintenance_port.h"

namespace pv {

PVCacheMaintenance::PVCacheMaintenance() {
    setProtocolId("QEV::pv.PVCacheMaintenance");
    addBehavior("clean_all", clean_all);
    addBehavior("clean_by_addr", clean_by_addr);
    addBehavior("clean_by_set_way", clean_by_set_way);
    addBehavior("invalidate_all", invalidate_all);
    addBehavior("clean_and_invalidate_all", clean_and_invalidate_all);
    addBehavior("invalidate_by_addr", invalidate_by_addr);
    addBehavior("clean_and_invalidate_by_addr", clean_and_invalidate_by_addr);
    addBehavior("invalidate_by_addr_if_clean", invalidate_by_addr_if_clean);
    addBehavior("invalidate_by_set_way", invalidate_by_set_way);
    addBehavior("clean_and_invalidate_by_set_way", clean_and_invalidate_by_set_way);
    addBehavior("preload", preload);
    addBehavior("find_in_cache", find_in_cache);
    addBehavior("setLockDown", setLockDown);
    addBehavior("getLockDown", getLockDown);
    addBehavior("setIsInner", setIsInner);
    addBehavior("getEnabled", getEnabled);
    addBehavior("setEnabled", setEnabled);
    addBehavior("setCacheStateModelled", setCacheStateModelled);
    addBehavior("getCacheStateModelled", getCacheStateModelled);
    addBehavior("enableUpstreamAcceptsSnoopRequests", enableUpstreamAcceptsSnoopRequests);
    addBehavior("enableUpstreamAcceptsDVM", enableUpstreamAcceptsDVM);
    addBehavior("enableLocalDVMMessageProcessing", enableLocalDVMMessageProcessing);
    addBehavior("cacheSizeOverride", cacheSizeOverride);
    addBehavior("setBitmapOfUpstreamPortsThatTreatNonSharedAsShared", setBitmapOfUpstreamPortsThatTreatNonSharedAsShared);
    addBehavior("setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared", setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared);
}

} // namespace pv

#include "cache/debug_entry.h"
#include "cache/gcache.h"

namespace pv {

PVCache_DebugRamPort::PVCache_DebugRamPort() {
    setProtocolId("QEV::pv.PVCache_DebugRamPort");
    addBehavior("getConfig", getConfig);
    addBehavior("peekLine", peekLine);
    addBehavior("pokeLine", pokeLine);
    addBehavior("getDeferredActions", getDeferredActions);
    addBehavior("getAttribute", getAttribute);
}

void bindDebugRamQueries(PVCache_DebugRamPort& port, cache::GCache& engine) {
    cache::GCache* e = &engine;
    port.getConfig.bindFunction([e](PVCache_DebugConfig& c) {
        c.sets = e->geometry().sets;
        c.ways = e->geometry().ways;
        c.lineLength = e->geometry().lineLength;
        c.entries = e->ram().entryCount() + e->inFlight().size();
        e->deferred().flush();
    });
    port.getDeferredActions.bindFunction([e] { return &e->deferred(); });
    // Counted in 32 bits; the deferred records stay queued.
    port.getAttribute.bindFunction([e](PVCache_DebugRamPort::Attribute attribute, uint32_t) -> uint64_t {
        const uint32_t inUse = e->ram().phantomUsedEnd, inFlight = e->inFlight().size();
        switch (attribute) {
        case PVCache_DebugRamPort::AllEntries: return uint32_t(inUse + inFlight);
        case PVCache_DebugRamPort::RamEntries: return inUse;
        case PVCache_DebugRamPort::InflightEntries: return inFlight;
        default: return 0;
        }
    });
}

} // namespace pv
