// The manageability control processor "WYQ_204_MCP" (the compute subsystem's child "mcp"): its
// 33 children with the values it fixes, its 38 published ports, its wiring from the connection
// rows, and its own behaviours: the power-on reset fan-out with the core's reset pulse, the
// secure filter's permission check and the three memory-size limits of the bus mappers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "connection_runner.h"
#include "control_processor.h"
#include "gen/builtin_protocols.h"
#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/signal_protocols.h"
#include "pv/remap.h"
#include "pv/transaction_attributes.h"

namespace Quorvel_Top_NMS {

class Component__WYQ_204_MCP : public gen::ComponentShell {
public:
    Component__WYQ_204_MCP(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__WYQ_204_MCP() override;

    // The child built for an instance name, or null.
    mfw::ComponentBase* child(const std::string& instance) const;
    // The level directreset saw last (Clear until poreset is first asserted).
    mfw::Signal::State resetLevel() const { return resets_.level(); }
    // Rows made by the connection runner, by group.
    const compositions::ConnectionReport& connectionReport() const { return connections_; }
    Builtin__AddressablePortProtocol_93& addressMapControl() { return tmpAddressMapControl_; }

    // Internal ports (never published), for the wiring and for tests acting as the children.
    QFFilterControl_93& secureFilterControl() { return secureFilterControl_; }
    PVBusMapperControl_93& romMapperControl() { return romMapperControl_; }
    PVBusMapperControl_93& itcramMapperControl() { return itcramMapperControl_; }
    PVBusMapperControl_93& dtcramMapperControl() { return dtcramMapperControl_; }

    void parameterWritten(uint32_t id) override;

protected:
    void initCode() override;
    void resetCode(int level) override;

private:
    std::vector<std::pair<std::string, std::string>> fixedValuesFor(const std::string& instance) const;
    void readOwnParameters();
    void bindOwnBehaviours();
    void publishPorts();
    void connectDirectInputs();
    mfw::Port* ownPort(const std::string& name);
    void directReset(mfw::Signal::State level);
    bool checkPermission(const pv::TransactionAttributes* attributes, uint64_t pageBase, bool isRead, bool& flag);
    unsigned limitRemap(pv::RemapRequest& request, uint64_t kib, uint64_t builtBytes);
    std::string instancePath() const;
    void dropSignal(mfw::Signal::State) {}

    int64_t diagnostics_ = 0;
    uint64_t romKiB_ = 256, itcKiB_ = 256, dtcKiB_ = 256;
    // The sizes the memories were built with: a size written later never lets accesses past them.
    uint64_t romBytes_ = 0, itcBytes_ = 0, dtcBytes_ = 0;
    // Every cached decision of the three limits; dropped when a size changes.
    pv::RemapDecisionGroup sizeDecisions_;
    compositions::ConnectionReport connections_;

    // Internal ports.
    Signal_93 directreset_, core_poreset_, core_sysreset_;
    // Inputs of children that directreset and reset drive themselves.
    Signal_93 timerReset_, watchdogReset_;
    Value_93 clockSelect_;
    // Starts released, so a first assertion behaves as after a reset.
    compositions::ProcessorResets resets_{core_poreset_, core_sysreset_, [this] { clockSelect_.setValue.invokeC(0); }};

    // Published ports, in publication order.
    Signal_93 mhu_reset;
    CounterInterface_93 cntvalueb;
    ClockSignal_93 refclk_in, sysclk_in, master_clock_in;
    PVBus_93 sys_peri_pvbus_s;
    PVBus_93 addr_tran_pvbus_lo_, addr_tran_pvbus_hi_; // internal relays
    PVBus_93 pvbus_m_ext, mcp_soc_expansion_pvbus_m, scp2mcp_pvbus_s;
    Signal_93 AP2MCP_INTR_NS, AP2MCP_INTR_S, SCP2MCP_INTR_NS, SCP2MCP_INTR_S;
    Signal_93 refclkcntreset, sysresetreq_out, mcp_watchdog_reset, trusted_watchdog_reset, gic_reset;
    InstructionCount_93 mcp_ticks;
    Signal_93 poreset, scp_ss_reset_in, scp_ws1_reset_in, mcp_ss_reset_out, mcp_ss_reg_reset_out;
    Value_93 pll_lock;
    ValueState_93 mcp_freq;
    Signal_93 tmk_failed_access_irq[4], tmk_combined_err_oflow_irq[4], tmk_combined_ecc_err_irq[4];

    QFFilterControl_93 secureFilterControl_;
    PVBusMapperControl_93 itcramMapperControl_, dtcramMapperControl_, romMapperControl_;
    Builtin__AddressablePortProtocol_93 tmpAddressMapControl_;
};

} // namespace Quorvel_Top_NMS

// A fresh factory of the manageability control processor; the caller releases it.
mfw::ComponentFactory* new_WYQ_204_MCP_ComponentFactoryClass();
