/*
 * Builds exclusive-monitor configurations, merges them into the one FastRAM holds, and counts how
 * often an L1 monitor opens or clears. An exclusive read with a nonzero domain gets a per-master
 * handler from classifyAccess, and once that read has succeeded the handler reserves the master's
 * monitor entry. Other accesses go through the base class's classification. The per-master
 * trackers are the shared state: they remember the reserved entry, so that clearByAddress can
 * later find and drop the reservations matching an address.
 */
#include "cache/exclusive_monitors.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "pv/fast_ram.h"
#include "pv/remap.h"
#include "pv/transaction.h"

namespace cache {

pv::ExclusiveMonitorConfig modellingOffMonitorConfig(uint32_t monitors, uint64_t granuleBytes, bool clearOnStexSuccess,
                                                    bool clearOnStexMismatch, bool clearOnStoreFromSameMaster,
                                                    bool clearOnAtomicFromSameMaster, bool matchAccessWidth) {
    pv::ExclusiveMonitorConfig c;
    c.number_of_monitors = monitors;
    c.match_access_width = matchAccessWidth;
    c.clear_on_stex_success = clearOnStexSuccess;
    c.clear_on_stex_address_mismatch = clearOnStexMismatch;
    c.clear_on_store_from_same_master = clearOnStoreFromSameMaster;
    c.clear_on_atomic_from_same_master = clearOnAtomicFromSameMaster;
    uint32_t log2 = 0;
    // Counts the halvings down to 1, which rounds a size that is no power of two down: 64 gives 6,
    // 48 gives 5, and both 0 and 1 give 0.
    for (uint64_t g = granuleBytes; g > 1; g >>= 1) ++log2;
    c.setGranule(log2);
    return c;
}

// Does nothing when FastRAM cannot be acquired or its configuration is fixed. A conflict with an
// earlier non-default configuration is printed even with tracing off; the details before and after
// it need tracing.
void alignFastRamMonitor(const pv::ExclusiveMonitorConfig& config, FastRAM::Handle& fast) {
    if (!fast.acquire()) return;
    FastRAM::BusMaster& f = *fast.get();
    if (f.monitorConfigFixed) return;
    // This flag and the printout below are taken before the merge, which may replace the settings
    // they describe.
    const bool wasDefault = f.monitorConfigIsDefault;
    std::ostringstream before;
    f.printMonitorConfiguration(before, "FastRAM: WARNING - Ignored => ");
    if (!f.mergeMonitorConfiguration(config)) return;
    if (!wasDefault) {
        std::cout << "FastRAM: WARNING - Conflicting global monitor configurations\n";
        if (f.trace()) {
            std::cout << before.str();
            f.printMonitorConfiguration(std::cout, "FastRAM: WARNING - Active => ");
        }
    } else if (f.trace()) {
        std::cout << "FastRAM: Runtime GlobalMonitor configuration...\n";
        f.printMonitorConfiguration(std::cout, "FastRAM:   GlobalMonitor.");
    }
    std::cout.flush();
}

CacheModellingOffExclusiveMonitor::CacheModellingOffExclusiveMonitor(
    pv::ExclusiveMonitor::ExternalInterface* external, uint32_t monitors, uint64_t granuleBytes,
    bool clearOnStexSuccess, bool clearOnStexMismatch, bool clearOnStoreFromSameMaster,
    bool clearOnAtomicFromSameMaster, bool matchAccessWidth)
    : pv::ExclusiveMonitor::Impl(external,
                                 modellingOffMonitorConfig(monitors, granuleBytes, clearOnStexSuccess,
                                                           clearOnStexMismatch, clearOnStoreFromSameMaster,
                                                           clearOnAtomicFromSameMaster, matchAccessWidth)) {
    // Runs after the base is built, so config already holds the granule and the clear rules.
    alignFastRamMonitor(config, fastRam_);
}

// One per master, with two end-point faces, one per world, that open the master's entry once the
// exclusive read has completed.
struct L1CacheModellingOffExclusiveMonitor::ShadowMonitor::SharedExclusiveLoadTracker {
    template <bool NonSecure>
    struct Face : pv::Channel<pv::AccessRead>::Handler {
        SharedExclusiveLoadTracker* tracker = nullptr;
        pv::Tx_Result handle(pv::DownstreamRequest<pv::AccessRead>& r) override {
            // The read goes first and the reservation follows only on success, so a failed
            // exclusive read opens nothing.
            pv::Tx_Result result = pv::forwardToNextHandler<pv::AccessRead>(this, r);
            if (result.isOK()) observeRead(r);
            return result;
        }
        bool pageInterest() const override { return keepObserving(); }
        void observeRead(pv::DownstreamRequest<pv::AccessRead>& r) { tracker->opened(r, NonSecure); }
        bool keepObserving() const { return true; }
    };
    SharedExclusiveLoadTracker(uint32_t master, L1CacheModellingOffExclusiveMonitor& m) : masterId(master), monitor(m) {
        nonSecure.tracker = secure.tracker = this;
    }
    void opened(pv::DownstreamRequest<pv::AccessRead>& r, bool ns) {
        // The remembered entry is reused only while it is still open for this master; otherwise
        // another is found or allocated.
        if (!entry || !entry->isOpenFor(masterId)) entry = &monitor.findOrAllocateMonitor(masterId);
        // The page comes from the channel and the low 12 bits from the request: accessPath
        // 0x80001000 with address 0x5234 gives 0x80001234 before the granule mask is applied.
        const uint64_t address = (r.channel->accessPath | (r.address & 0xFFF)) & monitor.config.granule_mask;
        monitor.reserveMonitor(*entry, masterId, ns, address, r.tx ? r.tx->sizeCode : -1, r.address,
                               r.channel->targetBase);
    }
    uint32_t masterId;
    L1CacheModellingOffExclusiveMonitor& monitor;
    pv::ExclusiveMonitor::Impl::Monitor* entry = nullptr;
    Face<true> nonSecure;
    Face<false> secure;
};

namespace {
// The trackers of every L1 monitor, freed only when the process ends.
template <class T> T* keepForTheSimulation(std::unique_ptr<T> t) {
    // The lock and the list are shared by all callers with the same T. Growing the list moves the
    // owning pointers, not the trackers, so addresses handed out earlier stay valid.
    static std::mutex guard;
    static std::vector<std::unique_ptr<T>> kept;
    std::lock_guard<std::mutex> hold(guard);
    kept.push_back(std::move(t));
    return kept.back().get();
}
} // namespace

// Passes itself to the base as the external interface before counts_ is bound, so no monitor event
// may be reported while the base is being constructed.
L1CacheModellingOffExclusiveMonitor::L1CacheModellingOffExclusiveMonitor(stats_t& counts, uint32_t monitors,
                                                                         uint64_t granuleBytes,
                                                                         bool clearOnStexSuccess,
                                                                         bool clearOnStexMismatch,
                                                                         bool clearOnStoreFromSameMaster,
                                                                         bool clearOnAtomicFromSameMaster)
    : CacheModellingOffExclusiveMonitor(this, monitors, granuleBytes, clearOnStexSuccess, clearOnStexMismatch,
                                        clearOnStoreFromSameMaster, clearOnAtomicFromSameMaster, false),
      counts_(counts) {}

L1CacheModellingOffExclusiveMonitor::~L1CacheModellingOffExclusiveMonitor() = default;

void L1CacheModellingOffExclusiveMonitor::classifyAccess(pv::RemapRequest& r) {
    const pv::TransactionAttributes& a = *r.attributes;
    if (!(r.isRead && a.isExclusive() && a.domain() != 0)) {
        pv::ExclusiveMonitor::Impl::classifyAccess(r);
        return;
    }
    // A reference to the map slot, so the tracker created on a master's first such read is stored
    // there and reused by later ones.
    ShadowMonitor::SharedExclusiveLoadTracker*& t = trackers_[a.masterId];
    if (!t) t = keepForTheSimulation(std::make_unique<ShadowMonitor::SharedExclusiveLoadTracker>(a.masterId, *this));
    r.extraReadHandler = a.isNonSecure() ? static_cast<pv::Channel<pv::AccessRead>::Handler*>(&t->nonSecure) : &t->secure;
}

// The flag is inverted for counting: open false adds to monitorsOpened, open true to
// monitorsCleared.
void L1CacheModellingOffExclusiveMonitor::traceMonitor(uint32_t masterId, bool open, uint64_t address, bool nonSecure,
                                                       int32_t widthCode, uint32_t trigger) {
    reportMonitorEvent(masterId, !open); // an open monitor holds no reservation
    CacheModellingOffExclusiveMonitor::traceMonitor(masterId, open, address, nonSecure, widthCode, trigger);
}

void L1CacheModellingOffExclusiveMonitor::reportMonitorEvent(uint32_t, bool opened) {
    if (opened)
        ++counts_.monitorsOpened;
    else
        ++counts_.monitorsCleared;
}

// The start value packs the world into bit 63 and the address into the low 56 bits:
// 0x8000000080001000 means Non-secure, address 0x80001000. The second argument is ignored.
void L1CacheModellingOffExclusiveMonitor::clearByAddress(uint64_t start, uint64_t) {
    const bool ns = (start >> 63) & 1;
    const uint64_t address = start & 0x00FFFFFFFFFFFFFFull;
    for (auto& n : trackers_) {
        ShadowMonitor::SharedExclusiveLoadTracker& t = *n.second;
        // A remembered entry may no longer be exclusive for this master, and clearing it then
        // could end a reservation that is not the tracker's.
        if (!t.entry || !t.entry->isExclusiveFor(t.masterId)) continue;
        if (!t.entry->matches(ns, address, false, true, -1)) continue;
        t.entry->clear(10);
        // Forgetting the entry makes the master's next exclusive read look one up afresh.
        t.entry = nullptr;
    }
}

} // namespace cache
