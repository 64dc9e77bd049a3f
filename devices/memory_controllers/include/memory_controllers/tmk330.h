// The dynamic memory controller: its 0x2000-byte register frame (generated from
// data/TMK330_registers.json), the architectural state machine that software drives through
// MEMC_CMD, the commit of every NEXT register into its _NOW copy, the direct and integration
// commands, the default-configuration override and its interrupt output ports.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "memory_controllers/tmk_base.h"
#include "mfw/trace_source.h"
#include "tmk330_registers.h"

namespace TMK330 {

enum ARCH_STATES_type_t : uint32_t {
    ARCH_STATE_type_Config = 0,
    ARCH_STATE_type_LowPower = 1,
    ARCH_STATE_type_Paused = 2,
    ARCH_STATE_type_Ready = 3,
    ARCH_STATE_type_Aborted = 4,
    ARCH_STATE_type_Recover = 5,
    ARCH_STATE_type_Invalid = 6,
    ARCH_STATES_type_t_last = 7,
};

enum ARCH_STATES_cmd_t : uint32_t {
    ARCH_STATE_cmd_Config = 0,
    ARCH_STATE_cmd_Sleep = 1,
    ARCH_STATE_cmd_Pause = 2,
    ARCH_STATE_cmd_Go = 3,
    ARCH_STATE_cmd_Execute = 4,
    ARCH_STATE_cmd_ExecuteDrain = 5,
    ARCH_STATE_cmd_AbortClr = 6,
    ARCH_STATES_cmd_t_last = 7,
};

// (SUCCESS, CMD, CURRENT_STATE, NEW_STATE)
struct TraceArchStateUpdate : trace_source_t<void(bool, uint32_t, uint32_t, uint32_t)> {
    void defineFields() override;
};

// Address-map tables: (first, last, target base), each range inclusive.
struct AddressMapEntry {
    uint64_t first, last, targetBase;
};

class TMK330 : public TMKBaseNS::TMKBase, private TMKBaseNS::RegisterWriteHandler {
public:
    TMK330(const char* name, mfw::SimulationContext* context, const mfw::Params& params,
           bool skipInternalWiring = false);
    ~TMK330() override;

    // One state command; true when the state table has an entry for it.
    bool processMemcCommand(uint32_t command);
    // Every pair in commit order, then the route decisions are revoked.
    void commitNextRegisters();
    uint32_t state() const { return regs_.status->value & 0x7u; }
    // The state a command leads to from a state, or none.
    static const std::map<std::pair<uint32_t, uint32_t>, uint32_t>& stateTable();

    void onReset() override;
    void overrideDefaultConfig() override;
    uint32_t currentStateMask() override { return 1u << state(); }
    bool isReady() override { return state() == ARCH_STATE_type_Ready; }
    bool checkPermission(const pv::TransactionAttributes* attributes, uint64_t pageAddress, bool isRead,
                         pv::RemapRequest& request, bool& abortOut) override;
    void updateInterruptOutputs() override;
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;

    // The register at a generated offset (the _NOW half of a pair at offset + 0x1000).
    TMKBaseNS::Register& reg(uint64_t offset);
    const std::vector<AddressMapEntry>& addressMapA() const { return mapA_; }
    const std::vector<AddressMapEntry>& addressMapB() const { return mapB_; }
    // `address` translated by the first entry of `table` that holds it; unchanged when none does.
    static uint64_t translate(const std::vector<AddressMapEntry>& table, uint64_t address);

    bool overrideFlag() const { return override_; }
    bool passthroughFlag() const { return passthrough_; }
    bool injectPending1() const { return injectPending1_; }
    bool injectPending2() const { return injectPending2_; }
    TraceArchStateUpdate& archStateTrace() { return archTrace_; }

    Quorvel_Top_NMS::Signal_93 arch_fsm_interrupt_signal;
    Quorvel_Top_NMS::Signal_93 interrupt_cfh_master;
    Quorvel_Top_NMS::Signal_93 interrupt_fh_master;
    Quorvel_Top_NMS::Signal_93 interrupt_combined_oflow_master;
    Quorvel_Top_NMS::Signal_93 all_or_interrupt_signal;

private:
    bool commandWritten(TMKBaseNS::Register& reg, uint32_t value) override;
    void registerWritten(TMKBaseNS::Register& reg, uint32_t previous) override;
    void recordWritten(TMKBaseNS::Register& reg, uint32_t value) override;
    // INTERRUPT_STATUS bit 8 (or its overflow bit 24) and the valid bits of ARCH_FSM_INT_INFO.
    void recordArchFsmEvent();

    struct Registers {
        TMKBaseNS::Register* status = nullptr;
        TMKBaseNS::Register* memcCmd = nullptr;
        TMKBaseNS::Register* directCmd = nullptr;
        TMKBaseNS::Register* integCfg = nullptr;
        TMKBaseNS::Register* interruptStatus = nullptr;
        TMKBaseNS::Register* archInfoLow = nullptr;
        TMKBaseNS::Register* archInfoHigh = nullptr;
    };

    TraceArchStateUpdate archTrace_;
    Registers regs_;
    bool override_ = false;
    bool passthrough_ = false;
    bool injectPending1_ = false;
    bool injectPending2_ = false;
    std::vector<AddressMapEntry> mapA_, mapB_;
};

} // namespace TMK330
