// The shell a cache component stands on: the component, its two bus faces, and the cache's
// operations that each face's entries call, with the hooks its life-cycle behaviours call.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "gen/component_shell.h"
#include "pv/exclusive_monitor.h"
#include "pv/master_adaptor.h"
#include "pv/slave_adaptor.h"

namespace pv {

class CacheBase : public gen::ComponentShell,
                  public pvbusslave_t::device_if,
                  public pvbusmaster_t::device_if,
                  public ExclusiveMonitor::ExternalInterface {
public:
    using gen::ComponentShell::ComponentShell;
    ~CacheBase() override = default;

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
    virtual uint32_t onBusMapEvent(int code) {
        (void)code;
        return 0;
    }

    // --- pv::debug_if: a debugger's change of cache-state modelling; true when the state is as asked.
    virtual bool setCacheStateModelledForDebug(bool on) = 0;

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
};

} // namespace pv
