#include "cache/exclusive_monitors.h"

#include <iostream>
#include <sstream>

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
    for (uint64_t g = granuleBytes; g > 1; g >>= 1) ++log2;
    c.setGranule(log2);
    return c;
}

void alignFastRamMonitor(const pv::ExclusiveMonitorConfig& config, FastRAM::Handle& fast) {
    if (!fast.acquire()) return;
    FastRAM::BusMaster& f = *fast.get();
    if (f.monitorConfigFixed) return;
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
    alignFastRamMonitor(config, fastRam_);
}

// One per master: two end-point handlers, one per world, that open the master's entry once the
// exclusive read has completed.
struct L1CacheModellingOffExclusiveMonitor::Tracker {
    struct Face : pv::Channel<pv::AccessRead>::Handler {
        Tracker* tracker = nullptr;
        bool nonSecure = false;
        pv::Tx_Result handle(pv::DownstreamRequest<pv::AccessRead>& r) override {
            pv::Tx_Result result = pv::forwardToNextHandler<pv::AccessRead>(this, r);
            if (result.isOK()) tracker->opened(r, nonSecure);
            return result;
        }
        bool pageInterest() const override { return true; }
    };
    Tracker(uint32_t master, L1CacheModellingOffExclusiveMonitor& m) : masterId(master), monitor(m) {
        faces[0].tracker = faces[1].tracker = this;
        faces[1].nonSecure = true;
    }
    void opened(pv::DownstreamRequest<pv::AccessRead>& r, bool ns) {
        if (!entry || !entry->isExclusiveFor(masterId)) entry = &monitor.findOrAllocateMonitor(masterId);
        const uint64_t address = (r.channel->accessPath | (r.address & 0xFFF)) & monitor.config.granule_mask;
        monitor.reserveMonitor(*entry, masterId, ns, address, r.tx ? r.tx->sizeCode : -1, r.address,
                               r.channel->targetBase);
    }
    Face faces[2];
    pv::ExclusiveMonitor::Impl::Monitor* entry = nullptr;
    uint32_t masterId;
    L1CacheModellingOffExclusiveMonitor& monitor;
};

L1CacheModellingOffExclusiveMonitor::L1CacheModellingOffExclusiveMonitor(uint32_t monitors, uint64_t granuleBytes,
                                                                         bool clearOnStexSuccess,
                                                                         bool clearOnStexMismatch,
                                                                         bool clearOnStoreFromSameMaster,
                                                                         bool clearOnAtomicFromSameMaster)
    : CacheModellingOffExclusiveMonitor(this, monitors, granuleBytes, clearOnStexSuccess, clearOnStexMismatch,
                                        clearOnStoreFromSameMaster, clearOnAtomicFromSameMaster, false) {}

L1CacheModellingOffExclusiveMonitor::~L1CacheModellingOffExclusiveMonitor() = default;

void L1CacheModellingOffExclusiveMonitor::classifyAccess(pv::RemapRequest& r) {
    const pv::TransactionAttributes& a = *r.attributes;
    if (!(r.isRead && a.isExclusive() && a.domain() != 0)) {
        pv::ExclusiveMonitor::Impl::classifyAccess(r);
        return;
    }
    std::unique_ptr<Tracker>& t = trackers_[a.masterId];
    if (!t) t.reset(new Tracker(a.masterId, *this));
    r.extraReadHandler = &t->faces[a.isNonSecure() ? 1 : 0];
}

void L1CacheModellingOffExclusiveMonitor::traceMonitor(uint32_t, bool open, uint64_t, bool, int32_t, uint32_t) {
    if (open)
        ++clearedEntries;
    else
        ++openedEntries;
}

void L1CacheModellingOffExclusiveMonitor::clearByAddress(uint64_t start, uint64_t) {
    const bool ns = (start >> 63) & 1;
    const uint64_t address = start & 0x00FFFFFFFFFFFFFFull;
    for (auto& n : trackers_) {
        Tracker& t = *n.second;
        if (!t.entry || !t.entry->isExclusiveFor(t.masterId)) continue;
        if (!t.entry->matches(ns, address, false, true, -1)) continue;
        t.entry->clear(10);
        t.entry = nullptr;
    }
}

} // namespace cache
