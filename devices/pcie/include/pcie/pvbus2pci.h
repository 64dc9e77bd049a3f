// "PVBus2PCI_2": joins the system bus to one PCIe hierarchy through its transaction router.
#pragma once

#include "gen/component_factory.h"
#include "gen/component_shell.h"
#include "mfw/standard_ports.h"
#include "pcie/router.h"
#include "pv/bus_ports.h"

#include <memory>

namespace pv { class PVBusMapper; }

namespace pcie {

// Every debug object of the fabric: a trace-only interface that lists the router's sources,
// named "transaction_router_tracer" as its kind and as itself.
std::unique_ptr<mfw::HUVEBase> makeRouterDebugObject(mfw::SimulationContext* context, pcie_tracer_t& tracer);

class PVBus2PCI_t : public gen::ComponentShell {
public:
    PVBus2PCI_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~PVBus2PCI_t() override;

    Transaction_router_t& router() { return *router_; }
    uint32_t streamOffset() const { return streamOffset_; }

    void initCode() override;
    void resetCode(int level) override;
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;
    // Also makes a downstream port ("aggregate[i]") on first look-up.
    mfw::Port* lookupPort(const std::string& name) override;

    pv::Bus pvbus_dma_m;

protected:
    void publishDeferredPorts() override;

private:
    void resetInput(mfw::Signal::State s);

    std::unique_ptr<Transaction_router_t> router_;
    std::unique_ptr<pv::Bus> readAsOnes_;
    uint32_t streamOffset_ = 0;
    pv::PVBusMapper* dmaModifier_ = nullptr;
    pv::PVBusMapperControl dmaControl_;
};

// The factory of "PVBus2PCI_2".
class PVBus2PCI_Factory : public gen::ComponentFactoryClass<PVBus2PCI_t> {
public:
    PVBus2PCI_Factory() : gen::ComponentFactoryClass<PVBus2PCI_t>("PVBus2PCI_2") {
        // Made with its entry in place.
        getSubcomponentCount();
    }
};

} // namespace pcie

// A new factory of "PVBus2PCI_2" (`pcie::PVBus2PCI_Factory`), one reference held.
mfw::ComponentFactory* makePVBus2PCI_Factory();
