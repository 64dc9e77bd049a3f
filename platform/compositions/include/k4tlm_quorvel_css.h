// The compute subsystem "K4TLM_Quorvel_CSS" (the top's child "css"): its 72 children with the
// parameter values it imposes, its published ports, the shared-interrupt relay, the per-core
// reset gating, the answers to the SCP filter and the two system-MMU mappers, and its messages.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "connection_runner.h"
#include "gen/builtin_protocols.h"
#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/device_protocols.h"
#include "gen/signal_protocols.h"
#include "pv/remap.h"
#include "pv/transaction_attributes.h"

namespace Quorvel_Top_NMS {

class Component__K4TLM_Quorvel_CSS : public gen::ComponentShell {
public:
    static constexpr unsigned kSharedInterrupts = 960;
    static constexpr unsigned kExternalInterrupts = 224;
    static constexpr unsigned kCoreResets = 8; // 4 x cluster + core

    Component__K4TLM_Quorvel_CSS(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__K4TLM_Quorvel_CSS() override;

    // The value handed to scp as css_version: bit 28 (standard configuration) is cleared, with
    // an information message, only for a non-standard count when modify_scp_pik is set.
    uint32_t computeCssVersion(int64_t numCores);
    // MIDR of both clusters: 0x3F0F4100 with the part number in bits 7:4.
    static uint32_t midrFor(int64_t partNum) { return 0x3F0F4100u | (static_cast<uint32_t>(partNum) << 4); }
    // The mapper rule: PCIe service kind -> output 2, else 0 for a read and 1 for a write.
    static unsigned remapDecision(const pv::RemapRequest& request) {
        const pv::TransactionAttributes& a = request.attributes ? *request.attributes : request.incoming;
        if (a.serviceKind() == pv::ServicePCIe) return 2;
        return request.isRead ? 0 : 1;
    }

    // The shared interrupts reported at diagnostics 4 (filled by init).
    bool isMonitored(unsigned n) const { return n < kSharedInterrupts && monitored_[n]; }

    // The child built for an instance name, or null.
    mfw::ComponentBase* child(const std::string& instance) const;

    // Internal ports (never published); the wiring binds the children to them.
    Signal_93& spisIn(unsigned n) { return spis_in[n]; }
    QFFilterControl_93& scpFilterControl() { return scp_filter_control; }
    PVBusMapperControl_93& smmuMapperControl() { return smmu_mapper_control; }
    PVBusMapperControl_93& dpuSmmuMapperControl() { return dpu_smmu_mapper_control; }
    // c0_broadcastouter, c1_broadcastouter, c0_broadcastcachemaint, c1_broadcastcachemaint.
    Signal_93& broadcast(unsigned i) { return *broadcast_[i]; }
    static const char* broadcastName(unsigned i);
    // The temporary addressable port of the address-window rows (bound to nothing afterwards).
    Builtin__AddressablePortProtocol_93& addressMapControl() { return tmp_addressmap_control; }
    // Rows made by the connection runner, by group.
    const compositions::ConnectionReport& connectionReport() const { return connections_; }

    void parameterWritten(uint32_t id) override;
    // The debug description (registers, their access records, parameters), at configure.
    void registerDebugTables() { ComponentShell::buildDebugRegisterMap(); }
    void buildDebugRegisterMap() override { registerDebugTables(); }

protected:
    void initCode() override;
    void resetCode(int level) override;

private:
    std::vector<std::pair<std::string, std::string>> fixedValuesFor(const std::string& instance);
    void buildMonitoredSet(const std::string& text);
    void relaySharedInterrupt(unsigned n, mfw::Signal::State state);
    __attribute__((noinline, cold)) void reportSharedInterrupt(unsigned n, mfw::Signal::State state);
    void gateCoreReset(unsigned k, mfw::Signal::State state);
    void dropSignal(mfw::Signal::State) {}
    void readOwnParameters();
    void bridgeMeshPlaceholder();
    void bindOwnBehaviours();
    void publishPorts();
    mfw::Port* ownPort(const std::string& name);
    void externalInterrupt(unsigned n, mfw::Signal::State state);
    void internalInterrupt(unsigned n, mfw::Signal::State state);

    // Own parameters as the behaviours read them (refreshed after a debugger's write).
    int64_t diagnostics_ = 0;
    int64_t numClusters_ = 2;
    int64_t numCores_ = 2;
    int64_t partNum_ = 2;
    std::bitset<kSharedInterrupts> monitored_;
    // Shared lines below 224 with a source inside as well as an irqs element: a wired OR of
    // the two levels (asserted, Set, when either is).
    std::bitset<kExternalInterrupts> sharedWithInside_;
    std::bitset<kExternalInterrupts> externalSet_, internalSet_;
    compositions::ConnectionReport connections_;

    // Member ports in declaration order: spis_out, the internal fan-in and the unwired arrays,
    // the three control ports, the published ports, then the four broadcast lines.
    Signal_93 spis_out[kSharedInterrupts];
    Signal_93 spis_in[kSharedInterrupts];
    Signal_93 spis_ext[kExternalInterrupts]; // irqs[n] lands here
    // Bound to nothing; no effect on the system.
    Signal_93 unwiredSignals0_[48], unwiredSignals1_[48];
    QFFilterControl_93 scp_filter_control;
    PVBusMapperControl_93 smmu_mapper_control, dpu_smmu_mapper_control;
    ClockSignal_93 master_clock_in, S32KCLK, REFCLK, CPU0PLLCLK_IN, CPU1PLLCLK_IN, CLUSPLLCLK_IN, SYSPLLCLK_IN,
        TMKPLLCLK_IN, INTPLLCLK_IN, GPUPLLCLK_IN, DPUPLLCLK_IN, PXLPLLCLK_IN, TCUINCLK;
    Value_93 TCUCLKSEL;
    Signal_93 TCUCLKEN;
    Signal_93 irqs[kExternalInterrupts];
    InstructionCount_93 cluster0_ticks[4], cluster1_ticks[4], scp_ticks, mcp_ticks;
    ValueState_93 c0_core_freq[4], c1_core_freq[4];
    PVBus_93 customer_coherent_ext_pvbus_s, customer_ext_pvbus_m0, customer_ext_pvbus_m1, customer_ext_pvbus_m2,
        customer_ext_pvbus_m3, customer_ext_dfi_pvbus_m[4], scp_customer_ext_pvbus_m, mcp_customer_ext_pvbus_m;
    ValueState_93 leds, user_switches;
    LCD_93 dp_display[2];
    Signal_93 systop_reset_out, poreset, scp_ss_reset_out, mcp_ss_reset_out;
    Signal_93 pll_lock_irq[8], pll_unlock_irq[8];
    Signal_93 sys_pll_lock_irq, sys_pll_unlock_irq, tmk_pll_lock_irq, tmk_pll_unlock_irq, int_pll_lock_irq,
        int_pll_unlock_irq, gpu_pll_lock_irq, gpu_pll_unlock_irq, dpu_pll_lock_irq, dpu_pll_unlock_irq,
        pxl_pll_lock_irq, pxl_pll_unlock_irq;
    Value_93 pll_lock[17];
    ValueState_93 cluster_freq[2], scp_freq, mcp_freq, cluster_temperature[12];
    PVBus_93 smmu_tbs_pvbus_s, smmu_id_routed_m, dpu_smmu_tbs_pvbus_s, dpu_smmu_id_routed_m;
    SMMUv3WRXIdentifyProtocol_93 identify;
    Signal_93 reset_out[kCoreResets], reset_in[kCoreResets];
    Signal_93 c0_broadcastouter, c1_broadcastouter, c0_broadcastcachemaint, c1_broadcastcachemaint;
    Signal_93* const broadcast_[4] = {&c0_broadcastouter, &c1_broadcastouter, &c0_broadcastcachemaint,
                                      &c1_broadcastcachemaint};

    Builtin__AddressablePortProtocol_93 tmp_addressmap_control;
};

} // namespace Quorvel_Top_NMS

// A fresh factory of the compute subsystem; the caller releases it.
mfw::ComponentFactory* new_K4TLM_Quorvel_CSS_ComponentFactoryClass();
