// The cluster power-integration block: one 64 KiB window over the cluster's registers (static
// configuration, reset vectors, cluster and core clocks) and, in pages 1 to 9, the nine power
// policy units of the cluster and its eight cores. Each core unit's power-down output holds
// that core's four resets.
#pragma once

#include <array>
#include <cstdint>

#include "gen/builtin_protocols.h"
#include "gen/bus_protocols.h"
#include "gen/power_protocols.h"
#include "gen/signal_protocols.h"
#include "power/power_block.h"

namespace pv {
class PVBusMapper;
class RemapRequest;
} // namespace pv

namespace Quorvel_Top_NMS {

class Component__Vanda3_PIK_Cluster : public power::PowerBlock {
public:
    static constexpr unsigned kCores = 8;
    static constexpr uint32_t kNumCoresId = 0x10000002u;
    static constexpr uint32_t kNoRoute = 0xFFFFFFFFu;

    Component__Vanda3_PIK_Cluster(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    void resetCode(int level) override;
    uint32_t registerRead(uint32_t offset) override;
    // A bus or debugger write: the access trace, then the register's handler.
    void registerWrite(uint32_t offset, uint32_t value) override;
    void parameterWritten(uint32_t id) override;
    // The page router of `ppu_manager`.
    unsigned remap(pv::RemapRequest& request);
    uint64_t remapCalls() const { return remapCalls_; }
    // The reset sequence (reset_in Set and the control reset).
    void resetBody(int level);

    Signal_93 reset_in;
    PVBus_93 pvbus_s;
    std::array<Signal_93, kCores> wakerequest;
    PChannel_93 pchannel_cluster;
    std::array<PChannel_93, kCores> pchannel_core;
    std::array<Signal_93, kCores> cfgend, cfgte;
    Signal_93 cryptodisable;
    std::array<Signal_93, kCores> vinithi, vexa64nvexa32;
    std::array<Value_64_93, kCores> vexa64_rvbar;
    Signal_93 presetdbg, cluster_ppu_irq;
    std::array<Signal_93, kCores> core_ppu_irq;
    Signal_93 nl2reset;
    std::array<Signal_93, kCores> cpunporeset, cpuncorereset, cpundbgreset, cpunetmreset;
    Signal_93 clusterclken;
    Value_93 clusterclksel;
    ClockRateControl_93 clusterclkdiv;
    std::array<Signal_93, kCores> coreclken;
    std::array<Value_93, kCores> coreclksel;
    std::array<ClockRateControl_93, kCores> coreclkdiv;
    std::array<Signal_93, kCores> core_powerdown;
    Value_93 clussyncsel;

private:
    mfw::Port* ownPort(const std::string& name);
    void writeRegister(uint32_t offset, uint32_t value);
    void powerdownChanged(unsigned n, mfw::Signal::State s);
    int64_t numCores() const; // at most 8, as stored below that
    // The cluster-level storage word of the register at `offset`.
    uint32_t& word(uint32_t offset);
    bool clusSync() { return word(0xFBC) & 1u; }
    bool coreSync(unsigned n) { return (word(0xFBC) >> (n + 1)) & 1u; }
    void clockText(const std::string& text);

    std::array<Signal_93, kCores> powerdown_;
    PVBusMapperControl_93 ppu_manager_control;
    Signal_93 managerReset_;
    Builtin__AddressablePortProtocol_93 tmpAddressMapControl_;
    pv::PVBusMapper* manager_ = nullptr;
    uint64_t remapCalls_ = 0;

    // Per-core registers (the control reset leaves them; the reset sequence rewrites them).
    std::array<uint32_t, kCores> staticConfig_{}, rvbarLow_{}, rvbarHigh_{}, coreClkCtrl_{}, coreClkDiv_{},
        coreClkMod_{};
};

} // namespace Quorvel_Top_NMS
