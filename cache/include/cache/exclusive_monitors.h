// Global exclusive monitors of a cache that does not model its line state. The plain monitor
// publishes no trace source of its own and, with the process-wide fast RAM in use, folds its
// configuration into the fast paths' one. The tracker variant records shareable exclusive loads
// when they complete at their end point, counts its events instead of tracing them, and drops
// reservations that a snoop from below reaches.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "pv/channel.h"
#include "pv/exclusive_monitor.h"
#include "pv/fast_ram.h"
#include "cache/statistics.h"

namespace cache {

class CacheModellingOffExclusiveMonitor : public pv::ExclusiveMonitor::Impl {
public:
    CacheModellingOffExclusiveMonitor(pv::ExclusiveMonitor::ExternalInterface* external, uint32_t monitors,
                                      uint64_t granuleBytes, bool clearOnStexSuccess, bool clearOnStexMismatch,
                                      bool clearOnStoreFromSameMaster, bool clearOnAtomicFromSameMaster,
                                      bool matchAccessWidth);
    void registerTraceSources(mfw::ComponentTrace*) override {}
    // Every entry the monitor opens or clears is told here after its trace; nothing by default.
    void traceMonitor(uint32_t masterId, bool open, uint64_t address, bool nonSecure, int32_t widthCode,
                      uint32_t trigger) override {
        pv::ExclusiveMonitor::Impl::traceMonitor(masterId, open, address, nonSecure, widthCode, trigger);
        monitorChanged(masterId, open, address, nonSecure);
    }
    virtual void monitorChanged(uint32_t masterId, bool cleared, uint64_t address, bool nonSecure) {
        (void)masterId, (void)cleared, (void)address, (void)nonSecure;
    }
    // A snoop from below reached [start, end]; only the tracker variant acts on it.
    virtual void clearByAddress(uint64_t start, uint64_t end) { (void)start, (void)end; }

private:
    FastRAM::Handle fastRam_; // the merged configuration lives as long as the monitor
};

// The configuration of a monitor over a granule of that many bytes (the highest set bit).
pv::ExclusiveMonitorConfig modellingOffMonitorConfig(uint32_t monitors, uint64_t granuleBytes, bool clearOnStexSuccess,
                                                    bool clearOnStexMismatch, bool clearOnStoreFromSameMaster,
                                                    bool clearOnAtomicFromSameMaster, bool matchAccessWidth);

// With KELVANE_FASTRAM set, merges `config` into the fast RAM's monitor configuration and says
// so on standard output: a conflict with an earlier merge, or (verbose) the first configuration.
// `holder` keeps the store (and so the merge) alive as long as the caller holds it.
void alignFastRamMonitor(const pv::ExclusiveMonitorConfig& config, FastRAM::Handle& holder);

class L1CacheModellingOffExclusiveMonitor : public CacheModellingOffExclusiveMonitor,
                                            public pv::ExclusiveMonitor::ExternalInterface {
public:
    // Its events are counted in the cache's statistics, `counts`.
    L1CacheModellingOffExclusiveMonitor(stats_t& counts, uint32_t monitors, uint64_t granuleBytes,
                                        bool clearOnStexSuccess, bool clearOnStexMismatch,
                                        bool clearOnStoreFromSameMaster, bool clearOnAtomicFromSameMaster);
    ~L1CacheModellingOffExclusiveMonitor() override;

    // Exclusive shareable reads get their master's tracker as end-point handler; the rest go
    // by the generic rules.
    void classifyAccess(pv::RemapRequest& request) override;
    void traceMonitor(uint32_t masterId, bool open, uint64_t address, bool nonSecure, int32_t widthCode,
                      uint32_t trigger) override;
    // Counts an entry the monitor took for a master (`opened`) or cleared.
    void reportMonitorEvent(uint32_t masterId, bool opened);
    void clearByAddress(uint64_t start, uint64_t end) override;
    void monitorCleared(uint32_t, uint64_t, uint32_t, bool) override {}

    std::size_t trackerCount() const { return trackers_.size(); }

    struct ShadowMonitor {
        struct SharedExclusiveLoadTracker;
    };

private:
    stats_t& counts_;
    // The map owns its nodes, not the trackers: a read may still hold a tracker as its end-point
    // handler when the cache goes, so the trackers live as long as the simulation.
    std::unordered_map<uint32_t, ShadowMonitor::SharedExclusiveLoadTracker*> trackers_;
};

} // namespace cache
