// Where requests entering the system cache go: the cache itself (home-node path), the on-chip
// memory, the configuration space, an HN-I port, the CCIX gateway or nowhere; and, for the
// home-node traffic leaving the cache, which SN-F, SBSX or HN-I port serves it ("snf_mapper").
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "hln310/config.h"
#include "hln310/control_if.h"
#include "hln310/sam_interface.h"
#include "mfw/component.h"
#include "mfw/component_trace.h"
#include "mfw/factory.h"
#include "mfw/parameters.h"
#include "mfw/trace_source.h"
#include "pv/bus_mapper.h"
#include "pv/bus_ports.h"

namespace HLN310Interconnect {

// What the system cache asks for every request page.
class TargetRemap {
public:
    virtual ~TargetRemap() = default;
    // 0 the cache, 1 CCIX, 2 on-chip memory, 3 configuration space, 5 + n HN-I port n,
    // kAbort nowhere; a result r other than 0 leaves through the cache's "downstream" port r - 1.
    virtual uint32_t remap(uint32_t requester, uint64_t page, uint32_t& hniIndex) = 0;
    // The system-cache region of an address, -1 for none.
    virtual int32_t regionOf(uint64_t address) = 0;
};

// What the register handler tells the routing.
class SystemCacheInterface {
public:
    virtual ~SystemCacheInterface() = default;
    // The address maps changed: every cached slave-node decision is dropped.
    virtual void announceBusMapChange() = 0;
    virtual control_if* cacheControl() = 0;
};

class system_cache : public TargetRemap, public SystemCacheInterface {
public:
    static constexpr uint32_t kAbort = 0xFFFFFFFFu;
    static constexpr uint32_t kIoPortLimit = 16;
    static constexpr uint32_t kFirstIoDownstreamPort = 4;

    struct trace_cache_access_t : trace_source_t<void(uint64_t)> {
        void defineFields() override;
    };
    struct trace_downstream_access_t : trace_source_t<void(uint64_t, uint32_t, trace_fixed_length_string<10>)> {
        void defineFields() override;
    };

    system_cache();
    ~system_cache() override;
    system_cache(const system_cache&) = delete;
    system_cache& operator=(const system_cache&) = delete;

    // The cache child's parameters: params with the sizes, counts and port sets of the
    // configuration set over it.
    static mfw::Params cacheParameters(const hln_base_config& config, const mfw::Params& params);
    // Takes the settings below from the configuration and params (SN hashing only with the
    // cache state modelled) and returns the cache child's parameters.
    // A private copy of the configuration is kept from here on (a copy held before goes).
    mfw::Params configure(const hln_base_config& config, const mfw::Params& params);
    // The copy configure() took; null before.
    const hln_base_config* configurationCopy() const { return configuration_.get(); }

    // Settings from the mesh configuration, before createCacheComponents.
    bool snHashing = false;
    uint64_t configBase = 0;
    uint32_t configShift = 26;
    uint32_t firstIoPort = 0; // SN-F count + SBSX count
    void setSam(SamInterface* sam) { sam_ = sam; }
    void setOcm(OcmInterface* ocm) { ocm_ = ocm; }

    // Creates, as children of owner, the cache (from cacheFactory, released here), "snf_mapper",
    // "hnf_exclusive_monitor" and one "hni_exclusive_monitor<n>" per "num_master_io_ports"
    // (1 when absent, at most 16), wires them and hands the cache this object as its remap.
    // The cache component implements control_if and has the port array "downstream".
    // Children are named "<owner>:<instance>" and join the owner through adopt when given
    // (a component shell's own children), else through addChild.
    void createCacheComponents(mfw::ComponentBase& owner, mfw::SimulationContext* context, const mfw::Params& params,
                               mfw::ComponentFactory* cacheFactory, const ChildAdopter& adopt = {});

    uint32_t remap(uint32_t requester, uint64_t page, uint32_t& hniIndex) override;
    int32_t regionOf(uint64_t address) override;
    // Also tells the cache, which drops the routes it took.
    void announceBusMapChange() override;
    control_if* cacheControl() override { return cacheControlIf(); }
    control_if* cacheControlIf() const { return cacheControlIf_; }
    // The mapper's "control" port, through which its cached decisions are dropped.
    pv::PVBusMapperControl& slaveMapperControl() { return slaveMapperControl_; }
    // The slave-node mapper's decision for a home-node request.
    unsigned remapSlaveAccess(pv::RemapRequest& request);

    mfw::ComponentBase* cache() const { return cache_; }
    pv::PVBusMapper* slaveMapper() const { return slaveMapper_; }
    // Home-node traffic from the cache comes in here (the monitor in front of the mapper).
    pv::Bus* homeInput();
    // Output i of the slave-node mapper: SN i below firstIoPort, HN-I (i - firstIoPort) above.
    pv::Bus* slaveOutput(uint32_t i);
    // HN-I output n, behind its exclusive monitor.
    pv::Bus& ioPort(uint32_t n) { return ioPorts()[n < ioPortLimit_ ? n : 0]; }
    mfw::ComponentBase* ioMonitor(uint32_t n) const { return n < ioPortLimit_ ? ioMonitors()[n] : nullptr; }
    std::array<pv::Bus, kIoPortLimit>& ioPorts() { return ioPorts_; }
    const std::array<mfw::ComponentBase*, kIoPortLimit>& ioMonitors() const { return ioMonitors_; }
    uint32_t ioPortLimit() const { return ioPortLimit_; }
    mfw::ComponentBase* homeMonitor() const { return homeMonitor_; }
    // Downstream routing, then cache routing.
    void registerTraceSources(mfw::ComponentTrace& set);

    trace_cache_access_t cacheAccessTrace;
    trace_downstream_access_t downstreamTrace;

protected:
    // What this variant makes of the routes below 5 other than 0; false: the plain HN-I rule.
    virtual bool lowRoute(uint32_t route, uint32_t& hniIndex, uint32_t& result, const char*& type);
    SamInterface* sam_ = nullptr;
    OcmInterface* ocm_ = nullptr;

private:
    uint32_t outputs() const;
    mfw::ComponentBase* cache_ = nullptr; // children of the owner
    control_if* cacheControlIf_ = nullptr;
    std::unique_ptr<hln_base_config> configuration_;
    pv::PVBusMapper* slaveMapper_ = nullptr;
    pv::PVBusMapperControl slaveMapperControl_;
    mfw::ComponentBase* homeMonitor_ = nullptr;
    std::array<mfw::ComponentBase*, kIoPortLimit> ioMonitors_{};
    std::array<pv::Bus, kIoPortLimit> ioPorts_;
    uint32_t ioPortLimit_ = kIoPortLimit; // entries of ioMonitors_ and ioPorts_
    uint32_t downstreamPorts_ = 0; // "num_downstream_ports"; 0: not limited
};

// The variant the mesh builds: route 3 is the CCIX gateway (result 1).
class system_cache_cml : public system_cache {
public:
    static constexpr uint32_t kCcixRoute = 3;

protected:
    bool lowRoute(uint32_t route, uint32_t& hniIndex, uint32_t& result, const char*& type) override;
};

} // namespace HLN310Interconnect
