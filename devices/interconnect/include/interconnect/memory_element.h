// The compute subsystem's memory element: four capability-tag memory controller channels,
// each behind five filter units, with channels at or above `memory_controllers` closed.
#pragma once

#include <array>
#include <cstdint>

#include "gen/bus_protocols.h"
#include "gen/signal_protocols.h"
#include "gen/component_shell.h"
#include "pv/remap.h"

namespace Quorvel_Top_NMS {

// One controller with its three dummy register frames, presented as one block.
class Component__Basal_MemoryElement_TMK_Ruva : public gen::ComponentShell {
public:
    Component__Basal_MemoryElement_TMK_Ruva(const char* name, mfw::SimulationContext* context,
                                            const mfw::Params& params);

    Signal_93 combined_err_oflow_irq, failed_access_irq, ecc_cfh_irq, ecc_fh_irq;
    PVBus_93 memory_channel_pvbus_m, memory_channel_pvbus_s, apb_pvbus_s, mgr_pvbus_s, prof_pvbus_s, sensor_pvbus_s;
};

class Component__WYQ_204_MemoryElement : public gen::ComponentShell {
public:
    static constexpr unsigned kChannels = 4;
    static constexpr unsigned kKinds = 5; // memory, apb, manager, profiling, sensor

    Component__WYQ_204_MemoryElement(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    // The rule every filter unit of channel port / 5 asks.
    bool checkPermission(unsigned port, pv::RemapRequest& request);
    // The behaviours of filter control port `index`, bound with the port's index.
    bool filterIsEnabled(uint32_t index);
    bool filterCheckPermission(uint32_t index, const pv::TransactionAttributes* attributes, unsigned long pageBase,
                               bool isRead, pv::RemapRequest& request, bool& abort);
    void parameterWritten(uint32_t id) override;

    std::array<Signal_93, kChannels> failed_access_irq, combined_err_oflow_irq, combined_ecc_err_irq;
    std::array<PVBus_93, kChannels> memory_channel_pvbus_m, memory_channel_pvbus_s, apb_pvbus_s, mgr_pvbus_s,
        prof_pvbus_s, sensor_pvbus_s;

private:
    std::array<QFFilterControl_93, kChannels * kKinds> filterControl_;
    // Routes decided on the channel count; a run-time change drops them.
    pv::RemapDecisionGroup group_;
};

} // namespace Quorvel_Top_NMS
