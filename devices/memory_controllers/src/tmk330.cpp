#include "memory_controllers/tmk330.h"

#include <stdexcept>

#include "mfw/component_trace.h"
#include "mfw/huve_base.h"

namespace TMK330 {

namespace {

const char* const kStateNames[] = {"ARCH_STATE_type_Config",  "ARCH_STATE_type_LowPower", "ARCH_STATE_type_Paused",
                                   "ARCH_STATE_type_Ready",   "ARCH_STATE_type_Aborted",  "ARCH_STATE_type_Recover",
                                   "ARCH_STATE_type_Invalid"};
const char* const kCommandNames[] = {"ARCH_STATE_cmd_Config",  "ARCH_STATE_cmd_Sleep",        "ARCH_STATE_cmd_Pause",
                                     "ARCH_STATE_cmd_Go",      "ARCH_STATE_cmd_Execute",      "ARCH_STATE_cmd_ExecuteDrain",
                                     "ARCH_STATE_cmd_AbortClr"};

TraceEnumDescription named(const char* text, const char* const* names) {
    TraceEnumDescription d(text);
    for (uint32_t v = 0; v < 7; ++v) d.addValue(v, names[v]);
    return d;
}

enum FieldKind : uint32_t { Bool = 2, Enumeration = 3 };

gen::ShellProperties tmkProperties() {
    gen::ShellProperties p;
    p.componentName = "TMK330";
    return p;
}

constexpr uint32_t kDirectCommit = 0xC;
constexpr uint32_t kArchFsmPending = 1u << 8, kArchFsmOverflow = 1u << 24;

} // namespace

void TraceArchStateUpdate::defineFields() {
    defaultNameAndDescription("TMK330_ArchStateUpdate",
                              "Attempt to change architectural state due to command. DISPLAY TMK330 "
                              "%{SUCCESS:(FAILED|SUCCESS)} CMD Rcvd: %{CMD} CURRENT_STATE: %{CURRENT_STATE} "
                              "NEW_STATE: %{NEW_STATE}.");
    addField("SUCCESS", "Whether succeeded or failed.", Bool, 1);
    addField("CMD", named("Command received to process.", kCommandNames), Enumeration, 4);
    addField("CURRENT_STATE", named("State before the command processed.", kStateNames), Enumeration, 4);
    addField("NEW_STATE", named("Final state after command processed.", kStateNames), Enumeration, 4);
}

const std::map<std::pair<uint32_t, uint32_t>, uint32_t>& TMK330::stateTable() {
    static const std::map<std::pair<uint32_t, uint32_t>, uint32_t> table = {
        {{ARCH_STATE_type_Config, ARCH_STATE_cmd_Go}, ARCH_STATE_type_Ready},
        {{ARCH_STATE_type_Config, ARCH_STATE_cmd_Sleep}, ARCH_STATE_type_LowPower},
        {{ARCH_STATE_type_LowPower, ARCH_STATE_cmd_Go}, ARCH_STATE_type_Ready},
        {{ARCH_STATE_type_LowPower, ARCH_STATE_cmd_Config}, ARCH_STATE_type_Config},
        {{ARCH_STATE_type_Ready, ARCH_STATE_cmd_Config}, ARCH_STATE_type_Config},
        {{ARCH_STATE_type_Ready, ARCH_STATE_cmd_Pause}, ARCH_STATE_type_Paused},
        {{ARCH_STATE_type_Ready, ARCH_STATE_cmd_Sleep}, ARCH_STATE_type_LowPower},
        {{ARCH_STATE_type_Ready, ARCH_STATE_cmd_Execute}, ARCH_STATE_type_Ready},
        {{ARCH_STATE_type_Ready, ARCH_STATE_cmd_ExecuteDrain}, ARCH_STATE_type_Ready},
        {{ARCH_STATE_type_Paused, ARCH_STATE_cmd_Go}, ARCH_STATE_type_Ready},
        {{ARCH_STATE_type_Paused, ARCH_STATE_cmd_Sleep}, ARCH_STATE_type_LowPower},
        {{ARCH_STATE_type_Paused, ARCH_STATE_cmd_Config}, ARCH_STATE_type_Config},
        {{ARCH_STATE_type_Aborted, ARCH_STATE_cmd_AbortClr}, ARCH_STATE_type_Recover},
        {{ARCH_STATE_type_Recover, ARCH_STATE_cmd_Sleep}, ARCH_STATE_type_LowPower},
        {{ARCH_STATE_type_Recover, ARCH_STATE_cmd_Go}, ARCH_STATE_type_Ready},
        {{ARCH_STATE_type_Recover, ARCH_STATE_cmd_Pause}, ARCH_STATE_type_Paused},
        {{ARCH_STATE_type_Recover, ARCH_STATE_cmd_Config}, ARCH_STATE_type_Config},
    };
    return table;
}

TMK330::TMK330(const char* name, mfw::SimulationContext* context, const mfw::Params& params, bool skipInternalWiring)
    : TMKBase("TMK330", name, context, params, tmkProperties(), registerTable(), skipInternalWiring) {
    override_ = boolParameter("override_default_config");
    passthrough_ = boolParameter("passthrough_debug_access");
    regs_.status = &reg(reg::MEMC_STATUS);
    regs_.memcCmd = &reg(reg::MEMC_CMD);
    regs_.directCmd = &reg(reg::DIRECT_CMD);
    regs_.integCfg = &reg(reg::INTEG_CFG);
    regs_.interruptStatus = &reg(reg::INTERRUPT_STATUS);
    regs_.archInfoLow = &reg(reg::ARCH_FSM_INT_INFO_31_00);
    regs_.archInfoHigh = &reg(reg::ARCH_FSM_INT_INFO_63_32);
    for (TMKBaseNS::Register* r : {regs_.memcCmd, regs_.directCmd, regs_.integCfg})
        r->setOwner(static_cast<TMKBaseNS::RegisterWriteHandler*>(this));
    publishPort("arch_fsm_interrupt_signal", &arch_fsm_interrupt_signal);
    publishPort("interrupt_cfh_master", &interrupt_cfh_master);
    publishPort("interrupt_fh_master", &interrupt_fh_master);
    publishPort("interrupt_combined_oflow_master", &interrupt_combined_oflow_master);
    publishPort("all_or_interrupt_signal", &all_or_interrupt_signal);
    if (override_) overrideDefaultConfig();
    mapA_ = {{0x80000000ull, 0xFFFFFFFFull, 0x0ull},
             {0x880000000ull, 0xFFFFFFFFFull, 0x80000000ull},
             {0x8800000000ull, 0xFFFFFFFFFFull, 0x800000000ull},
             {0x88000000000ull, 0xFFFFFFFFFFFull, 0x8000000000ull}};
    mapB_ = {{0x80000000ull, 0xFFFFFFFFull, 0x0ull},
             {0x8080000000ull, 0xFFFFFFFFFFull, 0x80000000ull},
             {0x10000000000ull, 0xBFFFFFFFFFFFull, 0x8000000000ull}};
}

TMK330::~TMK330() = default;

TMKBaseNS::Register& TMK330::reg(uint64_t offset) {
    TMKBaseNS::Register* r = registerAt(offset);
    if (!r) throw std::logic_error("no register at the generated offset"); // a fault of the frame data
    return *r;
}

std::unique_ptr<mfw::HUVEBase> TMK330::createDebugObject() {
    std::unique_ptr<mfw::HUVEBase> view = TMKBase::createDebugObject();
    if (view) {
        if (!*archTrace_.getName()) archTrace_.defineFields();
        view->componentTrace().addTraceSource(&archTrace_);
    }
    return view;
}

uint64_t TMK330::translate(const std::vector<AddressMapEntry>& table, uint64_t address) {
    for (const AddressMapEntry& e : table)
        if (e.first <= address && address <= e.last) return address - e.first + e.targetBase;
    return address;
}

bool TMK330::processMemcCommand(uint32_t command) {
    const uint32_t current = state();
    auto it = stateTable().find({current, command});
    if (it == stateTable().end()) {
        archTrace_.fire(false, command, current, ARCH_STATE_type_Invalid);
        regs_.archInfoLow->value |= 0x2u;
        recordArchFsmEvent();
        return false;
    }
    const uint32_t next = it->second;
    regs_.status->value = (regs_.status->value & ~0x70u) | (next << 4);
    if (next == ARCH_STATE_type_Ready) {
        notifyRWAllowed();
        if (current == ARCH_STATE_type_Ready) commitNextRegisters();
    } else {
        revokeRemapDecisions();
    }
    regs_.archInfoLow->value &= ~0x2u;
    archTrace_.fire(true, command, current, next);
    regs_.status->value = (regs_.status->value & ~0x7u) | next;
    recordArchFsmEvent();
    return true;
}

void TMK330::commitNextRegisters() {
    for (const TMKBaseNS::RegisterPair& p : pairs()) p.commit();
    revokeRemapDecisions();
}

void TMK330::recordArchFsmEvent() {
    uint32_t& status = regs_.interruptStatus->value;
    if (status & kArchFsmPending) {
        regs_.archInfoLow->value &= ~0x1u;
        status |= kArchFsmOverflow;
        regs_.archInfoHigh->value &= ~0x80000000u;
    } else {
        regs_.archInfoLow->value |= 0x1u;
        status = (status | kArchFsmPending) & ~kArchFsmOverflow;
        regs_.archInfoHigh->value |= 0x80000000u;
    }
    updateInterruptOutputs();
}

void TMK330::onReset() {
    if (override_) overrideDefaultConfig();
}

void TMK330::overrideDefaultConfig() {
    TMKBaseNS::Register& max31 = reg(reg::MEMORY_ADDRESS_MAX_31_00);
    TMKBaseNS::Register& max31Now = reg(reg::MEMORY_ADDRESS_MAX_31_00 + TMKBaseNS::kPairNowOffset);
    TMKBaseNS::Register& max47 = reg(reg::MEMORY_ADDRESS_MAX_47_32);
    TMKBaseNS::Register& max47Now = reg(reg::MEMORY_ADDRESS_MAX_47_32 + TMKBaseNS::kPairNowOffset);
    max31.value |= 0xFFFF000Fu;
    max31Now.value |= 0xFFFF000Fu;
    max47.value = (max47.value & ~0xFFFFu) | 0x0FFFu;
    max47Now.value = (max47Now.value & ~0xFFFFu) | 0x0FFFu;
    regs_.status->value = (regs_.status->value & ~0x7u) | ARCH_STATE_type_Ready;
    // Waiters that began before the reset must see the controller serve again.
    notifyRWAllowed();
}

bool TMK330::checkPermission(const pv::TransactionAttributes*, uint64_t, bool, pv::RemapRequest& request,
                             bool& abortOut) {
    // The decision is taken in the current state; a state change revokes it.
    request.addCondition(&remapDecisionGroup());
    if (isReady()) return true;
    // Entering Ready revokes nothing, so a refusal outside it must not be kept.
    request.doNotCache = true;
    abortOut = true;
    return false;
}

void TMK330::updateInterruptOutputs() {}

bool TMK330::commandWritten(TMKBaseNS::Register&, uint32_t value) { return processMemcCommand(value); }

void TMK330::registerWritten(TMKBaseNS::Register& r, uint32_t previous) {
    if (&r == regs_.directCmd) {
        if ((r.value & 0xFu) == kDirectCommit) commitNextRegisters();
        return;
    }
    if (&r == regs_.integCfg) {
        const bool rose1 = (r.value & 0x2u) && !(previous & 0x2u);
        const bool rose2 = (r.value & 0x4u) && !(previous & 0x4u);
        if (rose1 || rose2) revokeRemapDecisions();
        injectPending1_ = rose1;
        injectPending2_ = rose2;
    }
}

void TMK330::recordWritten(TMKBaseNS::Register& r, uint32_t value) { r.value = value & r.mask; }

} // namespace TMK330
