// The cache component's exclusive monitors and what they tell the outside: GLOBAL_MONITOR
// records and the master id on "exclusive_monitor_cleared" for each reservation cleared.
#include "pvcache/pvcache.h"

#include <utility>

#include "cache/param_readers.h"

namespace PVCache {

namespace {

// A global monitor of a cache that does not model its state, telling the cache of every entry it
// opens or clears. Over the plain monitor, or over the tracker variant that also follows the
// shareable exclusive loads passing through and drops what a snoop from below reaches.
template <class Monitor>
class Reporting : public Monitor {
public:
    template <class... A>
    explicit Reporting(ZeroAndNonZeroCache& cache, A&&... a) : Monitor(std::forward<A>(a)...), cache_(cache) {}
    void monitorChanged(uint32_t master, bool cleared, uint64_t address, bool nonSecure) override {
        cache_.monitorChanged(master, cleared, address, nonSecure);
    }

private:
    ZeroAndNonZeroCache& cache_;
};

} // namespace

void ZeroAndNonZeroCache::makeMonitors(const pv::ExclusiveMonitorConfig& config) {
    const uint64_t granule = uint64_t(1) << config.log2_granule_size;
    if (trackerOn_)
        offMonitor_ = std::make_unique<Reporting<cache::L1CacheModellingOffExclusiveMonitor>>(
            *this, engine_->statistics().counts, config.number_of_monitors, granule, config.clear_on_stex_success,
            config.clear_on_stex_address_mismatch, config.clear_on_store_from_same_master,
            config.clear_on_atomic_from_same_master);
    else
        offMonitor_ = std::make_unique<Reporting<cache::CacheModellingOffExclusiveMonitor>>(
            *this, nullptr, config.number_of_monitors, granule, config.clear_on_stex_success,
            config.clear_on_stex_address_mismatch, config.clear_on_store_from_same_master,
            config.clear_on_atomic_from_same_master, config.match_access_width);
    cache::GCache::ReservationRules& rules = engine_->reservationRules;
    rules.stexSuccess = config.clear_on_stex_success;
    rules.stexAddressMismatch = config.clear_on_stex_address_mismatch;
    // The global monitor keeps a master's reservation over its own plain store unless told
    // otherwise; the cache's own reservations do not.
    rules.storeFromSameMaster = cache::params::readBool(raw_, "exclusive_monitor_clear_on_store_from_same_master", true);
    rules.atomicFromSameMaster = config.clear_on_atomic_from_same_master;
    // The engine's reservations: each one set is traced (1, Exclusive) with the tracker; each one
    // cleared, or closed because another master takes its slot over, is traced (0) and delivered.
    engine_->onReservationCleared = [this](uint32_t master, const cache::AddrRange& range) {
        reservationCleared(master, range);
    };
    engine_->onReservationSet = [this](uint32_t master, const cache::AddrRange& range) {
        if (trackerOn_) traceGlobalMonitor(master, true, range.start, false);
    };
    // By the state the cache is built with: deferred when modelled, at once when not; a switch to
    // modelling at run time leaves it.
    clearedStats_.deliveryMode = modelled_ ? 6 : 5;
    clearedStats_.deferredActions = &engine_->deferred();
    clearedStats_.exclusiveMonitorCleared = &exclusiveMonitorCleared_;
    clearedStats_.driven = trackerOn_;
}

void ZeroAndNonZeroCache::traceGlobalMonitor(uint32_t master, bool exclusive, uint64_t tagged, bool empty) {
    const pv::ExclusiveMonitorConfig& c = offMonitor_->config;
    const uint32_t size = c.log2_granule_size < 32 ? (1u << c.log2_granule_size) : 0;
    const bool ns = empty || (tagged & cache::kNonSecureBit);
    globalMonitor.fire(master, exclusive ? 1 : 0, tagged & cache::kAddressMask & c.granule_mask, ns ? 1 : 0, size);
}

void ZeroAndNonZeroCache::reservationCleared(uint32_t master, const cache::AddrRange& range) {
    traceGlobalMonitor(master, false, range.start, false);
    clearedStats_.notifyMonitorCleared(master);
}

void ZeroAndNonZeroCache::monitorChanged(uint32_t master, bool cleared, uint64_t address, bool nonSecure) {
    const uint32_t log2 = offMonitor_->config.log2_granule_size;
    const uint64_t start = (address & cache::kAddressMask) | (nonSecure ? cache::kNonSecureBit : 0);
    // No granule, or one that would wrap, monitors nothing: an empty, non-secure range.
    const bool empty = log2 > 63 || (log2 < 64 && start + ((uint64_t(1) << log2) - 1) < start);
    traceGlobalMonitor(master, !cleared, empty ? cache::AddrRange{}.start : start, empty);
    if (cleared) {
        clearedStats_.notifyMonitorCleared(master);
        ++engine_->reservationCounts.cleared;
    } else {
        ++engine_->reservationCounts.set;
    }
}

} // namespace PVCache

namespace pv {

void exclusive_monitor_cleared_signal_statistics_t::notifyMonitorCleared(uint32_t master) {
    if (deliveryMode & 4) {
        // Without the tracker the port is published but nothing inside drives it. The port's own
        // ignoring receiver keeps it bound, so an output nothing is connected to is asked for directly.
        if (!driven || !exclusiveMonitorCleared || exclusiveMonitorCleared->setValue.isUnbound() ||
            exclusiveMonitorCleared->setValue.peers().empty()) {
            deliveryMode = 0; // for good
            return;
        }
        deliveryMode &= 3;
    }
    if (deliveryMode == 1)
        exclusiveMonitorCleared->setValue(master);
    else if (deliveryMode == 2)
        deferredActions->deferCall([this, master] { exclusiveMonitorCleared->setValue(master); });
}

} // namespace pv
