// The mesh interconnect component "HLN310": requesters enter on the upstream buses, the system
// cache and the address decoding send each access on to memory, an I/O home node or the
// configuration registers, and cluster events cross the CCIX links.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gen/component_shell.h"
#include "hln310/config.h"
#include "hln310/event_links.h"
#include "hln310/register_handler.h"
#include "hln310/register_interface.h"
#include "hln310/target_remap.h"
#include "mfw/factory.h"
#include "mfw/standard_ports.h"
#include "mfw/trace_source.h"
#include "pv/bus_mapper.h"
#include "pv/bus_ports.h"
#include "pv/system_coherency.h"

namespace HLN310Interconnect {

// The system-cache side of the mesh: the cache child, the SN-F mapper, the exclusive monitors,
// the buses to the HN-I ports and the routing the cache asks for every request page.
class system_cache : public TargetRemap {
public:
    static constexpr uint32_t kHniPorts = 16;
    struct trace_cache_access_t : trace_source_t<void(uint64_t)> {
        void defineFields() override;
    };
    struct trace_downstream_access_t : trace_source_t<void(uint64_t, uint32_t, trace_fixed_length_string<10>)> {
        void defineFields() override;
    };

    system_cache() : ioPorts(kHniPorts) {}
    virtual ~system_cache() = default;

    // The cache child's parameters: the component's own map with the sizes, counts and port
    // sets of the configuration set over it.
    static mfw::Params cacheParameters(const hln_base_config& config, const mfw::Params& params);
    // Builds the children as the component's (the cache through its type's factory).
    void configure(gen::ComponentShell& owner, const hln_base_config& config, const mfw::Params& params);

    uint32_t remap(uint32_t requester, uint64_t page, uint32_t& hniIndex) override;
    int32_t regionOf(uint64_t address) override;
    // Where the SN-F mapper sends an access on the home-node path.
    unsigned remapSlaveAccess(pv::RemapRequest& r);
    // Cached routes are dropped after the address maps change.
    void announceBusMapChange();
    control_if* cacheControl() const { return cacheControl_; }

    mfw::ComponentBase* cache = nullptr;
    mfw::ComponentBase* mapper = nullptr;
    mfw::ComponentBase* hnfMonitor = nullptr;
    std::vector<mfw::ComponentBase*> hniMonitors;
    pv::PVBusMapperControl mapperControl;
    std::vector<pv::Bus> ioPorts;
    SamInterface* sam = nullptr;
    const hln310_register_handler* decoding = nullptr;
    OcmInterface* ocm = nullptr;
    uint32_t configShift = 26;
    uint64_t configBase = 0;
    bool snHashing = false;
    uint32_t firstIoPort = 0;
    trace_cache_access_t cacheTrace;
    trace_downstream_access_t downstreamTrace;

private:
    control_if* cacheControl_ = nullptr;
};

class HLN310 : public gen::ComponentShell {
public:
    static constexpr uint32_t kRnfPorts = 64, kRniPorts = 96, kSnfPorts = 8, kHniPorts = 16, kLinkPorts = 6;

    HLN310(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~HLN310() override;

    const hln310_configuration& configuration() const { return config_; }
    hln310_register_handler& registerHandler() { return handler_; }
    system_cache& systemCache() { return cache_; }
    event_links& events() { return *events_; }
    simple_register_interface& registerInterface() { return *registers_; }
    // The register model back to reset ("reset_in" at 0 and the reset behaviour).
    void resetRegisterModel();

    void initCode() override;
    void resetCode(int level) override;
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;

    mfw::Signal reset_in;
    std::array<pv::Bus, kRnfPorts> pvbus_s_rnf;
    std::array<pv::Bus, kRniPorts> pvbus_s_rni;
    std::array<pv::Bus, kSnfPorts> pvbus_m_snf;
    std::array<pv::Bus, kHniPorts> pvbus_m_hni;
    std::array<pv::SystemCoherencyInterfacePort, kRnfPorts> rnf_sci_s;
    std::array<pv::SystemCoherencyInterfacePort, kRniPorts> rni_sci_s;
    std::array<mfw::Signal, kRnfPorts> rnf_upstream_reset_in;
    std::array<mfw::Signal, kRniPorts> rni_upstream_reset_in;
    pv::Bus pvbus_m_cml, pvbus_s_cml;
    // Where the cache's on-chip-memory port leads (the on-chip memory is built behind it).
    pv::Bus ocmBus;

private:
    void wire();
    void interconnect();
    void addTraceSources();

    hln310_register_handler handler_;
    system_cache cache_;
    hln310_configuration config_;
    std::unique_ptr<simple_register_interface> registers_;
    std::unique_ptr<event_links> events_;
    mfw::Params params_;
    bool tracesAdded_ = false;
};

// The factory the compute subsystem asks for: entries "" (the mesh) and "hln310_cache".
mfw::ComponentFactory* makeHLN310_Factory();

} // namespace HLN310Interconnect
