// The dynamic memory controller: its 0x2000-byte register frame (generated from
// data/TMK330_registers.json), the architectural state machine that software drives through
// MEMC_CMD, the commit of every NEXT register into its _NOW copy, the direct and integration
// commands, the default-configuration override and its interrupt output ports.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "memory_controllers/regions.h"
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

// The kinds a raised interrupt is traced as; the controller raises 0, 4, 6, 7 and 16.
enum INTERRUPT_type_t : uint32_t {
    INTERRUPT_type_Failed_Access = 0,
    INTERRUPT_type_Failed_Prog = 1,
    INTERRUPT_type_Link_Err = 2,
    INTERRUPT_type_Temperature_Event = 3,
    INTERRUPT_type_Arch_Fsm = 4,
    INTERRUPT_type_Phy_Request = 5,
    INTERRUPT_type_FH = 6,
    INTERRUPT_type_CFH = 7,
    INTERRUPT_type_Failed_Access_Overflow = 8,
    INTERRUPT_type_Failed_Prog_Overflow = 9,
    INTERRUPT_type_Link_Err_Overflow = 10,
    INTERRUPT_type_Temperature_Event_Overflow = 11,
    INTERRUPT_type_Arch_Fsm_Overflow = 12,
    INTERRUPT_type_Phy_Request_Overflow = 13,
    INTERRUPT_type_fh_Overflow = 14,
    INTERRUPT_type_cfh_Overflow = 15,
    INTERRUPT_type_Combined_Overflow = 16,
};

// The error records' kinds; records 4 and 5 are the ones that record.
enum RAS_ERR_type_t : uint32_t {
    RAS_ERR_type_0 = 0,
    RAS_ERR_type_1 = 1,
    RAS_ERR_type_2 = 2,
    RAS_ERR_type_3 = 3,
    RAS_ERR_type_4 = 4,
    RAS_ERR_type_5 = 5,
    RAS_ERR_type_6 = 6,
};

// The translation mode, ADDRESS_MAP_NOW bits 1:0.
enum ADDR_MAP_MODE_type_t : uint32_t {
    ADDR_MAP_MODE_No_Translation = 0,
    ADDR_MAP_MODE_PDD_Translation = 1,
    ADDR_MAP_MODE_Alternate_Translation = 2,
    ADDR_MAP_MODE_Alternate_Translation_Multisocket = 3,
    ADDR_MAP_MODE_type_t_last = 4,
};

// (SUCCESS, CMD, CURRENT_STATE, NEW_STATE); CMD carries the whole word written.
struct TraceArchStateUpdate : trace_source_t<void(bool, ARCH_STATES_cmd_t, ARCH_STATES_type_t, ARCH_STATES_type_t)> {
    void defineFields() override;
};

// (INTERRUPT_RAISED)
struct TraceInterrupt : trace_source_t<void(INTERRUPT_type_t)> {
    void defineFields() override;
};

// One security region, read from the _NOW halves of its four pairs (64 KiB granules).
class TMK330VaultrixRegionRegisters : public TMKBaseNS::VaultrixRegionRegister {
public:
    TMK330VaultrixRegionRegisters(uint32_t number, const TMKBaseNS::Register* minLow, const TMKBaseNS::Register* minHigh,
                                  const TMKBaseNS::Register* maxLow, const TMKBaseNS::Register* maxHigh)
        : VaultrixRegionRegister(number), minLow_(minLow), minHigh_(minHigh), maxLow_(maxLow), maxHigh_(maxHigh) {}
    uint32_t permissionBit3(uint32_t) override { return minLow_->value & 8u; }
    uint32_t permissionBit2(uint32_t) override { return minLow_->value & 4u; }
    uint32_t permissionBit1(uint32_t) override { return minLow_->value & 2u; }
    uint32_t permissionBit0(uint32_t) override { return minLow_->value & 1u; }
    uint64_t baseAddress() override {
        return (uint64_t(minHigh_->value & 0xFFFFu) << 32) | (uint64_t(minLow_->value >> 16) << 16);
    }
    uint64_t topAddress() override {
        return (uint64_t(maxHigh_->value & 0xFFFFu) << 32) | (uint64_t(maxLow_->value >> 16) << 16) | 0xFFFFu;
    }
    bool regionEnabled() override { return true; }

private:
    const TMKBaseNS::Register *minLow_, *minHigh_, *maxLow_, *maxHigh_;
};

// Top of memory, default permissions and the response bit, from the memory-limit _NOW halves.
class TMK330VaultrixAllRegisters : public TMKBaseNS::VaultrixAllRegisters {
public:
    TMK330VaultrixAllRegisters(const TMKBaseNS::Register* maxLow, const TMKBaseNS::Register* maxHigh)
        : VaultrixAllRegisters(true), maxLow_(maxLow), maxHigh_(maxHigh) {}
    uint64_t topAddress() override {
        return (uint64_t(maxHigh_->value & 0xFFFFu) << 32) | (uint64_t(maxLow_->value >> 16) << 16) | 0xFFFFu;
    }
    uint32_t defaultPermissions(uint32_t) override { return maxLow_->value & 0xFu; }
    bool responseBit() const { return (maxLow_->value & 0x10u) != 0; }

private:
    const TMKBaseNS::Register *maxLow_, *maxHigh_;
};

class TMK330;

// A controller-local address split into DRAM coordinates.
struct DecodedAddress {
    uint32_t row = 0;
    uint32_t coordinate24 = 0;
    uint32_t coordinate29 = 0;
    uint32_t bank = 0;
    uint32_t column = 0;
    uint32_t byteOffset = 0;
};

// (RAS_ERROR): the kind of a recorded error.
struct TraceDetectedRASError : trace_source_t<void(RAS_ERR_type_t)> {
    void defineFields() override;
};

// The seven error records and ERRGSR: records 4 (corrected) and 5 (deferred) take injected
// errors; their status, and record 4's counter, acknowledge on their own rules.
class RASManager : public TMKBaseNS::InterruptManagerInterface, public TMKBaseNS::RegisterWriteHandler {
public:
    explicit RASManager(TMK330& owner) : owner_(owner) {}
    // Finds its registers in the owner's map.
    void bind();
    void recordRasError(uint32_t kind, uint32_t queueEntry, const DecodedAddress& address);
    void clearInterrupts(uint32_t) override {}
    void updateInterrupts() override;
    void updateCfhLevel();
    void updateFhLevel();
    void updateCombinedOverflowLevel();
    bool acknowledgeRecord4(uint32_t value);
    bool acknowledgeRecord5(uint32_t value);
    bool writeRecord4Counter(uint32_t value);
    TraceDetectedRASError& trace() { return trace_; }
    // Names and describes the source when it has no name yet and adds it to `traceInterface`;
    // nothing without one.
    void registerTraceSource(mfw::ComponentTrace* traceInterface);

    bool cfhLevel = false, fhLevel = false, combinedOverflowLevel = false;

private:
    bool commandWritten(TMKBaseNS::Register&, uint32_t) override { return true; }
    void registerWritten(TMKBaseNS::Register&, uint32_t) override {}
    void recordWritten(TMKBaseNS::Register& reg, uint32_t value) override;
    uint32_t& v(uint64_t offset);

    TMK330& owner_;
    TraceDetectedRASError trace_;
};

// The interrupt registers' owner: clears pending bits and records the two events.
class InterruptManager : public TMKBaseNS::InterruptManagerInterface {
public:
    explicit InterruptManager(TMK330& owner) : owner_(owner) {}
    void clearInterrupts(uint32_t value) override;
    void updateInterrupts() override;
    void recordFailedAccess(uint32_t descriptor);
    void recordArchFsmEvent();

private:
    TMK330& owner_;
};

// Address-map tables: (base, limit, target), each range inclusive.
struct AddressRange {
    uint64_t base, limit, target;
};

class TMK330 : public TMKBaseNS::TMKBase, private TMKBaseNS::RegisterWriteHandler {
public:
    TMK330(const char* name, mfw::SimulationContext* context, const mfw::Params& params,
           bool skipInternalWiring = false);
    ~TMK330() override;
    // A controller built on this one: its own type, its properties and its frame (this
    // controller's rows first).
    TMK330(const char* type, const gen::ShellProperties& properties, const std::vector<TMKBaseNS::RegisterRow>& frame,
           const char* name, mfw::SimulationContext* context, const mfw::Params& params, bool skipInternalWiring);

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
    // Mode 1's table, and modes 2 and 3's.
    const std::vector<AddressRange>& ppdRanges() const { return ppdRanges_; }
    const std::vector<AddressRange>& basalRanges() const { return basalRanges_; }
    // `address` translated by the first entry of `table` that holds it; unchanged when none does.
    static uint64_t translate(const std::vector<AddressRange>& table, uint64_t address);
    // A system address in the board's memory map as the controller's contiguous range, by the
    // mode in ADDRESS_MAP_NOW bits 1:0 (0 none, 1 table A, 2 table B, 3 table B after cutting to
    // 42 bits).
    uint64_t translateAddress(uint64_t address);
    // Translated, then bits 28..47 cleared as ADDRESS_MAP_NOW bits 12..31 say, then each of bits
    // 6..47 replaced by the bit its ADDRESS_SHUTTER_*_NOW selector names.
    uint64_t shutterAddress(uint64_t address);

    bool overrideFlag() const { return override_; }
    bool passthroughFlag() const { return passthrough_; }
    bool injectPending1() const { return injectPending1_; }
    bool injectPending2() const { return injectPending2_; }
    TraceArchStateUpdate& archStateTrace() { return archTrace_; }
    TMK330VaultrixAllRegisters& allRegions() { return allRegions_; }
    InterruptManager& interrupts() { return interrupts_; }
    RASManager& ras() { return ras_; }
    // The DRAM coordinates of a controller-local address by the geometry in force; an invalid
    // coordinate order in DECODE_CONTROL is warned about and replaced by the default order.
    DecodedAddress decodeDramAddress(uint64_t address);
    // Index of the lowest clear bit of the 128-bit QUEUE_ALLOCATE_CONTROL value; -1 when none.
    int32_t firstFreeQueueEntry();

    Quorvel_Top_NMS::Signal_93 arch_fsm_interrupt_signal;
    Quorvel_Top_NMS::Signal_93 interrupt_cfh_master;
    Quorvel_Top_NMS::Signal_93 interrupt_fh_master;
    Quorvel_Top_NMS::Signal_93 interrupt_combined_oflow_master;
    Quorvel_Top_NMS::Signal_93 all_or_interrupt_signal;

private:
    bool commandWritten(TMKBaseNS::Register& reg, uint32_t value) override;
    void registerWritten(TMKBaseNS::Register& reg, uint32_t previous) override;
    void recordWritten(TMKBaseNS::Register& reg, uint32_t value) override;
    friend class InterruptManager;
    // A permitted write consumes a pending injection request.
    void injectIfRequested(uint64_t address);

    struct Registers {
        TMKBaseNS::Register* status = nullptr;
        TMKBaseNS::Register* memcCmd = nullptr;
        TMKBaseNS::Register* directCmd = nullptr;
        TMKBaseNS::Register* integCfg = nullptr;
        TMKBaseNS::Register* interruptStatus = nullptr;
        TMKBaseNS::Register* archInfoLow = nullptr;
        TMKBaseNS::Register* archInfoHigh = nullptr;
        TMKBaseNS::Register* interruptControl = nullptr;
        TMKBaseNS::Register* interruptClear = nullptr;
        TMKBaseNS::Register* failedInfoLow = nullptr;
        TMKBaseNS::Register* failedInfoHigh = nullptr;
    };

    TraceArchStateUpdate archTrace_;
    TraceInterrupt interruptTrace_;
    InterruptManager interrupts_{*this};
    RASManager ras_{*this};
    Registers regs_;
    bool override_ = false;
    bool passthrough_ = false;
    bool injectPending1_ = false;
    bool injectPending2_ = false;
    std::vector<AddressRange> ppdRanges_, basalRanges_;
    std::vector<std::unique_ptr<TMK330VaultrixRegionRegisters>> regionRegisters_;
    TMK330VaultrixAllRegisters allRegions_;
};

} // namespace TMK330
