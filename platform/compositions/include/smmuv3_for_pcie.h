// The PCIe add-on's system MMU "SMMUv3_FOR_PCIE": one SMMUv3 child `mmu` given the identification
// values of the PCIe system MMU, its ports published under the child's names (the combined
// interrupts as comb_irpt_ns and comb_irpt_s), and the stream identity of each upstream
// transaction answered from its ExtendedID word.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "connection_runner.h"
#include "gen/builtin_protocols.h"
#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/signal_protocols.h"

namespace Quorvel_Top_NMS {

class Component__SMMUv3_FOR_PCIE : public gen::ComponentShell {
public:
    static constexpr unsigned kPorts = 64;

    Component__SMMUv3_FOR_PCIE(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__SMMUv3_FOR_PCIE() override;

    mfw::ComponentBase* child(const std::string& instance) const;
    const compositions::ConnectionReport& connectionReport() const { return connections_; }
    // The values bound from the wrapper's own parameters, in the order they are written.
    std::vector<std::pair<std::string, std::string>> fixedValuesFor(const std::string& instance) const;

private:
    void publishPorts();
    mfw::Port* ownPort(const std::string& name);

    compositions::ConnectionReport connections_;

    // Internal: the child's identify requests arrive here.
    SMMUv3WRXIdentifyProtocol_93 identify_port;
    // Published ports, in publication order.
    PVBus_93 pvbus_s[kPorts], pvbus_m[kPorts], pvbus_m_tw_msi_qs;
    Signal_93 comb_irpt_ns, comb_irpt_s, irq_out_event_queue_s, irq_out_event_queue_ns, irq_out_pri_queue,
        irq_out_command_queue_sync_s, irq_out_command_queue_sync_ns, irq_out_gerror_s, irq_out_gerror_ns, reset_in;
    ClockSignal_93 clk_in;
    PVBus_93 pvbus_control_s;
    Signal_93 sev_out;
    PVBus_93 pvbus_id_routed_m;
};

} // namespace Quorvel_Top_NMS

// A fresh factory of the wrapper; the caller releases it.
mfw::ComponentFactory* new_SMMUv3_FOR_PCIE_ComponentFactoryClass();
