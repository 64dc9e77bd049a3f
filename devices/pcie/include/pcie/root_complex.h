// "PCIeRootComplex": the board's whole PCIe hierarchy behind three slave ports (configuration,
// memory, ID-routed), one DMA master, INTA-D, SERR and a reset input. It builds one host-to-PCIe
// bridge per root bridge and below each a tree of root ports, switches and endpoints, from the
// built-in tree or a hierarchy file. After construction it only forwards.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gen/component_factory.h"
#include "gen/component_shell.h"
#include "mfw/standard_ports.h"
#include "pcie/device_port.h"
#include "pcie/tree_parser.h"
#include "pv/bus_ports.h"

namespace pv {
class RemapRequest;
class BusDecoder;
class PVBusMapper;
class PVBusMapperControl;
} // namespace pv

namespace pcie {

class PVBus2PCI_t;

// A new factory of the type a device kind of the tree is built as (one reference held); null
// for an unknown kind.
mfw::ComponentFactory* makeEndpointFactoryForKind(const std::string& kind);

class PCIeRootComplex_t : public gen::ComponentShell {
public:
    PCIeRootComplex_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~PCIeRootComplex_t() override;

    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;
    void interconnectCode() override;

    const std::string& pendingMessage() const { return pendingMessage_; }
    unsigned hostBridgeCount() const { return unsigned(bridges_.size()); }
    PVBus2PCI_t& hostBridge(unsigned i) const { return *bridges_.at(i); }
    const parameter_table_t& rootBridgeParameters() const { return rootBridgeParameters_; }
    // The ID-routing mapper's choice: address bits 33:28 name the host-to-PCIe bridge.
    static unsigned routeById(pv::RemapRequest& request);

    pv::Bus pvbus_dma_m;
    mfw::Signal inta_m, intb_m, intc_m, intd_m, serr_m;
    mfw::Signal reset_in;

private:
    // The built-in tree: the host bridge function, two exercisers and a SATA controller on the
    // root bus, three root ports (the last with a switch of three downstream ports) and the
    // test engine.
    std::vector<PCIeTreeNode> buildDefaultHierarchy();
    void buildHostBridges(std::vector<PCIeTreeNode>& tree);
    PVBus2PCI_t& createHostToPCIeBridge(unsigned index, const mfw::Params& windows);
    void buildLevel(std::vector<PCIeTreeNode>& nodes, mfw::ComponentBase& parent, const char* portName);
    mfw::ComponentBase* createBridge(mfw::Port& parentPort, PCIeTreeNode& node);
    mfw::ComponentBase* createEndpoint(mfw::Port& parentPort, PCIeTreeNode& node);
    mfw::ComponentBase* createOfType(const std::string& type, const std::string& name, const mfw::Params& params);
    // Creates through `factory` (released here; none creates nothing).
    mfw::ComponentBase* createWith(mfw::ComponentFactory* factory, const std::string& name, const mfw::Params& params);

    mfw::Params params_;
    bool urRaoWi = false;
    parameter_table_t rootBridgeParameters_;
    std::string pendingMessage_;
    pv::BusDecoder* configDecoder_ = nullptr;
    pv::BusDecoder* memDecoder_ = nullptr;
    pv::PVBusMapper* idMapper_ = nullptr;
    std::unique_ptr<pv::PVBusMapperControl> idControl_;
    std::unique_ptr<pv::Bus> defaultSlave_;
    // The windows of the configuration and the memory decoder.
    pv::AddressMapControl configMap, memMap;
    std::vector<PVBus2PCI_t*> bridges_;
    // Every bridge's lines and reset meet the root complex's own ports through these.
    struct BridgeWires;
    std::vector<std::unique_ptr<BridgeWires>> wires_;
    // Per line, how many host-to-PCIe bridges assert it: a line is released only by the last.
    uint32_t asserted_[5] = {};
};

// The root complex's entry and then those of the default hierarchy's children, from the type's
// description tables.
class PCIeRootComplex_Factory : public gen::ComponentFactoryClass<PCIeRootComplex_t> {
public:
    PCIeRootComplex_Factory();
    // Lists the children's parameters under their names, each child type's factory made and
    // released in turn; the list is then kept. Building the factory runs it.
    void describeDefaultChildren() { getSubcomponentCount(); }
};

} // namespace pcie

// A new factory of "PCIeRootComplex" (`pcie::PCIeRootComplex_Factory`), one reference held.
mfw::ComponentFactory* makePCIeRootComplex_Factory();
