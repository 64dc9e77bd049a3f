// The dynamic memory controller: its 0x2000-byte register frame (generated from
// data/TMK330_registers.json), the architectural state machine that software drives through
// MEMC_CMD, the commit of every NEXT register into its _NOW copy, the direct and integration
// commands, the default-configuration override and its interrupt output ports.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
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
    TMK330VaultrixRegionRegisters(uint32_t number, const TMKBaseNS::RegisterBase* minLow, const TMKBaseNS::RegisterBase* minHigh,
                                  const TMKBaseNS::RegisterBase* maxLow, const TMKBaseNS::RegisterBase* maxHigh)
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
    const TMKBaseNS::RegisterBase *minLow_, *minHigh_, *maxLow_, *maxHigh_;
};

// Top of memory, default permissions and the response bit, from the memory-limit _NOW halves.
class TMK330VaultrixAllRegisters : public TMKBaseNS::VaultrixAllRegisters {
public:
    TMK330VaultrixAllRegisters() : VaultrixAllRegisters(true) {}
    // The memory-limit _NOW halves, once the registers are entered.
    void bind(const TMKBaseNS::RegisterBase* maxLow, const TMKBaseNS::RegisterBase* maxHigh) {
        maxLow_ = maxLow;
        maxHigh_ = maxHigh;
    }
    uint64_t topAddress() override {
        return (uint64_t(maxHigh_->value & 0xFFFFu) << 32) | (uint64_t(maxLow_->value >> 16) << 16) | 0xFFFFu;
    }
    uint32_t defaultPermissions(uint32_t) override { return maxLow_->value & 0xFu; }
    bool responseBit() const { return (maxLow_->value & 0x10u) != 0; }

private:
    const TMKBaseNS::RegisterBase* maxLow_ = nullptr;
    const TMKBaseNS::RegisterBase* maxHigh_ = nullptr;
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

class RASManager;

// ---- the callback register kinds ----

// ERR0STATUS, ERR1STATUS, ERR2STATUS, ERR3STATUS and ERR6STATUS: every write leaves 0 and calls
// nothing.
template <class T>
class RasErrStatusRegisterType : public TMKBaseNS::InterruptClearRegCallback<T> {
public:
    RasErrStatusRegisterType(uint32_t resetValue, TMKBaseNS::Access accessKind, std::string name,
                             std::string description, uint32_t fieldMask)
        : TMKBaseNS::InterruptClearRegCallback<T>(resetValue, accessKind, std::move(name), std::move(description),
                                                  fieldMask, TMKBaseNS::RegisterKind::RasStatus) {}
    void set(uint32_t) override { this->value = 0; }
};

// The records that acknowledge on their own rules (their owner is the RAS manager): ERR4STATUS
// and ERR5STATUS acknowledge the corrected and the deferred record, ERR4MISC2 is record 4's
// error counter.
#define TMK330_RAS_RECORD_REGISTER(NAME)                                                                  \
    class NAME : public TMKBaseNS::InterruptClearRegCallback<TMKBaseNS::FieldWord> {                     \
    public:                                                                                               \
        NAME(uint32_t resetValue, TMKBaseNS::Access accessKind, std::string name, uint32_t fieldMask)    \
            : InterruptClearRegCallback(resetValue, accessKind, std::move(name), "", fieldMask,           \
                                        TMKBaseNS::RegisterKind::RasRecord) {}                            \
        void set(uint32_t v) override;                                                                    \
    };
TMK330_RAS_RECORD_REGISTER(RasErr4StatusRegisterType)
TMK330_RAS_RECORD_REGISTER(RasErr5StatusRegisterType)
TMK330_RAS_RECORD_REGISTER(RasErr4Misc2RegisterType)
#undef TMK330_RAS_RECORD_REGISTER

// The controller's own callback kinds: their owner is the controller.
template <class T>
class TMK330RegisterFieldWithCallback : public TMKBaseNS::RegisterField<T> {
public:
    TMK330RegisterFieldWithCallback(uint32_t resetValue, TMKBaseNS::Access accessKind, std::string name,
                                    std::string description, uint32_t fieldMask, TMKBaseNS::RegisterKind kind)
        : TMKBaseNS::RegisterField<T>(resetValue, accessKind, std::move(name), std::move(description), fieldMask,
                                      kind) {}
    void set(uint32_t v) override = 0;
    virtual void setOwner(TMK330* o) { owner = o; }

    TMK330* owner = nullptr;
};

// The accessor type of MEMC_CMD: the command in bits 2:0.
struct MEMC_CMDS {
    static constexpr uint32_t fieldMask = 0x7u;
    static uint32_t CMD(uint32_t word) { return word & fieldMask; }
};

// MEMC_CMD: the controller takes or refuses the command; only a taken one is stored.
template <class T>
class MemcCmdsRegWithCallback : public TMK330RegisterFieldWithCallback<T> {
public:
    MemcCmdsRegWithCallback(uint32_t resetValue, TMKBaseNS::Access accessKind, std::string name,
                            std::string description, uint32_t fieldMask)
        : TMK330RegisterFieldWithCallback<T>(resetValue, accessKind, std::move(name), std::move(description),
                                             fieldMask, TMKBaseNS::RegisterKind::Command) {}
    void set(uint32_t v) override {
        if (!this->owner || this->owner->processMemcCommand(v)) this->value = v & this->mask;
    }
};

// DIRECT_CMD: stored, then the direct command runs.
template <class T>
class DirectCmdRegister : public TMK330RegisterFieldWithCallback<T> {
public:
    DirectCmdRegister(uint32_t resetValue, TMKBaseNS::Access accessKind, std::string name, std::string description,
                      uint32_t fieldMask)
        : TMK330RegisterFieldWithCallback<T>(resetValue, accessKind, std::move(name), std::move(description),
                                             fieldMask, TMKBaseNS::RegisterKind::DirectCmd) {}
    void set(uint32_t v) override {
        this->value = v & this->mask;
        if (this->owner) this->owner->processDirectCommand(this->value);
    }
};

// INTEG_CFG: stored, then the controller takes the rising request bits.
class IntegCfgRegisterType : public TMK330RegisterFieldWithCallback<TMKBaseNS::FieldWord> {
public:
    IntegCfgRegisterType(uint32_t resetValue, TMKBaseNS::Access accessKind, std::string name, uint32_t fieldMask)
        : TMK330RegisterFieldWithCallback(resetValue, accessKind, std::move(name), "", fieldMask,
                                          TMKBaseNS::RegisterKind::IntegCfg) {}
    void set(uint32_t v) override;
};

// The seven error records and ERRGSR: records 4 (corrected) and 5 (deferred) take injected
// errors; their status, and record 4's counter, acknowledge on their own rules.
class RASManager : public TMKBaseNS::InterruptManagerInterface {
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

class TMK330 : public TMKBaseNS::TMKBase {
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
    // A direct command as stored in DIRECT_CMD: kind 0xC commits the NEXT registers.
    void processDirectCommand(uint32_t command);
    // Every pair of commitList in order, then the route decisions are revoked.
    void commitNextRegisters();
    // Every row's register and pair of this controller's own frame, in table order; the
    // constructor calls it.
    void registerRegisters() override;
    // The controller's own register kinds for the frame; null for the framework's.
    static std::unique_ptr<TMKBaseNS::RegisterBase> makeRegister(const TMKBaseNS::RegisterRow& row, std::string name,
                                                                 TMKBaseNS::Access access);
    uint32_t state() const { return regs_.status->value & 0x7u; }
    // The state a command leads to from a state, or none.
    static const std::map<std::pair<uint32_t, uint32_t>, uint32_t>& stateTable();
    // The seventeen (state, command) -> state entries; stateTable is built from it once.
    static std::map<std::pair<uint32_t, uint32_t>, uint32_t> buildStateTable();

    void onReset() override;
    void overrideDefaultConfig() override;
    uint32_t currentStateMask() override { return 1u << state(); }
    bool isReady() override { return state() == ARCH_STATE_type_Ready; }
    bool checkPermission(const pv::TransactionAttributes* attributes, uint64_t pageAddress, bool isRead,
                         pv::RemapRequest& request, bool& abortOut) override;
    void updateInterruptOutputs() override;
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;

    // The register at a generated offset (the _NOW half of a pair at offset + 0x1000).
    TMKBaseNS::RegisterBase& reg(uint64_t offset);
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

    // Every NEXT/_NOW pair in commit order.
    std::vector<RegisterPairBase*> commitList;

protected:
    // Maps the halves and appends the pair to commitList.
    void addRegisterPair(RegisterPairBase& pair, uint64_t offset) override;

private:
    friend class InterruptManager;
    friend class IntegCfgRegisterType;
    // INTEG_CFG written (`previous` is its value before): rising bits 1 and 2 request injections.
    void integrationConfigWritten(uint32_t previous);
    // A permitted write consumes a pending injection request.
    void injectIfRequested(uint64_t address);

    struct Registers {
        TMKBaseNS::RegisterBase* status = nullptr;
        TMKBaseNS::RegisterBase* memcCmd = nullptr;
        TMKBaseNS::RegisterBase* directCmd = nullptr;
        TMKBaseNS::RegisterBase* integCfg = nullptr;
        TMKBaseNS::RegisterBase* interruptStatus = nullptr;
        TMKBaseNS::RegisterBase* archInfoLow = nullptr;
        TMKBaseNS::RegisterBase* archInfoHigh = nullptr;
        TMKBaseNS::RegisterBase* interruptControl = nullptr;
        TMKBaseNS::RegisterBase* interruptClear = nullptr;
        TMKBaseNS::RegisterBase* failedInfoLow = nullptr;
        TMKBaseNS::RegisterBase* failedInfoHigh = nullptr;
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
    std::vector<std::unique_ptr<TMK330VaultrixRegionRegisters>> regionRegisters;
    TMK330VaultrixAllRegisters allRegions_;
};

} // namespace TMK330
