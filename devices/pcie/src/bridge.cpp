/*
 * Models a PCIe bridge as a register image with a type 1 header, a transaction router and a set of
 * slaves that answer what the router does not pass on. Configuration requests reach the bridge's
 * own space or continue downstream; memory requests from above and DMA from below each cross a
 * gate controlled by the command register, and DMA then passes through access control when that is
 * supported. Completed configuration writes feed back into routing: they update bus numbers and
 * link state and make the mappers drop decisions based on the old values. The image is therefore
 * shared by nearly every path, and it has to be filled before the parts that read it are built.
 */
#include "pcie/bridge.h"

#include "gen/component_factory.h"
#include "mfw/parameter_lookup.h"
#include "pcie/config_space.h"
#include "pcie/endpoint.h"
#include "pcie/pvbus2pci.h"
#include "pv/bus_mapper.h"
#include "pv/bus_slave.h"
#include "vqm/printers.h"

#include <cstring>
#include "named_factory.h"

namespace pcie {

namespace {
gen::ShellProperties bridgeShellProperties() {
    gen::ShellProperties p;
    p.componentName = "PCIeBridge";
    p.componentType = "Peripheral";
    p.description = "PCIeBridge";
    return p;
}

// Both ranges include their ends. A 4-byte write at 0x3C covers 0x3C to 0x3F and so overlaps 0x3E
// to 0x3F.
bool overlaps(uint64_t first, uint64_t last, uint64_t lo, uint64_t hi) { return first <= hi && last >= lo; }
} // namespace

// Own space on output 62, nothing below on 63 while the link is disabled; memory and ID-routed
// requests are the router's own.
class PCIeBridge_t::bridge_router_t : public Transaction_router_t {
public:
    bridge_router_t(PCIeBridge_t& bridge, mfw::SimulationContext* context, int32_t diagnostics)
        : Transaction_router_t(bridge, context, diagnostics), bridge_(bridge) {}
    unsigned remap_config(pv::RemapRequest& q) override {
        // The bridge's own 4 KiB is tested before the link state, so software can still reach the
        // link control register and enable the link again.
        if (q.address <= 0xFFF) return 62;
        // Bit 4 of the link control register is Link Disable. The decision can be remembered,
        // which is why on_config_written drops the configuration routes when this register is
        // written.
        if (bridge_.image_.get(0x64, 1) & 0x10) return kUnclaimedOutput;
        return route_config_access(q);
    }
    unsigned remap_memory(pv::RemapRequest& q) override { return route_memory_access(q); }
    unsigned remap_id_routed(pv::RemapRequest& q) override { return route_id_routed_access(q); }

private:
    PCIeBridge_t& bridge_;
};

// The map is built on the first call and kept; each caller gets its own copy and may change it
// freely.
std::map<std::string, vrtapi::HUVEParameterInfo_t> bridge_parameter_map() {
    static const std::map<std::string, vrtapi::HUVEParameterInfo_t> map =
        buildParameterDescriptionMap([]() { return gen::newComponentFactory("PCIeBridge"); }, {}, {});
    return map;
}

PCIeBridge_t::PCIeBridge_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell("PCIeBridge", name, context, params, bridgeShellProperties()) {
    // Its debug view shows trace sources only, no registers.
    omitExtendedFeaturesRegister();
    image_.clear();
    deviceNumber_ = uint32_t(intParameter("device_number"));
    urRaoWi = getBoolParameterOr(params, "ur_rao_wi", false);
    acsSupported_ = boolParameter("acs_supported");
    diagnostics_ = int32_t(intParameter("diagnostics_level"));

    router_.reset(new bridge_router_t(*this, context, diagnostics_));
    router_->bridge = true;
    router_->setDownstreamName("aggregate_m");
    // Each of these slaves spans 4 KiB, offsets 0 to 0xFFF, the size of one function's
    // configuration space.
    auto slave = [&](const char* n) {
        auto* s = static_cast<pv::BusSlave*>(adoptChild(n, pv::BusSlave::create(makeScopedName(n), context, 0x1000, 8)));
        s->setAccess(0, 0xFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
        return s;
    };
    configSlave_ = slave("config_slave");
    urSlave_ = slave("unsupported_request_slave");
    raowiSlave_ = slave("unsupported_request_slave_raowi");
    // Must come before access control is created, whose constructor reads the header type and port
    // type from the image.
    build_header(params);
    // PCIe extended configuration space begins at 0x100, directly above the 0x00 to 0xFF window
    // that build_header sets up.
    capabilities_.set_base_offset(0x100);
    if (acsSupported_)
        acs_ = static_cast<pcie_acs_t*>(
            adoptChild("ACS", new pcie_acs_t(childInstanceName("ACS"), *this, context, image_)));
    if (acs_) capabilities_.add_acs_capability(*acs_, true);
    // On both gates output 0 lets a request through and output 1 leads to the unsupported request
    // slave.
    dmaGate_ = static_cast<pv::PVBusMapper*>(adoptChild(
        "dma_connector", new pv::PVBusMapper(childInstanceName("dma_connector"), context, 1, 2, mfw::Params())));
    memGate_ = static_cast<pv::PVBusMapper*>(adoptChild(
        "mem_connector", new pv::PVBusMapper(childInstanceName("mem_connector"), context, 1, 2, mfw::Params())));
    finishControl();

    Transaction_router_t& r = *router_;
    // Debug accesses share the normal handlers here, so a debug write to a bus number or reset bit
    // has its full effect and is traced as well.
    configDevice_.read.bindFunction([this](const pv::ReadTransaction& t) { return read_config_space(t); });
    configDevice_.debugRead.bindFunction([this](const pv::ReadTransaction& t) { return read_config_space(t); });
    configDevice_.write.bindFunction([this](const pv::WriteTransaction& t) { return write_config_space(t); });
    configDevice_.debugWrite.bindFunction([this](const pv::WriteTransaction& t) { return write_config_space(t); });
    urDevice_.read.bindFunction([this](pv::ReadTransaction t) { return ur_read(t); });
    urDevice_.debugRead.bindFunction([this](pv::ReadTransaction t) { return ur_read(t); });
    urDevice_.write.bindFunction([this](const pv::WriteTransaction& t) { return ur_write(t); });
    urDevice_.debugWrite.bindFunction([this](const pv::WriteTransaction& t) { return ur_write(t); });
    raowiDevice_.read.bindFunction([this](pv::ReadTransaction t) { return raowi_read(t); });
    raowiDevice_.debugRead.bindFunction([this](pv::ReadTransaction t) { return raowi_read(t); });
    raowiDevice_.write.bindFunction([this](const pv::WriteTransaction& t) { return raowi_write(t); });
    raowiDevice_.debugWrite.bindFunction([this](const pv::WriteTransaction& t) { return raowi_write(t); });
    configSlave_->device.connectTo(configDevice_);
    urSlave_->device.connectTo(urDevice_);
    raowiSlave_->device.connectTo(raowiDevice_);

    r.configMapper().masterPort(62).connectTo(configSlave_->pvbus_s);
    // Configuration requests nobody claims read as all ones, which enumeration software takes for
    // an absent device. Unclaimed memory requests go to the other slave, whose answer depends on
    // ur_rao_wi.
    r.configMapper().masterPort(kUnclaimedOutput).connectTo(raowiSlave_->pvbus_s);
    r.deviceMapper().masterPort(kUnclaimedOutput).connectTo(urSlave_->pvbus_s);

    r.dmaOutput().connectTo(dmaGate_->slavePort(0));
    dmaGate_->masterPort(1).connectTo(urSlave_->pvbus_s);
    memGate_->masterPort(0).connectTo(r.memoryInput());
    memGate_->masterPort(1).connectTo(urSlave_->pvbus_s);
    // Bit 2 of the command register is Bus Master Enable and guards DMA; bit 1, Memory Space
    // Enable, guards memory requests from above. A value of 0x0002 opens the memory gate and
    // leaves the DMA gate shut.
    dmaGateControl_.remap.bindFunction([this](pv::RemapRequest&) { return (image_.get(0x04, 1) & 0x04) ? 0u : 1u; });
    memGateControl_.remap.bindFunction([this](pv::RemapRequest&) { return (image_.get(0x04, 1) & 0x02) ? 0u : 1u; });
    dmaGate_->control.connectTo(dmaGateControl_);
    memGate_->control.connectTo(memGateControl_);
    // With access control, DMA that loops back re-enters at the memory gate, so it is refused like
    // any other memory request while memory space is disabled.
    if (acs_) {
        dmaGate_->masterPort(0).connectTo(acs_->pvbus_dma_in_from_downstream);
        acs_->pvbus_dma_out_self_loopback.connectTo(memGate_->slavePort(0));
        acsPort_.check_if_this_bridge_captures_address.bindFunction(
            [this](unsigned long a) { return router_->is_address_captured(a); });
        // When the upstream side has not bound this question the answer is false, and access
        // control then treats the address as not belonging to a peer.
        acsPort_.check_if_upstream_bridge_captures_address.bindFunction([this](unsigned long a) {
            return !aggregate_s.respond_if_address_is_captured.isUnbound() &&
                   aggregate_s.respond_if_address_is_captured(a);
        });
        acs_->acs_info_port_m.connectTo(acsPort_);
    }

    // Hands the upstream side pointers to ports inside this bridge and its children, so they are
    // valid only as long as the bridge exists.
    aggregate_s.get_port_info.bindFunction([this](mfw::port_info_t& info) {
        Transaction_router_t& t = *router_;
        // The device number goes in bits 7 to 3 with function 0: device 3 gives 0x18. The bus part
        // is left at zero.
        info.routingId = info.routingIdCopy = deviceNumber_ << 3;
        info.configPort = &t.configInput();
        info.idRoutedPort = &t.idRoutedInput();
        info.intaPort = &t.intx[0];
        info.intbPort = &t.intx[1];
        info.intcPort = &t.intx[2];
        info.intdPort = &t.intx[3];
        info.serrPort = &t.serr;
        info.memPort = &memGate_->slavePort(0);
        // Without access control the gate's passing output itself becomes the upstream DMA port,
        // and peerToPeer is given so that the peer pointer is still set.
        info.dmaPort = acs_ ? &acs_->pvbus_dma_out_direct_to_upstream : &dmaGate_->masterPort(0);
        info.resetPort = &t.reset_in;
        info.peerBusPort = acs_ ? &acs_->pvbus_dma_out_peer_to_peer_loopback : &peerToPeer;
    });
    aggregate_s.set_bus_properties.bindFunction([this](mfw::pcie_bus_properties_t& p) { busNumber_ = p.busNumber; });
    r.reset_in.setValue.bindFunction([this](mfw::Signal::State s) { resetInput(s); });

    publishPort("aggregate_s", &aggregate_s);
    reapplyParameters();
}

PCIeBridge_t::~PCIeBridge_t() = default;

// The shell's own ports win; a name it does not know is looked up among the router's downstream
// ports.
mfw::Port* PCIeBridge_t::lookupPort(const std::string& name) {
    if (mfw::Port* p = gen::ComponentShell::lookupPort(name)) return p;
    return router_->lookupDownstream(name);
}

void PCIeBridge_t::publishDeferredPorts() { router_->makeAllDownstream(); }

// Lays out the type 1 header and two capabilities. In the calls to set, the fourth argument is the
// mask of bits software can change, and a final true makes those bits clear when written with 1.
void PCIeBridge_t::build_header(const mfw::Params& params) {
    const uint32_t vendor = uint32_t(intParameter("vendor_id"));
    const uint32_t device = uint32_t(intParameter("device_id"));
    const uint32_t portType = uint32_t(intParameter("port_type"));
    const uint32_t version = uint32_t(intParameter("pcie_version"));
    const uint32_t msiIdx = uint32_t(intParameter("slot_and_root_status_msi_idx"));
    const bool extTag = boolParameter("extended_tag_supported");
    const bool rber = boolParameter("rber_supported");
    const bool aspm = boolParameter("aspm_optionality_compliant");
    const uint32_t linkPort = uint32_t(intParameter("link_port_number"));
    const uint32_t pmAux = getIntParameterByName(params, "pm_aux_current", 0);
    const bool tag10c = boolParameter("tag_10bit_completer_supported");
    const bool tag10r = boolParameter("tag_10bit_requester_supported");
    const bool extFmt = boolParameter("ext_fmt_field_supported");
    register_image_t& m = image_;
    m.setWindow(0x00, 0xFF);
    m.set(0x00, 2, vendor);
    m.set(0x02, 2, device);
    // Writable are memory space, bus master, SERR and interrupt disable. All start at zero, so
    // both gates begin closed.
    m.set(0x04, 2, 0, 0x0506);
    // Signaled Target Abort (bit 11), which access control sets, stays set: software clears 3 and 14 only.
    m.set(0x06, 2, 0x0010, 0x4008, true);
    m.set(0x08, 4, 0x06040000);
    m.set(0x0E, 1, 0x01);
    m.set(0x18, 1, 0, 0xFF);
    m.set(0x19, 1, 0, 0xFF);
    m.set(0x1A, 1, 0, 0xFF);
    // The low four bits stay fixed because these windows have 1 MiB granularity: writing 0xE123
    // stores 0xE120.
    m.set(0x20, 2, 0, 0xFFF0);
    m.set(0x22, 2, 0, 0xFFF0);
    // The fixed 1 in the low bits announces 64-bit prefetchable addressing; the upper halves are
    // at 0x28 and 0x2C.
    m.set(0x24, 2, 0x0001, 0xFFF0);
    m.set(0x26, 2, 0x0001, 0xFFF0);
    m.set(0x28, 4, 0, 0xFFFFFFFF);
    m.set(0x2C, 4, 0, 0xFFFFFFFF);
    // Starts the capability chain: 0x40 is power management, its next pointer at 0x41 leads to
    // 0x54, the PCIe capability, which ends the list. Moving either block means changing these
    // links too.
    m.set(0x34, 1, 0x40);
    m.set(0x3C, 1, 0, 0x0F);
    // Of the bridge control bits just Secondary Bus Reset, bit 6, can be written;
    // update_link_state acts on it.
    m.set(0x3E, 2, 0, 0x0040);
    m.set(0x40, 1, 0x01);
    m.set(0x41, 1, 0x54);
    m.set(0x42, 2, 0x4001 | ((pmAux & 7) << 6));
    m.set(0x54, 1, 0x10);
    // Version in bits 3 to 0, port type in 7 to 4, interrupt message number from bit 9. Version 2,
    // port type 4 and index 1 give 0x0242.
    m.set(0x56, 2, ((version & 0xF) | ((portType << 4) & 0xF0) | (msiIdx << 9)) & 0xFFFF);
    m.set(0x58, 4, (rber ? 0x8000u : 0u) | (extTag ? 0x20u : 0u));
    m.set(0x5C, 2, 0, 0x7FFF);
    m.set(0x5E, 1, 0, 0x08, true);
    // 0x11 means the lowest link speed and one lane; link status at 0x66 reports the same pair, so
    // the two should change together.
    m.set(0x60, 4, (linkPort << 24) | 0x11 | (aspm ? 0x400000u : 0u));
    m.set(0x64, 2, 0, 0x0010);
    m.set(0x66, 2, 0x0011);
    m.set(0x6E, 2, 0x0040);
    m.set(0x78, 4, 0x00200000u | (tag10c ? 1u << 16 : 0u) | (tag10r ? 1u << 17 : 0u) | (extFmt ? 1u << 20 : 0u));
    m.set(0x80, 4, 0x00000001);
}

std::unique_ptr<mfw::HUVEBase> PCIeBridge_t::createDebugObject() {
    return makeRouterDebugObject(context(), router_->tracer());
}

// ---- configuration space ------------------------------------------------------------------------

pv::Tx_Result PCIeBridge_t::read_config_space(const pv::ReadTransaction& t) {
    const config_beat_t b = configBeat(t);
    const uint64_t C = readConfiguration(image_, capabilities_, b, t.data(), [this](uint64_t d, uint32_t m, const uint8_t* p) {
        router_->tracer().config_read.fire(d, cfg_data_t{m, p});
    });
    if (!configBurst(t, b)) {
        if (C != b.total && diagnostics_ != 0) message(unansweredReadText(b), 1);
        return pv::Tx_Result::OK;
    }
    config_request_t q;
    // joinConfigBeats stands first because it must count each beat, including when diagnostics are
    // off.
    if (joinConfigBeats(t, b, C, false, readTally_, q) && q.answered != q.whole.total && diagnostics_ != 0)
        message(unansweredReadText(q.whole), 1);
    return pv::Tx_Result::OK;
}

// Registers change beat by beat, but side effects wait until the whole request is joined, so a bus
// number change split over beats is not passed on half done.
pv::Tx_Result PCIeBridge_t::write_config_space(const pv::WriteTransaction& t) {
    const config_beat_t b = configBeat(t);
    bool header = false;
    const uint64_t C = writeConfiguration(image_, capabilities_, b, t.data(), [this](uint64_t d, uint32_t m, const uint8_t* p) {
        router_->tracer().config_write.fire(d, cfg_data_t{m, p});
    }, header);
    config_request_t q;
    if (!joinConfigBeats(t, b, C, header, writeTally_, q)) return pv::Tx_Result::OK;
    // The end is inclusive: 4 bytes at 0x18 are reported as 0x18 to 0x1B.
    if (q.header) on_config_written(q.whole.first, q.whole.first + q.whole.total - 1);
    if (q.answered != q.whole.total && diagnostics_ != 0) message(unansweredWriteText(q.whole), 1);
    return pv::Tx_Result::OK;
}

// Sends the router's current secondary bus to the devices below, so secondary_bus must be updated
// before the call. Devices that take no bus properties are skipped.
void PCIeBridge_t::propagate_secondary_bus() {
    Transaction_router_t& r = *router_;
    for (const mfw::port_info_t& d : r.portInfo()) {
        mfw::PVBus2PCI2PCIDevicePort& p = r.downstream(d.portIndex);
        if (p.set_bus_properties.isUnbound()) continue;
        mfw::pcie_bus_properties_t props;
        props.busNumber = r.secondary_bus;
        p.set_bus_properties(props);
    }
}

// Works from the image, which already holds the new values. It reacts to the range written and not
// to a change in value, so rewriting the same number repeats the work.
void PCIeBridge_t::on_config_written(uint64_t first, uint64_t last) {
    Transaction_router_t& r = *router_;
    if (overlaps(first, last, 0x18, 0x1B)) {
        r.secondary_bus = uint32_t(image_.get(0x19, 1));
        propagate_secondary_bus();
        // Configuration and ID routing both depend on the bus numbers, and remembered routes would
        // keep sending requests by the old ones.
        r.configControl().allBusMapChanging();
        r.idControl().allBusMapChanging();
    }
    if (overlaps(first, last, 0x04, 0x05)) {
        dmaGateControl_.allBusMapChanging();
        memGateControl_.allBusMapChanging();
    }
    if (overlaps(first, last, 0x3E, 0x3F) || overlaps(first, last, 0x64, 0x65)) {
        update_link_state();
        r.configControl().allBusMapChanging();
    }
}

// Either Secondary Bus Reset or Link Disable holds the link down. Work is done on a change of
// state alone: setting the second bit while the first holds does nothing, and both must be clear
// before the reset is released.
void PCIeBridge_t::update_link_state() {
    Transaction_router_t& r = *router_;
    const bool held = (image_.get(0x3E, 1) & 0x40) || (image_.get(0x64, 1) & 0x10);
    if (held && linkState_ == 1) {
        linkState_ = 0;
        // The windows are cleared before reset is signalled, so the devices below see it after the
        // bridge has given up its old address ranges.
        r.clear_bridge_windows();
        r.tracer().secondary_reset.fire(busNumber_, deviceNumber_, 0);
        r.secondary_reset_out = mfw::Signal::Set;
        r.downstream_reset.setValue(mfw::Signal::Set);
    } else if (!held && linkState_ != 1) {
        linkState_ = 1;
        r.secondary_reset_out = mfw::Signal::Clear;
        r.downstream_reset.setValue(mfw::Signal::Clear);
    }
}

// ---- unsupported requests -------------------------------------------------------------------------

pv::Tx_Result PCIeBridge_t::ur_read(pv::ReadTransaction t) {
    unsupported();
    return urRaoWi ? readAllOnes(t) : pv::Tx_Result(pv::Tx_Result::ABORT);
}
pv::Tx_Result PCIeBridge_t::ur_write(const pv::WriteTransaction&) {
    unsupported();
    return urRaoWi ? pv::Tx_Result(pv::Tx_Result::OK) : pv::Tx_Result(pv::Tx_Result::ABORT);
}
// Independent of ur_rao_wi: probing an empty slot has to complete normally, or enumeration would
// meet an abort at each absent device.
pv::Tx_Result PCIeBridge_t::raowi_read(pv::ReadTransaction t) {
    unsupported();
    return readAllOnes(t);
}
pv::Tx_Result PCIeBridge_t::raowi_write(const pv::WriteTransaction&) {
    unsupported();
    return pv::Tx_Result::OK;
}

// ---- life cycle -----------------------------------------------------------------------------------

void PCIeBridge_t::initCode() {
    forwardInit();
    router_->init_downstream();
}

// Ends with the downstream reset released, whereas an asserted reset input leaves it set until the
// input clears.
void PCIeBridge_t::resetCode(int level) {
    forwardReset(level);
    router_->reset_router();
    capabilities_.reset();
    router_->downstream_reset.setValue(mfw::Signal::Clear);
}

void PCIeBridge_t::resetInput(mfw::Signal::State s) {
    Transaction_router_t& r = *router_;
    // Repeating the current level is ignored, so a second Set does not wipe registers programmed
    // since the first.
    if (uint32_t(s) == r.last_reset_in) return;
    r.last_reset_in = s;
    if (s != mfw::Signal::Set) {
        r.downstream_reset.setValue(mfw::Signal::Clear);
        return;
    }
    // Puts windows and bus numbers back to their starting values. The prefetchable pair returns to
    // 0x0001 and not 0, keeping the 64-bit indication.
    image_.setValue(0x20, 2, 0);
    image_.setValue(0x22, 2, 0);
    image_.setValue(0x24, 2, 0x0001);
    image_.setValue(0x26, 2, 0x0001);
    image_.setValue(0x0C, 2, 0);
    // Three bytes from 0x18 cover the primary, secondary and subordinate bus numbers.
    image_.setValue(0x18, 3, 0);
    image_.setValue(0x28, 4, 0);
    image_.setValue(0x2C, 4, 0);
    image_.setValue(0x30, 4, 0);
    r.reset_router();
    capabilities_.reset();
    // Passed on last, once this bridge's own registers, router and capabilities have been reset.
    r.downstream_reset.setValue(mfw::Signal::Set);
}

} // namespace pcie

PCIE_FACTORY_MAKER(pcie::PCIeBridge_Factory, PCIeBridge, makePCIeBridge_Factory);
