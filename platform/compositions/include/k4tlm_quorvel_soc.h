// The SoC "K4TLM_Quorvel_SoC" (the top's child "soc"): its 38 children with the values it fixes,
// its 56 published ports, and its own small devices: the interconnect's sixteen control
// registers, the security filter's answer, the test-bench GPIO messages and the stream identity.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "connection_runner.h"
#include "forwarding_composition.h"
#include "gen/builtin_protocols.h"
#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/signal_protocols.h"
#include "pv/remap.h"

namespace Quorvel_Top_NMS {

class Component__K4TLM_Quorvel_SoC : public compositions::ForwardingComposition {
public:
    Component__K4TLM_Quorvel_SoC(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__K4TLM_Quorvel_SoC() override;

    // The parameters the SoC fixes for a child, in the order it writes them.
    static std::vector<std::pair<std::string, std::string>> fixedValuesFor(const std::string& instance);

    mfw::ComponentBase* child(const std::string& instance) const;
    const compositions::ConnectionReport& connectionReport() const { return connections_; }

    // The interconnect's control registers by offset in their block.
    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;
    pv::Tx_Result deviceRead(pv::ReadTransaction tx) override;
    pv::Tx_Result deviceWrite(pv::WriteTransaction tx) override;
    // The debug view's access to a register (`id`: its offset): exactly the register read and
    // write, status always HUVE_STATUS_OK.
    vrtapi::HUVEReturn_t readNICRegister(uint32_t id, uint64_t* out);
    vrtapi::HUVEReturn_t writeNICRegister(uint32_t id, uint64_t value);
    // The same accessors under the debug view's own names.
    vrtapi::HUVEReturn_t debugRegisterRead(uint32_t offset, uint64_t* value) { return readNICRegister(offset, value); }
    vrtapi::HUVEReturn_t debugRegisterWrite(uint32_t offset, uint64_t value) { return writeNICRegister(offset, value); }
    bool registerReadChecked(uint32_t address, uint32_t& value) override;
    bool registerWriteChecked(uint32_t address, uint32_t value) override;
    // The security filter's question: only Secure accesses pass.
    bool checkPermission(const pv::TransactionAttributes* attributes, uint64_t pageBase, bool isRead,
                         pv::RemapRequest& request, bool& flag);
    // soc_gpio's output: the test-bench message.
    void gpioValue(uint32_t value);
    pv::RemapDecisionGroup& remapGroup() { return remapGroup_; }

    // Internal ports (never published); the wiring joins sys_nic and sys_nic_gpvslave to them,
    // the register slave's device under the name "nic_control".
    QFFilterControl_93& secureFilterControl() { return secure_filter_control; }
    PVDevice_93& nicGpvDevice() { return nic_gpv_device; }

    void parameterWritten(uint32_t id) override;
    // The debug description (registers, their access records, parameters), at configure.
    void registerDebugTables() { ComponentShell::buildDebugRegisterMap(); }
    void buildDebugRegisterMap() override { registerDebugTables(); }

    // A child's debug map into the SoC's cache (populateHUVEMap, for each child): each entry
    // under prefix + key, replacing one of that key.
    void mergeChildHUVEMap(const std::string& prefix, const HUVEMap& childMap);
    void addChildHUVEEntries(const std::string& prefix, const HUVEMap& childMap) override {
        mergeChildHUVEMap(prefix, childMap);
    }

private:
    void readOwnParameters();
    void bindOwnBehaviours();
    void publishPorts();
    // The wiring and address map, once, after the ports are published.
    void makeConnections();
    mfw::Port* ownPort(const std::string& name);
    const char* registerName(uint32_t offset) const;
    void nonSecureAccess(const char* kind);

    int64_t diagnostics_ = 0;
    bool disableSecurity_ = false;
    bool validationTests_ = false;
    uint32_t testPass_ = 0x9D, testFail_ = 0xBD, testStop_ = 0xF1, testFlag_ = 0xCD;
    pv::RemapDecisionGroup remapGroup_;
    compositions::ConnectionReport connections_;

    // Internal ports.
    QFFilterControl_93 secure_filter_control;
    PVDevice_93 nic_gpv_device;
    // Published ports, in the order of the SoC's port table.
    Value_93 GPIO_in;
    ClockSignal_93 cpu0_refclk, cpu1_refclk, clus_refclk, tmk_refclk, int_refclk, sys_refclk, gpu_refclk, dpu_refclk,
        pxl_refclk, refclk;
    ClockSignal_93 CPU0PLLCLK, CPU1PLLCLK, CLUSPLLCLK, TMKPLLCLK, INTPLLCLK, SYSPLLCLK, GPUPLLCLK, DPUPLLCLK,
        PXLPLLCLK;
    Signal_93 cpu0_pll_lock, cpu1_pll_lock, clus_pll_lock, tmk_pll_lock, int_pll_lock, sys_pll_lock, cpu0_pll_unlock,
        cpu1_pll_unlock, clus_pll_unlock, tmk_pll_unlock, int_pll_unlock, sys_pll_unlock, gpu_pll_lock,
        gpu_pll_unlock, dpu_pll_lock, dpu_pll_unlock, pxl_pll_lock, pxl_pll_unlock;
    Signal_93 nIRQCPU0_m, nIRQCPU0_passthrough, nIRQCPU1_m, nIRQCPU1_passthrough, nIRQCPU2_m, nIRQCPU2_passthrough,
        AP_EXTAUXINT, AP_EXTAUXINT_passthrough;
    PVBus_93 pvbus_m, pvbus_s, virtio_m, virtio_s, scp_pvbus_s, mcp_pvbus_s, scp_soc_pvbus_m, mcp_soc_pvbus_m,
        dummy_id_routed;
    SMMUv3WRXIdentifyProtocol_93 identify;
    Builtin__AddressablePortProtocol_93 tmpAddressMapControl_;
};

} // namespace Quorvel_Top_NMS

// A fresh factory of the SoC; the caller releases it.
mfw::ComponentFactory* new_K4TLM_Quorvel_SoC_ComponentFactoryClass();
