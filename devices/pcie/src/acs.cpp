/*
 * Decides where a DMA request arriving from below a bridge goes next: up, back down through the
 * same bridge, across to a peer, or to an internal slave that refuses it. A one-input, four-output
 * mapper asks route_dma for the output, and route_dma judges by the enabled control bits, the bus
 * numbers in the bridge's register image and two address questions put to the bridge through
 * acs_info_port_m. Refusals are recorded in the status register of that same image. Routes may be
 * remembered by the mapper, so a changed control bit takes full effect once the old decisions are
 * dropped.
 */
#include "pcie/acs.h"

#include "gen/component_shell.h"
#include "pv/ats_message.h"
#include "pv/bus_slave.h"

namespace pcie {

// route_dma calls both behaviours without testing for a binding, so the bridge has to bind and
// connect them before DMA flows.
pcie_acs_to_bridge_port::pcie_acs_to_bridge_port() {
    addBehavior("check_if_this_bridge_captures_address", check_if_this_bridge_captures_address);
    addBehavior("check_if_upstream_bridge_captures_address", check_if_upstream_bridge_captures_address);
}

// The image must already hold the header type at 0x0E and the port type at 0x56, because both are
// checked here; the bridge therefore builds its header first.
pcie_acs_t::pcie_acs_t(const std::string& name, gen::ComponentShell& bridge, mfw::SimulationContext* context,
                       register_image_t& image)
    : mfw::Component(name, context), bridge_(bridge), image_(image) {
    publishPeerPort("pvbus_dma_in_from_downstream", &pvbus_dma_in_from_downstream);
    publishPeerPort("pvbus_dma_out_direct_to_upstream", &pvbus_dma_out_direct_to_upstream);
    publishPeerPort("pvbus_dma_out_self_loopback", &pvbus_dma_out_self_loopback);
    publishPeerPort("pvbus_dma_out_peer_to_peer_loopback", &pvbus_dma_out_peer_to_peer_loopback);
    publishPeerPort("acs_info_port_m", &acs_info_port_m);

    // The bridge adopts this slave, so the ACS: prefix in the instance name is what ties it to
    // access control.
    violation_ = static_cast<pv::BusSlave*>(bridge_.adoptChild(
        "acs_violation_slave",
        pv::BusSlave::create(bridge_.childInstanceName("ACS:acs_violation_slave"), context, 0x1000, 8)));
    violation_->setAccess(0, 0xFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    pv::slave_config_t refused;  // a blocked ATS Translation Request is refused here too
    refused.setFlag4();
    violation_->configure(&refused);
    // Read, modify and write keep the other status bits: 0x0010 becomes 0x0810.
    auto refuse = [this]() {
        image_.setValue(0x06, 2, image_.get(0x06, 2) | 0x0800); // Signaled Target Abort
        return pv::Tx_Result(pv::Tx_Result::ABORT);
    };
    violationDevice_.read.bindFunction([refuse](pv::ReadTransaction) { return refuse(); });
    violationDevice_.write.bindFunction([refuse](pv::WriteTransaction) { return refuse(); });
    // Debug accesses are aborted too but leave the status register alone, so inspecting memory
    // does not look like a violation to software.
    violationDevice_.debugRead.bindFunction([](pv::ReadTransaction) { return pv::Tx_Result(pv::Tx_Result::ABORT); });
    violationDevice_.debugWrite.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::ABORT); });
    violation_->device.connectTo(violationDevice_);

    mapper_ = static_cast<pv::PVBusMapper*>(bridge_.adoptChild(
        "acs_mapper", new pv::PVBusMapper(bridge_.childInstanceName("acs_mapper"), context, 1, 4, mfw::Params())));
    // The value route_dma returns is the mapper's output index, so the names used for masterPort
    // below and the returned ones must stay the same set.
    control_.remap.bindFunction([this](pv::RemapRequest& r) { return route_dma(r); });
    mapper_->control.connectTo(control_);
    pvbus_dma_in_from_downstream.connectTo(mapper_->slavePort(0));
    mapper_->masterPort(DirectToUpstream).connectTo(pvbus_dma_out_direct_to_upstream);
    mapper_->masterPort(SelfLoopback).connectTo(pvbus_dma_out_self_loopback);
    mapper_->masterPort(PeerToPeer).connectTo(pvbus_dma_out_peer_to_peer_loopback);
    mapper_->masterPort(Violation).connectTo(violation_->pvbus_s);

    const uint32_t headerType = uint32_t(image_.get(0x0E, 1));
    // The port type sits in bits 7 to 4: a register value of 0x42 gives 4, a root port.
    const uint32_t portType = (uint32_t(image_.get(0x56, 2)) >> 4) & 0xF;
    if (headerType == 1 && (portType < 4 || portType > 6))
        bridge_.message(bridge_.getHierarchicalName() + "PCIe bridge type devices supported" +
                            " are only upstream, downstream and root port devices\n",
                        -2);
    else if (headerType > 1)
        bridge_.message(bridge_.getHierarchicalName() + ": PCIe header type can't be other than" +
                            " Type-0 or Type-1 device.\n",
                        -2);
    // Number 5 is the one control that starts out unsupported.
    const bool initial[7] = {true, true, true, true, true, false, true};
    for (int b = 0; b < 7; ++b) supported_[b] = initial[b];
}

pcie_acs_t::~pcie_acs_t() = default;

// Without dropsDecisions the new bit applies to requests that reach route_dma, while routes the
// mapper already remembers stay in use.
void pcie_acs_t::enable(Bit b, bool v, bool dropsDecisions) {
    enabled_[b] = v;
    if (dropsDecisions) control_.allBusMapChanging();
}

namespace {
bool isTranslated(const pv::TransactionAttributes& a) {
    return a.bit(pv::TransactionAttributes::MMU_FLOW_LO) && !a.bit(pv::TransactionAttributes::MMU_FLOW_HI);
}
} // namespace

// Blocks requests that are already translated and requests for a translation. The second kind is
// told by the service record, not by the address, so doNotCache is set before the record is
// examined; a remembered answer would otherwise be applied to a different message. A missing
// record counts as not blocked.
bool pcie_acs_t::is_translation_blocked(pv::RemapRequest& r, const pv::TransactionAttributes& a) const {
    if (isTranslated(a)) return true;
    if (a.serviceKind() != pv::ServicePCIe) return false;
    r.doNotCache = true;
    const auto* m = static_cast<const pv::ats_message*>(r.serviceRecord());
    return m && m->kind == pv::ats_message::ats_translation;
}

// The order is the priority: source validation, translation blocking, direct translated peer
// traffic, then the redirect choices. An address that neither question claims goes upstream.
unsigned pcie_acs_t::route_dma(pv::RemapRequest& r) {
    const pv::TransactionAttributes& a = r.attributes ? *r.attributes : r.incoming;
    const uint64_t address = r.address;
    if (on(V)) {
        // Bits 15 to 8 are the requester's bus, checked against the secondary and subordinate
        // numbers, both inclusive. With a range of 2 to 4, 0x0310 is bus 3 and passes, while
        // 0x0510 is bus 5 and is refused.
        const uint32_t bus = uint32_t(a.extraWord >> 8) & 0xFF;
        if (bus < image_.get(0x19, 1) || bus > image_.get(0x1A, 1)) return Violation;
    }
    if (on(B) && is_translation_blocked(r, a)) return Violation;
    const bool translated = isTranslated(a);
    // Tested ahead of the redirects, so a translated request reaches its peer even when R or U
    // would have sent it upstream.
    if (acs_info_port_m.check_if_upstream_bridge_captures_address(address) && on(T) && translated) return PeerToPeer;
    if (acs_info_port_m.check_if_this_bridge_captures_address(address)) return on(U) ? DirectToUpstream : SelfLoopback;
    if (acs_info_port_m.check_if_upstream_bridge_captures_address(address)) return on(R) ? DirectToUpstream : PeerToPeer;
    return DirectToUpstream;
}

} // namespace pcie
