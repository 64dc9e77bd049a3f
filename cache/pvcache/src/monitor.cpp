// The cache component's exclusive monitors and what they tell the outside: GLOBAL_MONITOR
// records and the master id on "exclusive_monitor_cleared" for each reservation cleared.
#include "pvcache/pvcache.h"

namespace PVCache {

namespace {

// The global monitor of a cache that does not model its state; it reports every entry it opens
// or clears to the cache.
class ComponentMonitor : public pv::ExclusiveMonitor::Impl {
public:
    ComponentMonitor(ZeroAndNonZeroCache& cache, const pv::ExclusiveMonitorConfig& config)
        : pv::ExclusiveMonitor::Impl(nullptr, config), cache_(cache) {}
    void traceMonitor(uint32_t master, bool open, uint64_t address, bool nonSecure, int32_t widthCode,
                      uint32_t trigger) override {
        pv::ExclusiveMonitor::Impl::traceMonitor(master, open, address, nonSecure, widthCode, trigger);
        cache_.monitorChanged(master, open, address, nonSecure);
    }

private:
    ZeroAndNonZeroCache& cache_;
};

} // namespace

void ZeroAndNonZeroCache::makeMonitors(pv::ExclusiveMonitorConfig& config) {
    offMonitor_ = std::make_unique<ComponentMonitor>(*this, config);
    cache::GCache::ReservationRules& rules = engine_->reservationRules;
    rules.stexSuccess = config.clear_on_stex_success;
    rules.stexAddressMismatch = config.clear_on_stex_address_mismatch;
    rules.storeFromSameMaster = config.clear_on_store_from_same_master;
    rules.atomicFromSameMaster = config.clear_on_atomic_from_same_master;
    engine_->reservationCleared = [this](uint32_t master, const cache::AddrRange& range) {
        reservationCleared(master, range);
    };
    // Deferred while the engine keeps the reservations, at once while the global monitor does.
    clearedMode_ = modelled_ ? 6 : 5;
}

void ZeroAndNonZeroCache::traceGlobalMonitor(uint32_t master, bool exclusive, uint64_t tagged, bool empty) {
    const pv::ExclusiveMonitorConfig& c = offMonitor_->config;
    const uint32_t size = c.log2_granule_size < 32 ? (1u << c.log2_granule_size) : 0;
    const bool ns = empty || (tagged & cache::kNonSecureBit);
    globalMonitor.fire(master, exclusive ? 1 : 0, tagged & cache::kAddressMask & c.granule_mask, ns ? 1 : 0, size);
}

void ZeroAndNonZeroCache::reservationCleared(uint32_t master, const cache::AddrRange& range) {
    traceGlobalMonitor(master, false, range.start, false);
    notifyMonitorCleared(master);
}

void ZeroAndNonZeroCache::monitorChanged(uint32_t master, bool cleared, uint64_t address, bool nonSecure) {
    const uint32_t log2 = offMonitor_->config.log2_granule_size;
    const uint64_t start = (address & cache::kAddressMask) | (nonSecure ? cache::kNonSecureBit : 0);
    // No granule, or one that would wrap, monitors nothing: an empty, non-secure range.
    const bool empty = log2 > 63 || (log2 < 64 && start + ((uint64_t(1) << log2) - 1) < start);
    traceGlobalMonitor(master, !cleared, empty ? cache::AddrRange{}.start : start, empty);
    if (cleared) {
        notifyMonitorCleared(master);
        ++engine_->reservationCounts.cleared;
    } else {
        ++engine_->reservationCounts.set;
    }
}

void ZeroAndNonZeroCache::notifyMonitorCleared(uint32_t master) {
    if (clearedMode_ & 4) {
        if (exclusiveMonitorCleared_.setValue.isUnbound()) {
            clearedMode_ = 0; // for good
            return;
        }
        clearedMode_ &= 3;
    }
    if (clearedMode_ == 1)
        exclusiveMonitorCleared_.setValue(master);
    else if (clearedMode_ == 2)
        engine_->deferred().deferCall([this, master] { exclusiveMonitorCleared_.setValue(master); });
}

} // namespace PVCache
