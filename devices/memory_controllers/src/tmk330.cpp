/*
 * Models a memory controller whose registers, command state machine, access checks and interrupt
 * lines act on each other. Commands move the state through a table; bus requests wait in
 * checkPermission until the state is Ready, and are then decided by the region registers.
 * Configuration registers come in pairs: decoding reads the copy at kPairNowOffset, and
 * commitNextRegisters commits the pairs. Changes that could alter a decision revoke the cached
 * routes. Refusals, commands and injected memory errors update status registers, from which
 * updateInterruptOutputs drives the lines.
 */
#include "memory_controllers/tmk330.h"

#include <stdexcept>

#include "gen/component_factory.h"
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

const char* const kInterruptNames[] = {
    "INTERRUPT_type_Failed_Access",          "INTERRUPT_type_Failed_Prog",
    "INTERRUPT_type_Link_Err",               "INTERRUPT_type_Temperature_Event",
    "INTERRUPT_type_Arch_Fsm",               "INTERRUPT_type_Phy_Request",
    "INTERRUPT_type_FH",                     "INTERRUPT_type_CFH",
    "INTERRUPT_type_Failed_Access_Overflow", "INTERRUPT_type_Failed_Prog_Overflow",
    "INTERRUPT_type_Link_Err_Overflow",      "INTERRUPT_type_Temperature_Event_Overflow",
    "INTERRUPT_type_Arch_Fsm_Overflow",      "INTERRUPT_type_Phy_Request_Overflow",
    "INTERRUPT_type_fh_Overflow",            "INTERRUPT_type_cfh_Overflow",
    "INTERRUPT_type_Combined_Overflow"};

// Labels value v with names[v], so a table must follow the order of its enumeration and hold at
// least count entries. The default of 7 fits the state, command and RAS tables; the interrupt
// table passes 17.
TraceEnumDescription named(const char* text, const char* const* names, uint32_t count = 7) {
    TraceEnumDescription d(text);
    for (uint32_t v = 0; v < count; ++v) d.addValue(v, names[v]);
    return d;
}

// An overflow bit sits 16 places above its pending bit: 4 and 20 here, 8 and 24 for the state
// machine event.
constexpr uint32_t kFailedPending = 1u << 4, kFailedOverflow = 1u << 20;
constexpr uint32_t kNonSecureBit = 1u << 11, kDebugBit = 1u << 18;

enum FieldKind : uint32_t { Bool = 2, Enumeration = 3 };

gen::ShellProperties tmkProperties() {
    gen::ShellProperties p;
    p.componentName = "TMK330";
    // "override_default_config" and "passthrough_debug_access" are off only for "false", "0" or
    // an empty text.
    p.plainBooleans = true;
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

void TraceInterrupt::defineFields() {
    defaultNameAndDescription("TMK330_Interrupt",
                              "TMK330 interrupt raised. DISPLAY TMK330 INTERRUPT_RAISED: %{INTERRUPT_RAISED}.");
    addField("INTERRUPT_RAISED", named("Type of the raised interrupt.", kInterruptNames, 17), Enumeration, 4);
}

void TraceDetectedRASError::defineFields() {
    defaultNameAndDescription("TMK330_DetectedRASError",
                              "TMK330 RAS error detected. DISPLAY TMK330 RAS_ERROR: %{RAS_ERROR}.");
    static const char* const kinds[] = {"RAS_ERR_type_0", "RAS_ERR_type_1", "RAS_ERR_type_2", "RAS_ERR_type_3",
                                        "RAS_ERR_type_4", "RAS_ERR_type_5", "RAS_ERR_type_6"};
    addField("RAS_ERROR", named("Type of detected RAS error.", kinds), Enumeration, 4);
}

void RASManager::registerTraceSource(mfw::ComponentTrace* traceInterface) {
    if (!traceInterface) return;
    // An empty name means the fields are not defined yet, so several debug views can register the
    // source while the fields are defined once.
    if (!*trace_.getName()) trace_.defineFields();
    traceInterface->addTraceSource(&trace_);
}

// Gives direct access to the stored word. Writing through it bypasses the register's set, so the
// manager can change a record without triggering its own acknowledge handlers.
uint32_t& RASManager::v(uint64_t offset) { return owner_.reg(offset).value; }

// Connects the records to this manager, and needs the registers to exist already. The cast to a
// reference throws if a register is of a kind without callbacks.
void RASManager::bind() {
    for (uint64_t o : {reg::ERR0STATUS, reg::ERR1STATUS, reg::ERR2STATUS, reg::ERR3STATUS, reg::ERR4STATUS,
                       reg::ERR5STATUS, reg::ERR6STATUS, reg::ERR4MISC2})
        dynamic_cast<TMKBaseNS::InterruptRegisterFieldWithCallback<TMKBaseNS::FieldWord>&>(owner_.reg(o))
            .setOwner(this);
}

void RASManager::recordRasError(uint32_t kind, uint32_t queueEntry, const DecodedAddress& a) {
    // Only kinds 4 and 5 have a record here; others leave no trace event either.
    if (kind != 4 && kind != 5) return;
    trace_.fire(static_cast<RAS_ERR_type_t>(kind));
    // Packs bank from bit 28, row in bits 10 to 27 and column in bits 0 to 9: bank 2, row 3,
    // column 5 give 0x20000C05.
    const uint32_t addr0 = (a.bank << 28) | ((a.row << 10) & 0x0FFFFC00u) | (a.column & 0x3FFu);
    const uint32_t misc0 = 0x80000000u | ((a.coordinate24 & 7u) << 28) | ((a.row << 10) & 0x0FFFFC00u) |
                           (a.column & 0x3FFu);
    auto addr1 = [&](uint32_t old) { return (old & ~0x3Fu) | ((a.coordinate29 & 7u) << 3) | (a.coordinate24 & 7u); };
    auto misc1 = [&](uint32_t old) {
        // Bit 31 marks the word as filled until the record is acknowledged. Bits 11 to 27 keep
        // their old content, and the queue entry goes into bits 4 to 10.
        return 0x80000000u | ((a.coordinate29 & 7u) << 28) | (old & 0x0FFFF800u) | ((queueEntry & 0x7Fu) << 4) |
               (a.bank & 0xFu);
    };
    if (kind == 4) {
        uint32_t& status = v(reg::ERR4STATUS);
        // With bits 30 and 27 both set, the record is held and further errors are not counted.
        // Until then each new error of this kind overwrites the address of the last.
        if ((status & 0x40000000u) && (status & 0x08000000u)) return;
        v(reg::ERR4ADDR0) = addr0;
        status = (status & 0x38FFFF00u) | 0xC5000006u;
        v(reg::ERRGSR) |= 0x10u;
        v(reg::ERR4ADDR1) = addr1(v(reg::ERR4ADDR1));
        v(reg::ERR4MISC0) = misc0;
        v(reg::ERR4MISC1) = misc1(v(reg::ERR4MISC1));
        updateCfhLevel();
        uint32_t& counter = v(reg::ERR4MISC2);
        // The counter has 15 bits: 3 becomes 4 and the method returns, while 0x7FFF wraps to 0 and
        // goes on to set the overflow flag in bit 15.
        const uint32_t n = (counter + 1) & 0x7FFFu;
        counter = (counter & ~0x7FFFu) | n;
        if (n != 0) return;
        counter |= 0x8000u;
        status |= (status & 0x40000000u) ? 0x0B000000u : 0x08000000u;
        combinedOverflowLevel = (v(reg::ERR0CTLR0) & 0x100u) != 0;
        owner_.updateInterruptOutputs();
        return;
    }
    uint32_t& status = v(reg::ERR5STATUS);
    // Record 5 keeps its first error. A later one before the acknowledgement only sets bit 27, and
    // neither address nor counter changes.
    if (status & 0x40000000u) {
        status |= 0x08000000u;
        return;
    }
    const uint32_t old = status;
    v(reg::ERR5ADDR0) = addr0;
    v(reg::ERR5ADDR1) = addr1(v(reg::ERR5ADDR1));
    status = (old & 0x3F7FFF00u) | 0xC0800006u;
    uint32_t& counter = v(reg::ERR5MISC2);
    counter = (counter & ~0xFFFFu) | ((counter + 1) & 0xFFFFu);
    // The detail words are filled only while the group status has no mark for record 5, so this
    // test must come before the mark is set below.
    if (!(v(reg::ERRGSR) & 0x20u)) {
        status = (old & 0x3B7FFF00u) | 0xC4800006u;
        v(reg::ERR5MISC0) = misc0;
        v(reg::ERR5MISC1) = misc1(v(reg::ERR5MISC1));
    }
    v(reg::ERRGSR) |= 0x20u;
    updateFhLevel();
}

void RASManager::updateInterrupts() {
    updateCfhLevel();
    updateFhLevel();
    updateCombinedOverflowLevel();
}

void RASManager::updateCfhLevel() {
    // Needs the enable in bit 3 of ERR0CTLR0 and a mark in bit 1 or bit 4 of ERRGSR.
    cfhLevel = (v(reg::ERR0CTLR0) & 0x8u) && (v(reg::ERRGSR) & 0x12u);
    owner_.updateInterruptOutputs();
}

void RASManager::updateFhLevel() {
    // Works like the cfh level, but with enable bit 2 and the marks in bits 3 and 5.
    fhLevel = (v(reg::ERR0CTLR0) & 0x4u) && (v(reg::ERRGSR) & 0x28u);
    owner_.updateInterruptOutputs();
}

void RASManager::updateCombinedOverflowLevel() {
    // The level follows the stored overflow flag, so it stays up after the counter has wrapped and
    // counts from 0 again.
    combinedOverflowLevel = (v(reg::ERR0CTLR0) & 0x100u) && (v(reg::ERR4MISC2) & 0x8000u);
    owner_.updateInterruptOutputs();
}

// Software acknowledges by writing back exactly the status it read. If another error has changed
// the word since, nothing is cleared and false is returned, so the newer error is not lost.
bool RASManager::acknowledgeRecord4(uint32_t value) {
    uint32_t& status = v(reg::ERR4STATUS);
    if (value != status) return false;
    // The mark is cleared before the level is computed, or the line would stay up. Bit 1 can still
    // hold it high for another record.
    v(reg::ERRGSR) &= ~0x10u;
    cfhLevel = (v(reg::ERR0CTLR0) & 0x8u) && (v(reg::ERRGSR) & 0x12u);
    owner_.updateInterruptOutputs();
    v(reg::ERR4MISC0) &= ~0x80000000u;
    v(reg::ERR4MISC1) &= ~0x80000000u;
    // Bits 27 and 25 survive the acknowledgement; they belong to the counter overflow and are
    // cleared by writeRecord4Counter.
    status = value & 0x0A000000u;
    return true;
}

// Follows the same match rule as record 4, but no status bit is kept, so the next error is
// recorded as a first one.
bool RASManager::acknowledgeRecord5(uint32_t value) {
    uint32_t& status = v(reg::ERR5STATUS);
    if (value != status) return false;
    v(reg::ERRGSR) &= ~0x20u;
    fhLevel = (v(reg::ERR0CTLR0) & 0x4u) && (v(reg::ERRGSR) & 0x28u);
    owner_.updateInterruptOutputs();
    v(reg::ERR5MISC0) &= ~0x80000000u;
    v(reg::ERR5MISC1) &= ~0x80000000u;
    status = 0;
    return true;
}

// Bit 15 written as 0 clears the overflow state, and written as 1 leaves it alone. So 0x0005 sets
// the count to 5 and drops the overflow line, while 0x8005 only sets the count.
bool RASManager::writeRecord4Counter(uint32_t value) {
    uint32_t& counter = v(reg::ERR4MISC2);
    if (!(value & 0x8000u)) {
        counter &= ~0x8000u;
        combinedOverflowLevel = false;
        v(reg::ERR4STATUS) &= ~0x0A000000u;
        owner_.updateInterruptOutputs();
    }
    counter = (counter & ~0x7FFFu) | (value & 0x7FFFu);
    return true;
}

void InterruptManager::clearInterrupts(uint32_t value) {
    // The mask covers the pending bits 4 to 9. An overflow bit stays until its source next reports
    // an event with nothing pending. The lines are not driven here.
    owner_.regs_.interruptStatus->value &= ~(value & 0x3F0u);
}

void InterruptManager::updateInterrupts() { owner_.updateInterruptOutputs(); }

// The first failure stores its details. Another one while it is pending sets the overflow bit and
// withdraws the valid marks, bit 0 of the low word and bit 31 of the high word, but leaves the
// stored details.
void InterruptManager::recordFailedAccess(uint32_t d) {
    uint32_t& status = owner_.regs_.interruptStatus->value;
    if (status & kFailedPending) {
        owner_.regs_.failedInfoLow->value &= ~0x1u;
        status |= kFailedOverflow;
        owner_.regs_.failedInfoHigh->value &= ~0x80000000u;
    } else {
        status = (status | kFailedPending) & ~kFailedOverflow;
        owner_.regs_.failedInfoHigh->value |= 0x80000000u;
        uint32_t& info = owner_.regs_.failedInfoLow->value;
        // Descriptor bits 21 to 28 move to bit 1 and bits 8 to 20 to bit 12, while bits 25 and 26
        // keep their old values. With those zero, 0x00B00100 becomes 0x0100100B.
        info = (info & 0x06000000u) | 0x1u | (((d >> 21) & 0xFFu) << 1) | (((d >> 8) & 0x1FFFu) << 12);
    }
    updateInterrupts();
}

// Uses the same pending and overflow scheme for commands. Bit 1 of the low word tells whether the
// command was refused, and the caller sets it beforehand.
void InterruptManager::recordArchFsmEvent() {
    uint32_t& status = owner_.regs_.interruptStatus->value;
    if (status & kArchFsmPending) {
        owner_.regs_.archInfoLow->value &= ~0x1u;
        status |= kArchFsmOverflow;
        owner_.regs_.archInfoHigh->value &= ~0x80000000u;
    } else {
        owner_.regs_.archInfoLow->value |= 0x1u;
        status = (status | kArchFsmPending) & ~kArchFsmOverflow;
        owner_.regs_.archInfoHigh->value |= 0x80000000u;
    }
    updateInterrupts();
}

// The table is built on first use and then shared by all instances. A pair of state and command
// that it lacks is a refused command.
const std::map<std::pair<uint32_t, uint32_t>, uint32_t>& TMK330::stateTable() {
    static const std::map<std::pair<uint32_t, uint32_t>, uint32_t> table = buildStateTable();
    return table;
}

std::map<std::pair<uint32_t, uint32_t>, uint32_t> TMK330::buildStateTable() {
    return {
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
}

TMK330::TMK330(const char* name, mfw::SimulationContext* context, const mfw::Params& params, bool skipInternalWiring)
    : TMK330("TMK330", tmkProperties(), registerTable(), name, context, params, skipInternalWiring) {}

// Takes type name, properties and register table from the caller, so a controller with another
// register frame can reuse this setup.
TMK330::TMK330(const char* type, const gen::ShellProperties& properties, const std::vector<TMKBaseNS::RegisterRow>& frame,
               const char* name, mfw::SimulationContext* context, const mfw::Params& params, bool skipInternalWiring)
    : TMKBase(type, name, context, params, properties, frame, skipInternalWiring) {
    // Must come first: each reg call below throws if its register has not been added yet.
    registerRegisters();
    allRegions_.bind(&reg(reg::MEMORY_ADDRESS_MAX_31_00 + TMKBaseNS::kPairNowOffset),
                     &reg(reg::MEMORY_ADDRESS_MAX_47_32 + TMKBaseNS::kPairNowOffset));
    setTargetName("TMK-330");
    override_ = boolParameter("override_default_config");
    passthrough_ = boolParameter("passthrough_debug_access");
    regs_.status = &reg(reg::MEMC_STATUS);
    regs_.memcCmd = &reg(reg::MEMC_CMD);
    regs_.directCmd = &reg(reg::DIRECT_CMD);
    regs_.integCfg = &reg(reg::INTEG_CFG);
    regs_.interruptStatus = &reg(reg::INTERRUPT_STATUS);
    regs_.archInfoLow = &reg(reg::ARCH_FSM_INT_INFO_31_00);
    regs_.archInfoHigh = &reg(reg::ARCH_FSM_INT_INFO_63_32);
    regs_.interruptControl = &reg(reg::INTERRUPT_CONTROL);
    regs_.interruptClear = &reg(reg::INTERRUPT_CLR);
    regs_.failedInfoLow = &reg(reg::FAILED_ACCESS_INT_INFO_31_00);
    regs_.failedInfoHigh = &reg(reg::FAILED_ACCESS_INT_INFO_63_32);
    for (TMKBaseNS::RegisterBase* r : {regs_.interruptControl, regs_.interruptClear})
        dynamic_cast<TMKBaseNS::InterruptRegisterFieldWithCallback<TMKBaseNS::FieldWord>&>(*r).setOwner(&interrupts_);
    for (uint32_t r = 0; r < 8; ++r) {
        // Each region has four consecutive words, so region 3 starts 0x30 above region 0. The
        // addresses are those of the current copies, which means a region change takes effect only
        // with a commit.
        const uint64_t base = reg::ACCESS_ADDRESS_MIN_31_00_0 + 0x10u * r + TMKBaseNS::kPairNowOffset;
        regionRegisters.push_back(std::make_unique<TMK330VaultrixRegionRegisters>(
            r, &reg(base), &reg(base + 4), &reg(base + 8), &reg(base + 12)));
        // allRegions_ gets a plain pointer while regionRegisters owns the object. Growth of the
        // vector moves only the owning pointers, so earlier addresses stay valid.
        allRegions_.addRegion(regionRegisters.back().get());
    }
    ras_.bind();
    dynamic_cast<MemcCmdsRegWithCallback<MEMC_CMDS>&>(*regs_.memcCmd).setOwner(this);
    dynamic_cast<DirectCmdRegister<TMKBaseNS::FieldWord>&>(*regs_.directCmd).setOwner(this);
    dynamic_cast<IntegCfgRegisterType&>(*regs_.integCfg).setOwner(this);
    publishPort("arch_fsm_interrupt_signal", &arch_fsm_interrupt_signal);
    publishPort("interrupt_cfh_master", &interrupt_cfh_master);
    publishPort("interrupt_fh_master", &interrupt_fh_master);
    publishPort("interrupt_combined_oflow_master", &interrupt_combined_oflow_master);
    publishPort("all_or_interrupt_signal", &all_or_interrupt_signal);
    // Has to follow the setup of regs_.status, which the override writes.
    if (override_) overrideDefaultConfig();
    // The targets join without gaps: the first range ends at 0x7FFFFFFF and the second starts at
    // 0x80000000. For example, 0x880001000 maps to 0x80001000.
    ppdRanges_ = {{0x80000000ull, 0xFFFFFFFFull, 0x0ull},
             {0x880000000ull, 0xFFFFFFFFFull, 0x80000000ull},
             {0x8800000000ull, 0xFFFFFFFFFFull, 0x800000000ull},
             {0x88000000000ull, 0xFFFFFFFFFFFull, 0x8000000000ull}};
    basalRanges_ = {{0x80000000ull, 0xFFFFFFFFull, 0x0ull},
             {0x8080000000ull, 0xFFFFFFFFFFull, 0x80000000ull},
             {0x10000000000ull, 0xBFFFFFFFFFFFull, 0x8000000000ull}};
}

TMK330::~TMK330() = default;

TMKBaseNS::RegisterBase& TMK330::reg(uint64_t offset) {
    TMKBaseNS::RegisterBase* r = registerAt(offset);
    if (!r) throw std::logic_error("no register at the generated offset"); // a fault of the frame data
    return *r;
}

std::unique_ptr<mfw::HUVEBase> TMK330::createDebugObject() {
    std::unique_ptr<mfw::HUVEBase> view = TMKBase::createDebugObject();
    // The base class may return no view, and then there is nothing to attach the trace sources to.
    // The name of archTrace_ stands for both sources defined here.
    if (view) {
        if (!*archTrace_.getName()) {
            archTrace_.defineFields();
            interruptTrace_.defineFields();
        }
        view->componentTrace().addTraceSource(&archTrace_);
        view->componentTrace().addTraceSource(&interruptTrace_);
        ras_.registerTraceSource(&view->componentTrace());
    }
    return view;
}

// Limits are inclusive and the first matching range wins. An address outside every range comes
// back unchanged.
uint64_t TMK330::translate(const std::vector<AddressRange>& table, uint64_t address) {
    for (const AddressRange& e : table)
        if (e.base <= address && address <= e.limit) return address - e.base + e.target;
    return address;
}

uint64_t TMK330::translateAddress(uint64_t a) {
    // Mode 0 leaves the address alone, 1 uses the ppd ranges, and 2 and 3 use the basal ones, with
    // 3 masking off high address bits first.
    const uint32_t mode = reg(reg::ADDRESS_MAP + TMKBaseNS::kPairNowOffset).value & 3u;
    if (mode == 0) return a;
    if (mode == 3 && a > 0x3FFFFFFFFFFull) a &= 0x3FFFFFFFFFFull;
    return translate(mode == 1 ? ppdRanges_ : basalRanges_, a);
}

uint64_t TMK330::shutterAddress(uint64_t a) {
    a = translateAddress(a);
    const uint32_t map = reg(reg::ADDRESS_MAP + TMKBaseNS::kPairNowOffset).value;
    // Each bit of the map word from bit 12 up clears one address bit from bit 28 up: 0x1000 clears
    // address bit 28.
    a &= ~(uint64_t(map >> 12) << 28);
    for (uint32_t k = 0; k < 6; ++k) {
        const uint32_t sel = reg(reg::ADDRESS_SHUTTER_31_00 + 4u * k + TMKBaseNS::kPairNowOffset).value;
        // Zero fields would copy each bit onto itself, so skipping them changes nothing.
        if (sel == 0) continue;
        const uint32_t o = 8 + 8 * k;
        const uint32_t groups = k == 5 ? 2 : 8;
        for (uint32_t p = 0; p < groups; ++p) {
            // Each field lets an address bit take the value of the bit 0 to 3 places above it. In
            // the first register, a field 0 of 2 copies bit 8 into bit 6. Targets must be handled
            // from low to high, so that a source bit is read before it is itself replaced.
            const uint32_t s = (sel >> (4 * p)) & 3u;
            const uint32_t to = o - 2 + p, from = to + s; // from <= 50: every shift below 64
            a = (a & ~(uint64_t(1) << to)) | (((a >> from) & 1u) << to);
        }
    }
    return a;
}

// Runs one command against the current state and returns false if the table has no such move. Both
// outcomes are traced and recorded as a state machine event.
bool TMK330::processMemcCommand(uint32_t command) {
    const uint32_t current = state();
    auto it = stateTable().find({current, command});
    if (it == stateTable().end()) {
        archTrace_.fire(false, static_cast<ARCH_STATES_cmd_t>(command), static_cast<ARCH_STATES_type_t>(current),
                        ARCH_STATE_type_Invalid);
        // The state stays as it was; bit 1 marks the event as a refused command.
        regs_.archInfoLow->value |= 0x2u;
        interrupts_.recordArchFsmEvent();
        return false;
    }
    const uint32_t next = it->second;
    // Bits 4 to 6 take the target state first, and bits 0 to 2 follow after the trace. Ready, at
    // index 3 of the names, ends up as 0x33 in the two fields together.
    regs_.status->value = (regs_.status->value & ~0x70u) | (next << 4);
    if (next == ARCH_STATE_type_Ready) {
        notifyRWAllowed();
        // Only Execute and ExecuteDrain lead from Ready to Ready, so they are the commands that
        // commit the register pairs.
        if (current == ARCH_STATE_type_Ready) commitNextRegisters();
    } else {
        // Cached routes would let requests through without a check, so they are dropped and later
        // requests come back to wait for Ready.
        revokeRemapDecisions();
    }
    regs_.archInfoLow->value &= ~0x2u;
    archTrace_.fire(true, static_cast<ARCH_STATES_cmd_t>(command), static_cast<ARCH_STATES_type_t>(current),
                    static_cast<ARCH_STATES_type_t>(next));
    regs_.status->value = (regs_.status->value & ~0x7u) | next;
    interrupts_.recordArchFsmEvent();
    return true;
}

void TMK330::commitNextRegisters() {
    for (RegisterPairBase* p : commitList) p->commit();
    // Regions and address maps may have changed, so routes decided with the old values must be
    // asked again.
    revokeRemapDecisions();
}

void TMK330::onReset() {
    if (override_) overrideDefaultConfig();
}

void TMK330::overrideDefaultConfig() {
    TMKBaseNS::RegisterBase& max31 = reg(reg::MEMORY_ADDRESS_MAX_31_00);
    TMKBaseNS::RegisterBase& max31Now = reg(reg::MEMORY_ADDRESS_MAX_31_00 + TMKBaseNS::kPairNowOffset);
    TMKBaseNS::RegisterBase& max47 = reg(reg::MEMORY_ADDRESS_MAX_47_32);
    TMKBaseNS::RegisterBase& max47Now = reg(reg::MEMORY_ADDRESS_MAX_47_32 + TMKBaseNS::kPairNowOffset);
    // Both copies are written: the current one makes the value count at once, and the other keeps
    // a later commit from undoing it.
    max31.value |= 0xFFFF000Fu;
    max31Now.value |= 0xFFFF000Fu;
    max47.value = (max47.value & ~0xFFFFu) | 0x0FFFu;
    max47Now.value = (max47Now.value & ~0xFFFFu) | 0x0FFFu;
    // Ready is set straight in the status word, with no command, trace or interrupt.
    regs_.status->value = (regs_.status->value & ~0x7u) | ARCH_STATE_type_Ready;
    // Waiters that began before the reset must see the controller serve again.
    notifyRWAllowed();
}

bool TMK330::checkPermission(const pv::TransactionAttributes* attributes, uint64_t pageAddress, bool isRead,
                             pv::RemapRequest& request, bool& abortOut) {
    // Missing attributes count as a secure, non-debug request from master 0.
    const uint32_t word = attributes ? attributes->attributeWord : 0;
    const bool debug = (word & kDebugBit) != 0, nonSecure = (word & kNonSecureBit) != 0;
    const uint32_t master = attributes ? attributes->masterId : 0;
    // This exit comes before the wait, so such an access passes in any controller state and
    // regardless of the regions.
    if (passthrough_ && debug) return true;
    // The state is tested again after each wait, as it may have left Ready before this thread
    // runs.
    while (!isReady()) {
        traces().blocking.fire(isRead, pageAddress, nonSecure, master);
        // A debug access never waits, nor does one whose thread cannot. Entering Ready revokes
        // nothing, so the refusal must not be kept for the route.
        if (debug || !waitRWAllowed()) {
            request.doNotCache = true;
            abortOut = true;
            return false;
        }
    }
    // Taken once Ready: a revoke during the wait must not drop the route decided now.
    request.addCondition(&remapDecisionGroup());
    const uint32_t w = allRegions_.decideAccess(pageAddress, 0);
    // Bits 0 and 1 permit non-secure read and write, bits 2 and 3 secure read and write. A value
    // of 0x5 therefore allows reads to both and writes to neither.
    const uint32_t needed = nonSecure ? (isRead ? 1u : 2u) : (isRead ? 4u : 8u);
    const bool permitted = (w & needed) != 0;
    abortOut = allRegions_.responseBit();
    uint32_t descriptor = 0;
    if (permitted) {
        if (!isRead) injectIfRequested(request.address);
    } else {
        // Bit 8 is set for a read and bits 8 and 9 for a write; bit 20 means the address was not
        // above the top. A refused read from master 5 below the top gives 0x00B00100 plus the bits
        // kept from w.
        descriptor = (w & 0xE00FFCFFu & ~0x300u) | (isRead ? 0x100u : 0x300u) |
                     ((w & 0x80000u) ? 0u : 0x100000u) | ((master & 0x7Fu) << 21);
        interrupts_.recordFailedAccess(descriptor);
    }
    traces().checkPermissions.fire(permitted, isRead, pageAddress, nonSecure, master, (descriptor >> 19) & 1u,
                                   (descriptor >> 20) & 1u);
    return permitted;
}

void TMK330::injectIfRequested(uint64_t address) {
    if (!injectPending1_ && !injectPending2_) return;
    // One requested injection yields kind 4, both together yield kind 5.
    const uint32_t kind = injectPending1_ && injectPending2_ ? 5u : 4u;
    // The address goes to the DRAM decode as the controller presents it to memory.
    ras_.recordRasError(kind, static_cast<uint32_t>(firstFreeQueueEntry()) & 0xFFu,
                        decodeDramAddress(shutterAddress(address)));
    injectPending1_ = injectPending2_ = false;
    // The request bits are cleared in the stored value, without a call to
    // integrationConfigWritten, so software can raise them again with its next write.
    regs_.integCfg->value &= ~0x6u;
}

// A set bit means the entry is taken. If bit 3 of the second word is the first clear one, the
// result is 35; with all 128 set it is -1.
int32_t TMK330::firstFreeQueueEntry() {
    for (uint32_t word = 0; word < 4; ++word) {
        const uint32_t v = reg(reg::QUEUE_ALLOCATE_CONTROL_031_000 + 4u * word).value;
        for (uint32_t bit = 0; bit < 32; ++bit)
            if (!(v >> bit & 1u)) return static_cast<int32_t>(word * 32u + bit);
    }
    return -1;
}

// Splits the address from the bottom up: b bits of byte offset, c bits of column, then the four
// fields in the programmed order.
DecodedAddress TMK330::decodeDramAddress(uint64_t address) {
    const uint32_t ac = reg(reg::ADDRESS_CONTROL + TMKBaseNS::kPairNowOffset).value;
    const uint32_t dc = reg(reg::DECODE_CONTROL + TMKBaseNS::kPairNowOffset).value;
    const uint32_t b = (reg(reg::FORMAT_CONTROL).value & 3u) + 1u;
    const uint32_t c = (ac & 7u) + 8u;
    // Widths and orders of bank, coordinate29, coordinate24 and row, in that lookup order.
    const uint32_t width[4] = {(ac >> 16) & 7u, (ac >> 29) & 3u, (ac >> 24) & 3u, ((ac >> 8) & 7u) + 11u};
    uint32_t order[4] = {(dc >> 13) & 7u, (dc >> 16) & 7u, (dc >> 19) & 7u, (dc >> 10) & 7u};
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
        // The orders must be a permutation of 1 to 4. Otherwise all four are replaced, not just
        // the bad one.
        if (order[i] < 1 || order[i] > 4) valid = false;
        for (int j = 0; j < i; ++j)
            if (order[i] == order[j]) valid = false;
    }
    if (!valid) {
        message("Unsupported range or invalid order value in decode_control register. Using default values.", 0);
        order[0] = 1, order[1] = 2, order[2] = 3, order[3] = 4;
    }
    // Every width stays below 32 and every shift below 64: b + c <= 19, the four add at most 35.
    auto bits = [&](uint32_t shift, uint32_t w) {
        return w == 0 ? 0u : static_cast<uint32_t>((address >> shift) & ((uint64_t(1) << w) - 1));
    };
    DecodedAddress d;
    d.column = bits(b, c);
    uint32_t values[4] = {};
    uint32_t s = b + c;
    for (uint32_t k = 1; k <= 4; ++k) {
        // Row is the fallback: if none of the first three fields has position k, a valid order
        // leaves only row.
        int which = 3;
        for (int i = 0; i < 3; ++i)
            if (order[i] == k) {
                which = i;
                break;
            }
        // With b = 1, c = 8, a bank width of 2, coordinate widths of 0, a row width of 11 and the
        // default order, address 0x1A00 gives bank 1 from bit 9 and row 3 from bit 11.
        values[which] = bits(s, width[which]);
        s += width[which];
    }
    d.bank = values[0];
    d.coordinate29 = values[1];
    d.coordinate24 = values[2];
    d.row = values[3];
    const uint32_t n = (dc >> 4) & 7u;
    // A nonzero n replaces the two low bank bits with address bits n + 5 and n + 6, so n = 1 takes
    // bits 6 and 7.
    if (n != 0) d.bank = (d.bank & ~3u) | static_cast<uint32_t>((address >> (n + 5)) & 3u);
    d.byteOffset = bits(0, b);
    return d;
}

// Recomputes every line from stored state instead of tracking changes, so it can be called after
// any update and repeated without harm to the levels.
void TMK330::updateInterruptOutputs() {
    const uint32_t control = regs_.interruptControl->value, status = regs_.interruptStatus->value;
    struct Line {
        bool on;
        Quorvel_Top_NMS::Signal_93& port;
        INTERRUPT_type_t raised;
    };
    const Line lines[] = {
        {(control & status & kArchFsmPending) != 0, arch_fsm_interrupt_signal, INTERRUPT_type_Arch_Fsm},
        {(control & status & kFailedPending) != 0, failed_access_interrupt_signal, INTERRUPT_type_Failed_Access},
        {ras_.cfhLevel, interrupt_cfh_master, INTERRUPT_type_CFH},
        {ras_.fhLevel, interrupt_fh_master, INTERRUPT_type_FH},
        {ras_.combinedOverflowLevel, interrupt_combined_oflow_master, INTERRUPT_type_Combined_Overflow},
    };
    bool any = false;
    for (const Line& l : lines) {
        // Counted before the test for an unbound port, so a source without its own connection
        // still raises the combined line.
        any = any || l.on;
        if (l.port.setValue.isUnbound()) continue;
        l.port.setValue(l.on ? mfw::Signal::Set : mfw::Signal::Clear);
        // Fires at each call while the line is on, not only when it rises.
        if (l.on) interruptTrace_.fire(l.raised);
    }
    if (!all_or_interrupt_signal.setValue.isUnbound())
        all_or_interrupt_signal.setValue(any ? mfw::Signal::Set : mfw::Signal::Clear);
}

void TMK330::processDirectCommand(uint32_t command) {
    // Only the low four bits select the commit; 0x1C commits too, and other codes have no effect
    // here.
    if ((command & 0xFu) == kDirectCommit) commitNextRegisters();
}

void TMK330::integrationConfigWritten(uint32_t previous) {
    const uint32_t now = regs_.integCfg->value;
    const bool rose1 = (now & 0x2u) && !(previous & 0x2u);
    const bool rose2 = (now & 0x4u) && !(previous & 0x4u);
    // Writes with a cached route would not reach checkPermission, where the error is injected, so
    // the routes are dropped.
    if (rose1 || rose2) revokeRemapDecisions();
    injectPending1_ = rose1;
    injectPending2_ = rose2;
}

void TMK330::registerRegisters() { registerRows(registerTable(), &TMK330::makeRegister); }

void TMK330::addRegisterPair(RegisterPairBase& pair, uint64_t offset) {
    TMKBase::addRegisterPair(pair, offset);
    // The list keeps a plain pointer and commits in the order of registration, so the pair must
    // live as long as the controller can commit.
    commitList.push_back(&pair);
}

std::unique_ptr<TMKBaseNS::RegisterBase> TMK330::makeRegister(const TMKBaseNS::RegisterRow& row, std::string name,
                                                              TMKBaseNS::Access access) {
    using TMKBaseNS::FieldWord;
    using TMKBaseNS::RegisterKind;
    switch (row.kind) {
    case RegisterKind::RasStatus:
        return std::make_unique<RasErrStatusRegisterType<FieldWord>>(row.resetValue, access, std::move(name), "",
                                                                     row.mask);
    case RegisterKind::RasRecord:
        // These three records share one kind but react differently to a write, so the offset picks
        // the class. Any other offset gives null.
        if (row.offset == reg::ERR4STATUS)
            return std::make_unique<RasErr4StatusRegisterType>(row.resetValue, access, std::move(name), row.mask);
        if (row.offset == reg::ERR5STATUS)
            return std::make_unique<RasErr5StatusRegisterType>(row.resetValue, access, std::move(name), row.mask);
        if (row.offset == reg::ERR4MISC2)
            return std::make_unique<RasErr4Misc2RegisterType>(row.resetValue, access, std::move(name), row.mask);
        return nullptr;
    case RegisterKind::Command:
        return std::make_unique<MemcCmdsRegWithCallback<MEMC_CMDS>>(row.resetValue, access, std::move(name), "",
                                                                     row.mask);
    case RegisterKind::DirectCmd:
        return std::make_unique<DirectCmdRegister<FieldWord>>(row.resetValue, access, std::move(name), "", row.mask);
    case RegisterKind::IntegCfg:
        return std::make_unique<IntegCfgRegisterType>(row.resetValue, access, std::move(name), row.mask);
    default:
        return nullptr;
    }
}

namespace {

// Valid only for registers whose owner was set by RASManager::bind; the interrupt control and
// clear registers have an InterruptManager as owner.
RASManager* rasManager(TMKBaseNS::InterruptManagerInterface* owner) { return static_cast<RASManager*>(owner); }

} // namespace

void RasErr4StatusRegisterType::set(uint32_t v) {
    // The written value is not stored but compared with the status, and a mismatch is silently
    // ignored.
    if (owner) rasManager(owner)->acknowledgeRecord4(v);
}

void RasErr5StatusRegisterType::set(uint32_t v) {
    if (owner) rasManager(owner)->acknowledgeRecord5(v);
}

void RasErr4Misc2RegisterType::set(uint32_t v) {
    if (owner) rasManager(owner)->writeRecord4Counter(v);
}

void IntegCfgRegisterType::set(uint32_t v) {
    const uint32_t previous = value;
    // Stored before the owner is called, because integrationConfigWritten reads the new value from
    // the register and needs the old one to find rising bits.
    value = v & mask;
    if (owner) owner->integrationConfigWritten(previous);
}

} // namespace TMK330

// The controller's factory; a debugger names it so.
class TMK330ComponentFactory : public gen::ComponentFactoryClass<TMK330::TMK330> {
public:
    TMK330ComponentFactory() : gen::ComponentFactoryClass<TMK330::TMK330>("TMK330") {}
};
mfw::ComponentFactory* makeTMK330ComponentFactory() { return new TMK330ComponentFactory(); }
mfw::ComponentFactory* new_TMK330_ComponentFactoryClass() { return makeTMK330ComponentFactory(); }
// Runs during static initialization and makes the factory known by name, apart from the function
// that linkAll refers to.
static gen::ComponentFactoryRegistration gTMK330Registration("TMK330", &makeTMK330ComponentFactory);
