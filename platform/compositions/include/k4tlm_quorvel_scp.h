// The system control processor "K4TLM_Quorvel_SCP" (the compute subsystem's child "scp"): its
// 58 children with the values it gives them, its 115 published ports, its reset handling, the
// secure filter's answer and the decisions of its five bus mappers.
#pragma once

#include <cstdint>
#include <memory>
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

namespace Quorvel_Top_NMS {

class Component__K4TLM_Quorvel_SCP : public gen::ComponentShell {
public:
    Component__K4TLM_Quorvel_SCP(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__K4TLM_Quorvel_SCP() override;

    // The values written into a child's parameters before it is built, in writing order.
    std::vector<std::pair<std::string, std::string>> fixedValuesFor(const std::string& instance) const;
    mfw::ComponentBase* child(const std::string& instance) const;
    const compositions::ConnectionReport& connectionReport() const { return connections_; }

    // ---- behaviours ----------------------------------------------------------------------
    void directReset(mfw::Signal::State level);
    mfw::Signal::State resetLevel() const { return resets_->level(); }
    bool checkPermission(const pv::TransactionAttributes* attributes, uint64_t pageBase, bool isRead,
                         pv::RemapRequest& request, bool& flag);
    // cluster_pik_manager: one 128 KiB window per cluster below num_clusters.
    unsigned remapClusterPik(pv::RemapRequest& request);
    // Both shared-RAM mappers: the first 512 bytes of each 64 KiB page are RAM (0), the rest
    // reserved (1).
    static unsigned remapMhuRam(pv::RemapRequest& request);
    // The ROM and the two tightly coupled RAMs: 0 below the size, -1 at or above it.
    enum Memory { Itcram = 0, Dtcram = 1, Rom = 2 };
    unsigned remapMemory(Memory memory, pv::RemapRequest& request);
    // The byte limit a memory's mapper applies now: the size parameter, never above what the
    // memory was built with.
    uint64_t memoryLimit(Memory memory) const;

    // ---- internal ports (never published); the wiring joins the children to them -----------
    Signal_93& directResetPort() { return directreset_; }
    Signal_93& corePoreset() { return core_poreset_; }
    Signal_93& coreSysreset() { return core_sysreset_; }
    Signal_93& csCounterReset() { return cs_counter_reset_; }
    QFFilterControl_93& secureFilterControl() { return secure_filter_control_; }
    PVBusMapperControl_93& clusterPikManagerControl() { return cluster_pik_manager_control_; }
    PVBusMapperControl_93& mhuRamBusmapperControl() { return mhu_ram_busmapper_control_; }
    PVBusMapperControl_93& memoryBusmapperControl(Memory m) { return memoryControl_[m]; }

    void parameterWritten(uint32_t id) override;

protected:
    void initCode() override;
    void resetCode(int level) override;

private:
    void readOwnParameters();
    void bindOwnBehaviours();
    void driveChildInput(const char* instance, const char* port, Signal_93& driver);
    void publishPorts();
    mfw::Port* ownPort(const std::string& name);
    Signal_93& ownSignal(const char* name);
    void dropSignal(mfw::Signal::State) {}

    // Own parameters as the behaviours read them (refreshed after a debugger's write).
    bool monitorClocks_ = false;
    int64_t diagnostics_ = 0;
    uint32_t cssVersion_ = 0, numClusters_ = 12, numCores_ = 4, coreCoefficient_ = 70;
    uint32_t sizeKiB_[3] = {512, 256, 128};  // by Memory
    uint64_t builtBytes_[3] = {0, 0, 0};      // the sizes the memories were built with
    pv::RemapDecisionGroup memoryDecisions_[3];
    pv::RemapDecisionGroup clusterDecisions_;
    compositions::ConnectionReport connections_;

    // Published ports in publishing order (array elements one by one).
    std::vector<std::unique_ptr<mfw::Port>> published_;

    // Internal ports.
    Signal_93 directreset_, core_poreset_, core_sysreset_;
    PVBus_93 addr_tran_pvbus_lo_, addr_tran_pvbus_hi_;
    QFFilterControl_93 secure_filter_control_;
    PVBusMapperControl_93 cluster_pik_manager_control_, mhu_ram_busmapper_control_;
    PVBusMapperControl_93 memoryControl_[3]; // itcram, dtcram, rom
    Signal_93 cs_counter_reset_;
    // Drivers of the children's inputs that the reset handling sets.
    Signal_93 childResetDrivers_[8];
    Value_93 clockSelect_;
    Builtin__AddressablePortProtocol_93 tmpAddressMapControl_;
    std::unique_ptr<compositions::ProcessorResets> resets_;
};

} // namespace Quorvel_Top_NMS

// A fresh factory of the system control processor; the caller releases it.
mfw::ComponentFactory* new_K4TLM_Quorvel_SCP_ComponentFactoryClass();
