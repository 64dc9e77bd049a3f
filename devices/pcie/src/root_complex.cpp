/*
 * Builds the host side of a PCIe hierarchy and wires it to the bus fabric. The constructor checks
 * the address windows, creates the decoders and the ID mapper, publishes the ports, then takes the
 * device tree from the built-in default or from a file and hands it to buildHostBridges. From
 * there buildLevel walks the tree recursively, while createBridge and createEndpoint instantiate
 * components through factories and connect them to their parent's numbered ports. Decoders and
 * mapper must exist before the first host bridge, since createHostToPCIeBridge connects to them. A
 * problem found while building waits in pendingMessage_ until interconnectCode reports it.
 */
#include "pcie/root_complex.h"

#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "mfw/parameter_lookup.h"
#include "mfw/parameters.h"
#include "pcie/pvbus2pci.h"
#include "pv/bus_decoder.h"
#include "pv/bus_logger.h"
#include "pv/bus_mapper.h"
#include "pv/huve_trace_stub.h"
#include "pv/single_value_slave.h"

namespace pcie {

namespace {

// The factory class and the shell properties take the type name from here. The registration at the
// end of the file repeats the text as a literal, so the two must change together.
const char* const kType = "PCIeRootComplex";
// The order is relied on: createHostToPCIeBridge reads the values into w[0] to w[5] by this index,
// a start followed by its inclusive end. The same names are keys of rootBridgeParameters_.
const char* const kWindows[] = {"ecam_start", "ecam_end_incl", "mem32_start", "mem32_end_incl", "mem64_start",
                                "mem64_end_incl"};

gen::ShellProperties rootComplexProperties() {
    gen::ShellProperties p;
    p.componentName = kType;
    p.componentType = "Peripheral";
    p.description = kType;
    return p;
}

// Unsigned with automatic base ("true" reads 1); absent reads 0.
uint64_t readU64(const mfw::Params& p, const std::string& name) { return ParameterEntry(p, name).toUInt64(); }

// The result refers to a static empty string or into the node's own parameters, so it holds just
// as long as those stay unchanged. createBridge and createEndpoint copy it before they write to
// n.params. A missing entry and an empty one look the same to the caller.
const std::string& nodeText(const PCIeTreeNode& n, std::string_view name) {
    static const std::string kEmpty;
    auto it = n.params.find(name);
    return it == n.params.end() ? kEmpty : it->value;
}

using ChildParameters = std::function<mfw::Params(const std::string& prefix)>;

// The prefix selects the parameters and the name is stored afterwards, so it replaces a "name" the
// prefix may have brought. Bridges pass null for deviceKind and get no "device_kind" entry.
PCIeTreeNode node(const ChildParameters& paramsFor, const std::string& name, const std::string& prefix,
                  PCIeTreeNodeKind kind, const char* deviceKind, std::vector<PCIeTreeNode> children = {}) {
    PCIeTreeNode n;
    n.kind = kind;
    n.params = paramsFor(prefix);
    n.params["name"] = name;
    if (deviceKind) n.params["device_kind"] = deviceKind;
    n.children = std::move(children);
    return n;
}

} // namespace

// The match is exact and case matters: "ahci" gives the AHCISATAEndpoint factory, "AHCI" gives
// null. The caller has to release the factory it gets; createWith does so and also accepts the
// null.
mfw::ComponentFactory* makeEndpointFactoryForKind(const std::string& kind) {
    const char* type = kind == "exerciser"          ? "ExerciserEndpoint"
                       : kind == "hostbridge"       ? "PCIeHostBridgeFunction"
                       : kind == "ahci"             ? "AHCISATAEndpoint"
                       : kind == "smmuv3testengine" ? "SMMUv3TestEnginePCI"
                                                    : nullptr;
    return type ? gen::newComponentFactory(type) : nullptr;
}

std::vector<PCIeTreeNode> PCIeRootComplex_t::buildDefaultHierarchy() {
    using K = PCIeTreeNodeKind;
    // A node's share of the parameters, with the defaults this type lists for it.
    const ChildParameters rc = [this](const std::string& prefix) { return childParameters(prefix); };
    auto ep = [&rc](const char* name, const char* kind) { return node(rc, name, name, K::Endpoint, kind); };
    auto br = [&rc](const char* name, std::vector<PCIeTreeNode> children) {
        return node(rc, name, name, K::Bridge, nullptr, std::move(children));
    };
    std::vector<PCIeTreeNode> tree;
    // Position decides the port: buildLevel connects entry i to element i of the parent's port
    // array, so hostbridge lands on 0, ahci0 on 3 and rootport0 on 4. Inserting an entry moves the
    // ones after it.
    tree.push_back(ep("hostbridge", "hostbridge"));
    tree.push_back(ep("exerciser0", "exerciser"));
    tree.push_back(ep("exerciser1", "exerciser"));
    tree.push_back(ep("ahci0", "ahci"));
    tree.push_back(br("rootport0", {ep("ahci1", "ahci")}));
    tree.push_back(br("rootport1", {ep("exerciser2", "exerciser"), ep("exerciser3", "exerciser")}));
    // This branch nests a switch: one upstream port with three downstream ports under it, the last
    // without children. A bridge with an empty list is still created; buildLevel then finds
    // nothing to add below it.
    tree.push_back(br("rootport2", {br("upstreamport0", {br("downstreamport0", {ep("ahci2", "ahci")}),
                                                         br("downstreamport1", {ep("exerciser4", "exerciser"),
                                                                                ep("exerciser5", "exerciser")}),
                                                         br("downstreamport2", {})})}));
    // The engine's parameters travel under the name of its factory entry.
    tree.push_back(node(rc, "smmuv3testengine0", "smmuv3testengine", K::Endpoint, "smmuv3testengine"));
    return tree;
}

// Bits 33:28 pick the host bridge, which matches the 64 outputs idMapper_ is made with. Address
// 0x10108000 gives 1 and so goes to pvbus2pci1; the bits below are left for that bridge to decode.
unsigned PCIeRootComplex_t::routeById(pv::RemapRequest& r) { return unsigned((r.address >> 28) & 0x3F); }

// The lines of a host-to-PCIe bridge and its reset reach the root complex's ports through
// these, so several bridges share INTA-D, SERR and reset.
struct PCIeRootComplex_t::BridgeWires {
    mfw::Signal lines[5];     // INTA-D, SERR, as the bridge drives them
    // Compared with a new level before counting, so a repeated Set or Clear from one bridge leaves
    // the shared count alone.
    bool asserted[5] = {};    // what this bridge last drove on each
    mfw::Signal reset;        // towards the bridge
};

// The body runs in dependency order: windows, decoders, default slave, ID mapper, published ports,
// and last the bridges with their devices. Bad windows or errors in the hierarchy file are not
// thrown from here. With bad windows no host bridge is made; with a faulty file there is one host
// bridge without devices.
PCIeRootComplex_t::PCIeRootComplex_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell(kType, name, context, params, rootComplexProperties()), params_(params) {
    // Its debug view shows trace sources only, no registers.
    omitExtendedFeaturesRegister();
    // The parent hands "ur_rao_wi" down without this type declaring it.
    // The children read it with the same rule: only "0", "" and "false" in any case are false.
    urRaoWi = getBoolParameterOr(params, "ur_rao_wi", false);
    // The windows come from the parent as given: one it leaves out is 0, not the listed default.
    std::string windowError;
    // Also fills rootBridgeParameters_, whose default values serve as the windows of the single
    // host bridge when the tree names no root bridge, and as input for the file parser.
    const bool windowsOk = buildRootBridgeParameters(
        readU64(params, "cfg_start"), readU64(params, "cfg_end_incl"), readU64(params, "mem32_start"),
        readU64(params, "mem32_end_incl"), readU64(params, "mem64_start"), readU64(params, "mem64_end_incl"),
        rootBridgeParameters_, windowError);

    configDecoder_ = static_cast<pv::BusDecoder*>(
        adoptChild("configbusdecoder", new pv::BusDecoder(childInstanceName("configbusdecoder"), context)));
    memDecoder_ = static_cast<pv::BusDecoder*>(
        adoptChild("membusdecoder", new pv::BusDecoder(childInstanceName("membusdecoder"), context)));
    // Whatever no window claims ends here and aborts.
    defaultSlave_.reset(pv::makeSingleValueSlave(pv::SingleValueSlaveConfig(1)));
    configMap.connectTo(configDecoder_->pvbus_m_range);
    memMap.connectTo(memDecoder_->pvbus_m_range);
    // Both maps first send the full range to the default slave, and createHostToPCIeBridge later
    // lays its windows over that. Done after the windows, this mapping would cover them.
    for (pv::AddressMapControl* m : {&configMap, &memMap})
        if (mfw::Port* all = m->mapRange(0, ~uint64_t(0), 0, ~uint64_t(0))) all->connectTo(*defaultSlave_);
    const mfw::Params none;
    idMapper_ = static_cast<pv::PVBusMapper*>(adoptChild(
        "pvbus2pci_idmapper", new pv::PVBusMapper(childInstanceName("pvbus2pci_idmapper"), context, 1, 64, none)));
    idControl_.reset(new pv::PVBusMapperControl);
    // The address passes unchanged.
    idControl_->remap.bindFunction(&PCIeRootComplex_t::routeById);
    idMapper_->control.connectTo(*idControl_);
    finishControl();

    publishPort("pvbus_config_s", &configDecoder_->pvbus_s);
    publishPort("pvbus_mem_s", &memDecoder_->pvbus_s);
    publishPort("pvbus_dma_m", &pvbus_dma_m);
    publishPort("inta_m", &inta_m);
    publishPort("intb_m", &intb_m);
    publishPort("intc_m", &intc_m);
    publishPort("intd_m", &intd_m);
    publishPort("serr_m", &serr_m);
    publishPort("pvbus_id_routed_s", &idMapper_->slavePort(0));
    publishPort("reset_in", &reset_in);
    // wires_ is looked at when reset changes, not now, so the loop also reaches the bridges that
    // are added further down in this constructor.
    reset_in.setValue.bindFunction([this](mfw::Signal::State s) {
        for (auto& w : wires_)
            if (!w->reset.setValue.isUnbound()) w->reset.setValue(s);
    });

    std::vector<PCIeTreeNode> tree;
    if (!windowsOk) {
        pendingMessage_ = windowError;
    } else {
        const std::string file = stringParameter("hierarchy_file_name");
        if (file == "<default>") {
            tree = buildDefaultHierarchy();
        } else {
            PCIeTreeParser parser(rootBridgeParameters_);
            if (!parser.readFile(file, tree)) {
                pendingMessage_ = "PCIeTreeParser: " + std::to_string(parser.errorCount()) + " errors found.\n" +
                                  parser.text();
                // Whatever was parsed before the errors is dropped, so buildHostBridges sees an
                // empty tree and makes a single host bridge with the default windows.
                tree.clear();
            }
        }
        buildHostBridges(tree);
    }
    reapplyParameters();
}

// BridgeWires is defined in this file, and the unique_ptr elements of wires_ need the complete
// type to delete it, so the destructor has to be defined here too.
PCIeRootComplex_t::~PCIeRootComplex_t() = default;

std::unique_ptr<mfw::HUVEBase> PCIeRootComplex_t::createDebugObject() {
    // Made under the interface's own name; debuggers are told the root complex's instance name.
    return std::make_unique<pcie_huve_t>(context(), getName(), "PCIeRootComplexHUVE", nullptr);
}

void PCIeRootComplex_t::interconnectCode() {
    forwardInterconnect();
    // The constructor stored this text; an empty one means it had nothing to complain about.
    if (!pendingMessage_.empty()) message(pendingMessage_, -1);
}

// Two tree shapes are accepted. If the first node is a root bridge, the top nodes become host
// bridges with windows of their own. Otherwise the whole tree hangs below one host bridge with id
// 0. The first node alone decides which shape applies.
void PCIeRootComplex_t::buildHostBridges(std::vector<PCIeTreeNode>& tree) {
    if (tree.empty() || tree.front().kind != PCIeTreeNodeKind::RootBridge) {
        mfw::Params windows;
        for (const char* w : kWindows) windows[w] = std::to_string(uint64_t(rootBridgeParameters_.at(w).defaultValue));
        PVBus2PCI_t& bridge = createHostToPCIeBridge(0, windows);
        buildLevel(tree, bridge, "aggregate");
        return;
    }
    // 64 is the number of ID mapper outputs and what the six bits in routeById can select; further
    // root bridges in the tree are not built.
    for (unsigned i = 0; i < tree.size() && i < 64; ++i) {
        PVBus2PCI_t& bridge = createHostToPCIeBridge(i, tree[i].params.toMap());
        buildLevel(tree[i].children, bridge, "aggregate");
    }
}

// Configuration traffic reaches the bridge through a logger, memory traffic straight from memMap
// and ID-routed traffic from output i of idMapper_. The index i therefore ties together the id
// parameter, the instance name and the mapper output.
PVBus2PCI_t& PCIeRootComplex_t::createHostToPCIeBridge(unsigned i, const mfw::Params& windows) {
    // With ecam_start 0x40000000 and ecam_end_incl 0x4FFFFFFF the configuration range is mapped to
    // 0 to 0x0FFFFFFF, while the two memory windows keep their addresses.
    uint64_t w[6];
    for (unsigned k = 0; k < 6; ++k) w[k] = readU64(windows, kWindows[k]);
    // The host bridges share params_, and this entry is overwritten for each one, so it has to be
    // set before the bridge is constructed.
    params_["id"] = std::to_string(i);
    const std::string name = "pvbus2pci" + std::to_string(i);
    auto* bridge = new PVBus2PCI_t(childInstanceName(name).c_str(), context(), params_);
    auto* logger = new pv::PVBusLogger(childInstanceName(name + "_logger"), context(), mfw::Params{});
    adoptChild(name + "_logger", logger);
    adoptChild(name, bridge);
    bridges_.push_back(bridge);
    // The bridge sees configuration offsets from 0: bus number in address bits 27:20.
    if (mfw::Port* cfg = configMap.mapRange(w[0], w[1], 0, w[1] - w[0])) cfg->connectTo(logger->pvbus_s);
    logger->pvbus_m.connectTo(bridge->findPort("pvbus_config_s"));
    if (mfw::Port* m32 = memMap.mapRange(w[2], w[3], w[2], w[3])) m32->connectTo(bridge->findPort("pvbus_mem_s"));
    if (mfw::Port* m64 = memMap.mapRange(w[4], w[5], w[4], w[5])) m64->connectTo(bridge->findPort("pvbus_mem_s"));
    idMapper_->masterPort(i).connectTo(bridge->findPort("pvbus_id_routed_s"));
    bridge->findPort("pvbus_dma_m").connectTo(pvbus_dma_m);
    auto wires = std::make_unique<BridgeWires>();
    static const char* const lines[5] = {"inta_m", "intb_m", "intc_m", "intd_m", "serr_m"};
    mfw::Signal* own[5] = {&inta_m, &intb_m, &intc_m, &intd_m, &serr_m};
    // The lambdas keep this raw pointer after wires has moved into wires_. The move hands over the
    // unique_ptr and leaves the BridgeWires object where it is, so the pointer stays good.
    BridgeWires* from = wires.get();
    for (unsigned k = 0; k < 5; ++k) {
        mfw::Signal* out = own[k];
        // The bridges' lines are ORed: the first to assert drives the port, the last to release clears it.
        wires->lines[k].setValue.bindFunction([this, out, from, k](mfw::Signal::State s) {
            const bool on = s == mfw::Signal::Set;
            if (on == from->asserted[k]) return;
            from->asserted[k] = on;
            // With two bridges on INTA the count goes 0, 1, 2, 1, 0 as they assert and release.
            // The port is driven on the step from 0 to 1 and on the step from 1 to 0; the steps
            // between stay silent.
            const uint32_t before = asserted_[k];
            asserted_[k] = on ? before + 1 : before - 1;
            if ((before == 0) != (asserted_[k] == 0) && !out->setValue.isUnbound()) out->setValue(s);
        });
        bridge->findPort(lines[k]).connectTo(wires->lines[k]);
    }
    wires->reset.connectTo(bridge->findPort("reset_in"));
    wires_.push_back(std::move(wires));
    return *bridge;
}

// The recursion follows bridges: children of a host bridge sit on its "aggregate" ports, those of
// a PCIeBridge on "aggregate_m". If createBridge returns null, as for a node without a name, the
// whole branch below it is left out.
void PCIeRootComplex_t::buildLevel(std::vector<PCIeTreeNode>& nodes, mfw::ComponentBase& parent,
                                   const char* portName) {
    // A port's last device port is its own configuration space: 63 ports, 0 to 62.
    for (unsigned i = 0; i < nodes.size() && i < 63; ++i) {
        mfw::Port& port = parent.findPortArrayElement(portName, int(i));
        if (nodes[i].kind == PCIeTreeNodeKind::Bridge) {
            if (mfw::ComponentBase* bridge = createBridge(port, nodes[i]))
                buildLevel(nodes[i].children, *bridge, "aggregate_m");
        } else {
            createEndpoint(port, nodes[i]);
        }
    }
}

mfw::ComponentBase* PCIeRootComplex_t::createOfType(const std::string& type, const std::string& name,
                                                    const mfw::Params& params) {
    return createWith(gen::newComponentFactory(type), name, params);
}

// Takes over the factory: it is released on success, when no component results, and when
// instantiate throws, in which case the exception goes on to the caller. The component is adopted
// under its name, so callers just connect it. A null factory gives null.
mfw::ComponentBase* PCIeRootComplex_t::createWith(mfw::ComponentFactory* f, const std::string& name,
                                                  const mfw::Params& params) {
    if (!f) return nullptr;
    mfw::ComponentBase* c = nullptr;
    try {
        c = f->instantiate(childInstanceName(name), context(), params);
    } catch (...) {
        f->release();
        throw;
    }
    f->release();
    if (c) adoptChild(name, c);
    return c;
}

mfw::ComponentBase* PCIeRootComplex_t::createBridge(mfw::Port& parentPort, PCIeTreeNode& n) {
    const std::string name = nodeText(n, "name");
    if (name.empty()) return nullptr;
    // Overwrites whatever the tree gave for this bridge, so the root complex's own setting holds
    // for the hierarchy below it.
    n.params["ur_rao_wi"] = urRaoWi ? "1" : "0";
    mfw::ComponentBase* bridge = createOfType("PCIeBridge", name, n.allParams());
    if (bridge) parentPort.connectTo(bridge->findPort("aggregate_s"));
    return bridge;
}

mfw::ComponentBase* PCIeRootComplex_t::createEndpoint(mfw::Port& parentPort, PCIeTreeNode& n) {
    const std::string kind = nodeText(n, "device_kind"), name = nodeText(n, "name");
    if (name.empty()) return nullptr;
    // Endpoints take the same setting under the "endpoint." prefix. A kind without a factory
    // yields no component, and the parent's port then stays unconnected.
    n.params["endpoint.ur_rao_wi"] = urRaoWi ? "1" : "0";
    mfw::ComponentBase* c = createWith(makeEndpointFactoryForKind(kind), name, n.allParams());
    if (c) parentPort.connectTo(c->findPort("aggregate"));
    return c;
}

} // namespace pcie

namespace pcie {

PCIeRootComplex_Factory::PCIeRootComplex_Factory() : gen::ComponentFactoryClass<PCIeRootComplex_t>(kType) {
    // Every described type has a factory from here on (the board's endpoint wrappers replace
    // their stand-ins when it registers them, listing the same entries), so a process that
    // builds only the fabric can make this factory too.
    gen::registerFrameworkFactories();
    describeDefaultChildren();
}

} // namespace pcie

// The new factory belongs to the caller, which gives it back with release(), as createWith does
// for the factories it uses.
mfw::ComponentFactory* makePCIeRootComplex_Factory() { return new pcie::PCIeRootComplex_Factory(); }

namespace {
// Constructing this object at namespace scope gives the registry the type name and the function
// that makes the factory, so the registration needs no explicit call.
gen::ComponentFactoryRegistration rootComplexRegistration("PCIeRootComplex", &makePCIeRootComplex_Factory);
} // namespace
