// The mesh interconnect component "HLN310": requesters enter on the upstream buses, the system
// cache and the address decoding send each access on to memory, an I/O home node or the
// configuration registers, and cluster events cross the CCIX links.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gen/component_shell.h"
#include "hln310/config.h"
#include "hln310/event_links.h"
#include "hln310/register_handler.h"
#include "hln310/register_interface.h"
#include "hln310/ocm.h"
#include "hln310/system_cache_routing.h"
#include "mfw/factory.h"
#include "mfw/lazy_port_row.h"
#include "mfw/standard_ports.h"
#include "mfw/trace_source.h"
#include "pv/bus_mapper.h"
#include "pv/bus_ports.h"
#include "pv/system_coherency.h"

namespace HLN310Interconnect {

// One array of the mesh's ports, each made on first use and published then as "<name>[i]": a
// board wires the requesters and nodes its mesh has and leaves the rest. A port not made is
// unbound and unconnected.
template <class P, std::size_t N> class port_row : public mfw::LazyPortRow<P, N> {
public:
    // Publishes the ports made so far; later ones as they are made.
    void publishAs(gen::ComponentShell& owner, const char* name) {
        owner_ = &owner;
        name_ = name;
        for (std::size_t i = 0; i < N; ++i)
            if (P* p = this->made(i)) owner.publishPortArrayElement(name, p, unsigned(i));
        this->setMaker([this](P& p, unsigned i) { owner_->publishPortArrayElement(name_, &p, i); });
    }
    // The port that `name` spells if it is one not yet made (making it), else null: a port made
    // before was published then, so missing now means unpublished.
    mfw::Port* lookup(const std::string& name) {
        if (!owner_) return nullptr;
        const long i = mfw::indexedPortIndex(name, name_, N);
        return i < 0 || this->made(std::size_t(i)) ? nullptr : &(*this)[std::size_t(i)];
    }

private:
    gen::ComponentShell* owner_ = nullptr;
    const char* name_ = "";
};

class HLN310 : public gen::ComponentShell {
public:
    static constexpr uint32_t kRnfPorts = 64, kRniPorts = 96, kSnfPorts = 8, kHniPorts = 16, kLinkPorts = 6;

    HLN310(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~HLN310() override;

    const hln310_configuration& configuration() const { return config_; }
    hln310_register_handler& registerHandler() { return handler_; }
    system_cache_cml& systemCache() { return cache_; }
    simple_ocm& ocm() { return ocm_; }
    event_links& events() { return *events_; }
    simple_register_interface& registerInterface() { return *registers_; }
    // The register model back to reset ("reset_in" at 0 and the reset behaviour).
    void resetRegisterModel();

    void initCode() override;
    void resetCode(int level) override;
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;

    mfw::Signal reset_in;
    port_row<pv::Bus, kRnfPorts> pvbus_s_rnf;
    port_row<pv::Bus, kRniPorts> pvbus_s_rni;
    port_row<pv::Bus, kSnfPorts> pvbus_m_snf;
    port_row<pv::Bus, kHniPorts> pvbus_m_hni;
    port_row<pv::SystemCoherencyInterfacePort, kRnfPorts> rnf_sci_s;
    port_row<pv::SystemCoherencyInterfacePort, kRniPorts> rni_sci_s;
    port_row<mfw::Signal, kRnfPorts> rnf_upstream_reset_in;
    port_row<mfw::Signal, kRniPorts> rni_upstream_reset_in;
    pv::Bus pvbus_m_cml, pvbus_s_cml;

    // Also makes a port of the arrays above on first look-up.
    mfw::Port* lookupPort(const std::string& name) override;

protected:
    void publishDeferredPorts() override;

private:
    void wire();
    void buildOcm();
    void interconnect();
    void addTraceSources();
    // A shell's child joins this component's children (control forwarding, debug map).
    ChildAdopter adopter();

    hln310_register_handler handler_;
    system_cache_cml cache_;
    hln310_configuration config_;
    simple_ocm ocm_;
    simple_register_interface* registers_ = nullptr; // a child: the component deletes it
    std::unique_ptr<event_links> events_;
    mfw::Params params_;
    bool tracesAdded_ = false;
};

// The factory the compute subsystem asks for: entries "" (the mesh) and "hln310_cache".
mfw::ComponentFactory* makeHLN310_Factory();

} // namespace HLN310Interconnect
