#include "pcie/pvbus2pci.h"

#include "gen/component_factory.h"
#include "mfw/component_trace.h"
#include "pv/bus_mapper.h"
#include "pv/huve_trace_stub.h"
#include "pv/single_value_slave.h"
#include "vqm/printers.h"
#include "named_factory.h"

namespace pcie {

namespace {
gen::ShellProperties bridgeShellProperties() {
    gen::ShellProperties p;
    p.componentName = "PVBus2PCI_2";
    p.componentType = "Peripheral";
    p.description = "PVBus2PCI_2";
    return p;
}
// The host-to-PCIe bridge's decisions are the router's own.
class host_bridge_router_t : public Transaction_router_t {
public:
    using Transaction_router_t::Transaction_router_t;
    unsigned remap_config(pv::RemapRequest& r) override { return route_config_access(r); }
    unsigned remap_memory(pv::RemapRequest& r) override { return route_memory_access(r); }
    unsigned remap_id_routed(pv::RemapRequest& r) override { return route_id_routed_access(r); }
};
} // namespace

std::unique_ptr<mfw::HUVEBase> makeRouterDebugObject(mfw::SimulationContext* context, pcie_tracer_t& tracer) {
    static const char kName[] = "transaction_router_tracer"; // its kind and its own name
    auto stub = std::make_unique<pcie_huve_t>(context, kName, kName, nullptr);
    for (mfw::EventSourceBase* s : tracer.sources()) stub->addTraceSource(s);
    return stub;
}

PVBus2PCI_t::PVBus2PCI_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell("PVBus2PCI_2", name, context, params, bridgeShellProperties()) {
    // Its debug view shows trace sources only, no registers.
    omitExtendedFeaturesRegister();
    streamOffset_ = getIntParameterByName(params, "id", 0) * 0x10000u;
    router_.reset(new host_bridge_router_t(*this, context, int32_t(intParameter("diagnostics_level"))));
    router_->setDownstreamName("aggregate");
    dmaModifier_ = static_cast<pv::PVBusMapper*>(adoptChild(
        "dma_attr_modifier", new pv::PVBusMapper(childInstanceName("dma_attr_modifier"), context, 1, 1, params)));
    finishControl();

    Transaction_router_t& r = *router_;
    readAsOnes_.reset(pv::makeSingleValueSlave(pv::SingleValueSlaveConfig({0xFF}, 0)));
    r.configMapper().masterPort(kUnclaimedOutput).connectTo(*readAsOnes_);
    r.deviceMapper().masterPort(kUnclaimedOutput).connectTo(*readAsOnes_);
    r.dmaOutput().connectTo(dmaModifier_->slavePort(0));
    dmaModifier_->masterPort(0).connectTo(pvbus_dma_m);
    dmaControl_.remap.bindFunction([this](pv::RemapRequest& q) {
        // The bridge's stream offset is added to the stream ID; the upper half stays.
        pv::TransactionAttributes& a = *q.attributes;
        a.extraWord = (a.extraWord & ~uint64_t(0xFFFFFFFF)) | uint32_t(uint32_t(a.extraWord) + streamOffset_);
        return 0u;
    });
    dmaModifier_->control.connectTo(dmaControl_);
    r.reset_in.setValue.bindFunction([this](mfw::Signal::State s) { resetInput(s); });

    publishPort("pvbus_config_s", &r.configInput());
    publishPort("pvbus_mem_s", &r.memoryInput());
    publishPort("pvbus_dma_m", &pvbus_dma_m);
    static const char* const lines[4] = {"inta_m", "intb_m", "intc_m", "intd_m"};
    for (unsigned k = 0; k < 4; ++k) publishPort(lines[k], &r.intx[k]);
    publishPort("serr_m", &r.serr);
    publishPort("pvbus_id_routed_s", &r.idRoutedInput());
    publishPort("reset_in", &r.reset_in);
    reapplyParameters();
}

PVBus2PCI_t::~PVBus2PCI_t() = default;

mfw::Port* PVBus2PCI_t::lookupPort(const std::string& name) {
    if (mfw::Port* p = gen::ComponentShell::lookupPort(name)) return p;
    return router_->lookupDownstream(name);
}

void PVBus2PCI_t::publishDeferredPorts() { router_->makeAllDownstream(); }

std::unique_ptr<mfw::HUVEBase> PVBus2PCI_t::createDebugObject() {
    return makeRouterDebugObject(context(), router_->tracer());
}

void PVBus2PCI_t::initCode() {
    forwardInit();
    router_->init_downstream();
}

void PVBus2PCI_t::resetCode(int level) {
    forwardReset(level);
    router_->reset_router();
    router_->downstream_reset.setValue(mfw::Signal::Clear);
}

void PVBus2PCI_t::resetInput(mfw::Signal::State s) {
    Transaction_router_t& r = *router_;
    if (uint32_t(s) == r.last_reset_in) return;
    r.last_reset_in = s;
    if (s == mfw::Signal::Clear) {
        r.downstream_reset.setValue(mfw::Signal::Clear);
        return;
    }
    r.reset_router();
    r.downstream_reset.setValue(mfw::Signal::Set);
}

} // namespace pcie

PCIE_FACTORY_MAKER(pcie::PVBus2PCI_Factory, PVBus2PCI_2, makePVBus2PCI_Factory);
