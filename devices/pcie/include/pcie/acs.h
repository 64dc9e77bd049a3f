// Access control services of a bridge: where DMA from below goes (up, back down, to a sibling,
// or refused), following the ACS capability and control bits.
#pragma once

#include "mfw/component.h"
#include "mfw/connector.h"
#include "mfw/port.h"
#include "pcie/register_image.h"
#include "pv/bus_mapper.h"
#include "pv/bus_ports.h"

#include <cstdint>
#include <memory>

namespace gen { class ComponentShell; }
namespace pv { class BusSlave; }

namespace pcie {

// The ACS unit's questions to its bridge.
class pcie_acs_to_bridge_port : public mfw::Port {
public:
    // The bridge and the unit each hold a port of this type, acsPort_ and acs_info_port_m, so a
    // changed signature here affects both ends.
    pcie_acs_to_bridge_port();
    mfw::SlaveConnector<bool(unsigned long)> check_if_this_bridge_captures_address;
    mfw::SlaveConnector<bool(unsigned long)> check_if_upstream_bridge_captures_address;
};

// The settings side of the unit. The capability manager's add_acs_capability takes this interface
// and not pcie_acs_t, so the register structure needs to know nothing of buses or components.
class pcie_acs_capability_if {
public:
    virtual ~pcie_acs_capability_if() = default;
    virtual void set_source_validation_supported(bool) = 0;
    virtual bool get_source_validation_supported() const = 0;
    virtual void set_translation_blocking_supported(bool) = 0;
    virtual bool get_translation_blocking_supported() const = 0;
    virtual void set_p2p_request_redirect_supported(bool) = 0;
    virtual bool get_p2p_request_redirect_supported() const = 0;
    virtual void set_p2p_completion_redirect_supported(bool) = 0;
    virtual bool get_p2p_completion_redirect_supported() const = 0;
    virtual void set_upstream_forwarding_supported(bool) = 0;
    virtual bool get_upstream_forwarding_supported() const = 0;
    virtual void set_p2p_egress_control_supported(bool) = 0;
    virtual bool get_p2p_egress_control_supported() const = 0;
    virtual void set_direct_translated_p2p_supported(bool) = 0;
    virtual bool get_direct_translated_p2p_supported() const = 0;
    virtual void set_egress_control_vector_size(uint32_t) = 0;
    virtual uint32_t get_egress_control_vector_size() const = 0;
    // The enables have setters only. Through this interface a caller can read back what is
    // supported, but not what is enabled.
    virtual void set_source_validation_enable(bool) = 0;
    virtual void set_translation_blocking_enable(bool) = 0;
    virtual void set_p2p_request_redirect_enable(bool) = 0;
    virtual void set_p2p_completion_redirect_enable(bool) = 0;
    virtual void set_upstream_forwarding_enable(bool) = 0;
    virtual void set_p2p_egress_control_enable(bool) = 0;
    virtual void set_direct_translated_p2p_enable(bool) = 0;
};

// Joins two roles: the capability structure sets its bits through the interface, while the bridge
// holds it as a component. The bridge's pointer to it starts null, so acs() must be checked before
// use.
class pcie_acs_t : public pcie_acs_capability_if, public mfw::Component {
public:
    // The first three values follow the order of the three pvbus_dma_out buses below. Violation
    // has no public bus, and the unit keeps a private slave and device for violations.
    enum Output : unsigned { DirectToUpstream = 0, SelfLoopback = 1, PeerToPeer = 2, Violation = 3 };
    // Children go to `bridge`; the image is the bridge's configuration space.
    pcie_acs_t(const std::string& name, gen::ComponentShell& bridge, mfw::SimulationContext* context,
               register_image_t& image);
    ~pcie_acs_t() override;

    // Indexes both supported_ and enabled_, in the bit order of the ACS capability register. T is
    // 6, the last slot of the seven, so a further value needs both arrays enlarged.
    enum Bit { V = 0, B, R, C, U, E, T };
    // Stores the flag alone and leaves enabled_ as it is. Withdrawing support makes on() false at
    // once, and granting it again brings back whatever enable was left.
    void set_source_validation_supported(bool v) override { supported_[V] = v; }
    bool get_source_validation_supported() const override { return supported_[V]; }
    void set_translation_blocking_supported(bool v) override { supported_[B] = v; }
    bool get_translation_blocking_supported() const override { return supported_[B]; }
    void set_p2p_request_redirect_supported(bool v) override { supported_[R] = v; }
    bool get_p2p_request_redirect_supported() const override { return supported_[R]; }
    void set_p2p_completion_redirect_supported(bool v) override { supported_[C] = v; }
    bool get_p2p_completion_redirect_supported() const override { return supported_[C]; }
    void set_upstream_forwarding_supported(bool v) override { supported_[U] = v; }
    bool get_upstream_forwarding_supported() const override { return supported_[U]; }
    void set_p2p_egress_control_supported(bool v) override { supported_[E] = v; }
    bool get_p2p_egress_control_supported() const override { return supported_[E]; }
    void set_direct_translated_p2p_supported(bool v) override { supported_[T] = v; }
    bool get_direct_translated_p2p_supported() const override { return supported_[T]; }
    // Kept exactly as given, with no range check here.
    void set_egress_control_vector_size(uint32_t v) override { vectorSize_ = v; }
    uint32_t get_egress_control_vector_size() const override { return vectorSize_; }
    // The third argument is dropsDecisions: true for V, B, R, U and T, false for C and E.
    void set_source_validation_enable(bool v) override { enable(V, v, true); }
    void set_translation_blocking_enable(bool v) override { enable(B, v, true); }
    void set_p2p_request_redirect_enable(bool v) override { enable(R, v, true); }
    void set_p2p_completion_redirect_enable(bool v) override { enable(C, v, false); }
    void set_upstream_forwarding_enable(bool v) override { enable(U, v, true); }
    void set_p2p_egress_control_enable(bool v) override { enable(E, v, false); }
    void set_direct_translated_p2p_enable(bool v) override { enable(T, v, true); }

    // Takes the request by mutable reference and is not const, unlike is_translation_blocked,
    // which cannot change the unit's own fields.
    unsigned route_dma(pv::RemapRequest& r);
    // A translated access, or an ATS Translation Request (whose decision is then not kept: a
    // page request travels with the same attributes).
    bool is_translation_blocked(pv::RemapRequest& r, const pv::TransactionAttributes& a) const;

    pv::Bus pvbus_dma_in_from_downstream;
    pv::Bus pvbus_dma_out_direct_to_upstream;
    pv::Bus pvbus_dma_out_self_loopback;
    pv::Bus pvbus_dma_out_peer_to_peer_loopback;
    pcie_acs_to_bridge_port acs_info_port_m;

private:
    // A control counts only when it is both supported and enabled. With supported_[R] false and
    // enabled_[R] true the answer is false, so an enable without its capability has no effect on
    // code that asks here.
    bool on(Bit b) const { return supported_[b] && enabled_[b]; }
    void enable(Bit b, bool v, bool dropsDecisions);

    // This and image_ are references, not copies, so the bridge and its configuration image must
    // outlive the unit.
    gen::ComponentShell& bridge_;
    register_image_t& image_;
    // Both arrays start all false, so on() is false for every bit until support and enable have
    // each been set.
    bool supported_[7] = {};
    bool enabled_[7] = {};
    uint32_t vectorSize_ = 0;
    // Null until assigned, as is violation_. Both are plain pointers, so destroying these members
    // deletes nothing.
    pv::PVBusMapper* mapper_ = nullptr;
    pv::BusSlave* violation_ = nullptr;
    pv::PVBusMapperControl control_;
    pv::Device violationDevice_;
};

} // namespace pcie
