// "PCIeBridge": a root port or switch port with a type-1 header, the Command gates on its
// memory and DMA paths, unsupported-request answers, secondary bus reset and link disable,
// optional access control services, and a transaction router for the devices below it.
#pragma once

#include "gen/component_factory.h"
#include "gen/component_shell.h"
#include "mfw/standard_ports.h"
#include "pcie/acs.h"
#include "pcie/capability_manager.h"
#include "pcie/config_space.h"
#include "pcie/device_port.h"
#include "pcie/register_image.h"
#include "pcie/router.h"

#include <map>
#include <memory>
#include <string>

#include "vrtapi/huve_types.h"

namespace pv { class BusSlave; class PVBusMapper; }

namespace pcie {

// Each parameter of "PCIeBridge" by name, from its description (a copy; built once).
std::map<std::string, vrtapi::HUVEParameterInfo_t> bridge_parameter_map();

// The one PCI vendor id of the fabric's own functions.
constexpr uint32_t kPlatformVendorId = 0x1DE2;

class PCIeBridge_t : public gen::ComponentShell {
public:
    PCIeBridge_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~PCIeBridge_t() override;

    Transaction_router_t& router() { return *router_; }
    register_image_t& image() { return image_; }
    pcie_capability_manager_t& capabilities() { return capabilities_; }
    pcie_acs_t* acs() { return acs_; }
    uint32_t busNumber() const { return busNumber_; }
    uint32_t linkState() const { return linkState_; }

    void initCode() override;
    void resetCode(int level) override;
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;
    // Also makes a downstream port ("aggregate_m[i]") on first look-up.
    mfw::Port* lookupPort(const std::string& name) override;

    // The three slaves' handlers (one beat each).
    pv::Tx_Result read_config_space(const pv::ReadTransaction& t);
    pv::Tx_Result write_config_space(const pv::WriteTransaction& t);
    pv::Tx_Result ur_read(pv::ReadTransaction t);
    pv::Tx_Result ur_write(const pv::WriteTransaction& t);
    pv::Tx_Result raowi_read(pv::ReadTransaction t);
    pv::Tx_Result raowi_write(const pv::WriteTransaction& t);

    mfw::PVBus2PCI2PCIDevicePort aggregate_s;
    pv::Bus memoryIn;     // into the memory gate
    pv::Bus gatedDma;     // the DMA that Bus Master Enable let through
    pv::Bus directUp;     // ACS: straight to the parent
    pv::Bus peerToPeer;   // ACS: to the parent's memory input

protected:
    void publishDeferredPorts() override;

private:
    void build_header(const mfw::Params& params);
    void on_config_written(uint64_t first, uint64_t last);
    // Tells each downstream device the router wired at init its bus number, the secondary one.
    void propagate_secondary_bus();
    void update_link_state();
    void resetInput(mfw::Signal::State s);
    void unsupported() { image_.setValue(0x5E, 1, image_.get(0x5E, 1) | 0x08); }

    register_image_t image_;
    pcie_capability_manager_t capabilities_;
    // The router with the bridge's own configuration decision.
    class bridge_router_t;
    std::unique_ptr<Transaction_router_t> router_;
    pcie_acs_t* acs_ = nullptr;
    uint32_t deviceNumber_ = 0;
    bool urRaoWi = false;
    bool acsSupported_ = false;
    int32_t diagnostics_ = 0;
    config_tally_t readTally_, writeTally_; // the beats of a configuration burst so far
    uint32_t busNumber_ = 0;
    uint32_t linkState_ = 1;
    pv::BusSlave* configSlave_ = nullptr;
    pv::BusSlave* urSlave_ = nullptr;
    pv::BusSlave* raowiSlave_ = nullptr;
    pv::PVBusMapper* dmaGate_ = nullptr;
    pv::PVBusMapper* memGate_ = nullptr;
    pv::Device configDevice_, urDevice_, raowiDevice_;
    pv::PVBusMapperControl dmaGateControl_, memGateControl_;
    pcie_acs_to_bridge_port acsPort_;
};

// The factory of "PCIeBridge".
class PCIeBridge_Factory : public gen::ComponentFactoryClass<PCIeBridge_t> {
public:
    PCIeBridge_Factory() : gen::ComponentFactoryClass<PCIeBridge_t>("PCIeBridge") {
        // Made with its entry in place.
        getSubcomponentCount();
    }
};

} // namespace pcie

// A new factory of "PCIeBridge" (`pcie::PCIeBridge_Factory`), one reference held.
mfw::ComponentFactory* makePCIeBridge_Factory();
