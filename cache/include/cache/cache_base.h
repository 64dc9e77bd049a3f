// The shell a cache component stands on: the component, its two bus faces, its DVM node, its
// memory viewer, its handler of the bus map's events, the plain exclusive monitor's interface and
// its debug interface, with the cache's operations that each face's entries call and the hooks its
// life-cycle behaviours call.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <utility>

#include "cache/debug_view.h"
#include "gen/component_shell.h"
#include "pv/bus_node.h"
#include "pv/dvm_node.h"
#include "pv/exclusive_monitor.h"
#include "pv/master_adaptor.h"
#include "pv/slave_adaptor.h"

namespace pv {

class CacheBase : public gen::ComponentShell,
                  public pvbusslave_t::device_if,
                  public pvbusmaster_t::device_if,
                  public DVMNodeSimpleImpl,
                  public simple_memory_viewer_if,
                  public BusNode::Handler,
                  public ExclusiveMonitor::ExternalInterface,
                  public debug_if {
public:
    // The component's own arguments. The DVM node takes the cache's name once the cache has one;
    // the cache answers the bus map's events from when it listens (startListening).
    template <class... Args>
    explicit CacheBase(Args&&... args)
        : gen::ComponentShell(std::forward<Args>(args)...), DVMNodeSimpleImpl("Unknown") {
        BusMapSingleton::instance().removeHandler(this);
    }
    ~CacheBase() override = default;

    // The component's name, not the DVM node's.
    using gen::ComponentShell::getName;

    // --- pv::pvbusslave_t::device_if: requests from upstream ports
    Tx_Result read(uint32_t port, ReadTransaction t) final { return upstreamRead(port, t); }
    Tx_Result write(uint32_t port, WriteTransaction t) final { return upstreamWrite(port, t); }
    Tx_Result debugRead(uint32_t port, ReadTransaction t) final { return upstreamDebugRead(port, t); }
    Tx_Result debugWrite(uint32_t port, WriteTransaction t) final { return upstreamDebugWrite(port, t); }
    uint32_t remapPage(uint32_t port, TransactionAttributes* attributes, uint64_t pageBase, bool isRead) final {
        return remapUpstreamPage(port, attributes, pageBase, isRead);
    }
    // --- pv::pvbusmaster_t::device_if: snoops from downstream ports
    void aceSnoopRequest(uint32_t port, ACE::SnoopRequest* request) final { downstreamSnoop(port, request); }
    void debugACESnoopRequest(uint32_t port, ACE::SnoopRequest* request) final {
        downstreamDebugSnoop(port, request);
    }

    virtual Tx_Result upstreamRead(uint32_t port, ReadTransaction t) = 0;
    virtual Tx_Result upstreamWrite(uint32_t port, WriteTransaction t) = 0;
    virtual Tx_Result upstreamDebugRead(uint32_t port, ReadTransaction t) = 0;
    virtual Tx_Result upstreamDebugWrite(uint32_t port, WriteTransaction t) = 0;
    // No decision per page: a cache decides per request, in `remap`.
    virtual uint32_t remapUpstreamPage(uint32_t port, TransactionAttributes* attributes, uint64_t pageBase,
                                       bool isRead) {
        (void)port, (void)attributes, (void)pageBase, (void)isRead;
        return 0;
    }
    virtual void downstreamSnoop(uint32_t port, ACE::SnoopRequest* request) = 0;
    virtual void downstreamDebugSnoop(uint32_t port, ACE::SnoopRequest* request) = 0;

    // --- pv::ExclusiveMonitor::ExternalInterface: the plain exclusive monitor cleared a reservation
    void monitorCleared(uint32_t masterId, uint64_t address, uint32_t log2Width, bool nonSecure) final {
        exclusiveMonitorRequest(masterId, address, log2Width, nonSecure);
    }
    virtual void exclusiveMonitorRequest(uint32_t masterId, uint64_t address, uint32_t log2Width, bool nonSecure) {
        (void)masterId, (void)address, (void)log2Width, (void)nonSecure;
    }

    // --- pv::BusNode::Handler: an event of the bus map; 1 when the cache took it.
    bool handleBusMapEvent(int kind, const char* text) final {
        (void)text;
        return onBusMapEvent(kind) != 0;
    }
    virtual uint32_t onBusMapEvent(int code) {
        (void)code;
        return 0;
    }
    // The cache's place among the map's handlers: taken when it starts listening, left when it
    // stops (before it takes its ports apart).
    void startListening() {
        BusMapSingleton::instance().removeHandler(this);
        BusMapSingleton::instance().addHandler(this);
    }
    void stopListening() { BusMapSingleton::instance().removeHandler(this); }

    // --- pv::simple_memory_viewer_if: the cache's contents, read-only, from its debug view
    const char* viewerName() const override { return cache::CacheDebugView::kViewerName; }
    const char* viewerDescription() const override { return cache::CacheDebugView::kViewerDescription; }
    Tx_Result viewRead(uint64_t address, bool nonSecure, int32_t sizeCode, uint64_t count,
                       uint8_t* destination) override;

    // --- pv::debug_if: the cache's geometry, entries and monitors, from its debug view
    uint64_t getSetsAndWays() const override;
    uint32_t getLineLength() const override;
    bool isCacheModelled() const override;
    uint32_t getNumberOfEntries() const override;
    uint32_t setWayToEntry(uint32_t set, uint32_t way) const override;
    uint64_t entryToSetWay(uint32_t entry) const override;
    uint64_t getEntryTag(uint32_t entry) const override;
    const uint8_t* getEntryView(uint32_t entry) const override;
    bool isMonitorEntryExclusive(uint32_t i) const override;
    uint64_t getMonitorEntryAddress(uint32_t i) const override;
    uint32_t getMonitorEntryMaster(uint32_t i) const override;
    uint32_t getNumberOfMonitorEntries() const override;
    bool isCacheStateModelledForDebug() const override;
    // A debugger's change of cache-state modelling; true when the state is as asked.
    bool setCacheStateModelledForDebug(bool on) override = 0;

    // Hooks of "init" (after the hazard checker is set up), "interconnect", the simulation reset,
    // "reset_in" entering and leaving reset, "terminate" and "disconnect"; empty here.
    virtual void onInit() {}
    virtual void onInterconnect() {}
    virtual void onSimulationReset() {}
    virtual void onResetAsserted() {}
    virtual void onResetReleased() {}
    virtual void onTerminate() {}
    virtual void onDisconnect() {}
    // Where verbose notes and error notes go: the standard error stream.
    virtual std::ostream& verboseStream();
    virtual std::ostream& errorStream();

protected:
    // The view the viewer and the debug interface answer from; the cache sets it as it is built.
    cache::CacheDebugView* debugView_ = nullptr;
};

} // namespace pv
