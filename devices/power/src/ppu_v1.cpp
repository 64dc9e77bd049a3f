/*
 * Moves a device between power and operating modes through requests that the device can accept or
 * deny. A policy write to PWPR is checked, put in force and evaluated by evaluateTransition; the
 * device's activity word and wake requests come through handle_pactive, which makes a dynamic move
 * or resumes a waiting static one. Both paths meet in requestTransition and then update PWSR, the
 * OFF lock and the interrupt bits. Two queued callbacks follow up: one publishes the mode, the
 * other retries a wake. A higher mode number is treated as more power, so modes are compared
 * directly.
 */
#include "power/ppu.h"

#include <algorithm>

#include "gen/component_factory.h"
#include "mfw/analytics.h"
#include "mfw/component_trace.h"
#include "mfw/simulation_context.h"
#include "power/power_block.h"

namespace PPUv1NS {

using power::readParam;
using S = mfw::Signal::State;

namespace {

struct Row {
    uint32_t offset;
    const char* name;
    uint32_t reset;
    int access;
};

constexpr int RO = VandaNS::RegisterBase::ReadOnly;
constexpr int RW = VandaNS::RegisterBase::ReadWrite;

// The register file in offset order: own reset value and access (the valid bits are the layouts').
constexpr Row kRows[PPUv1::kRegisters] = {
    {PPUv1::PWPR, "PPU_PWPR", 0, RW},
    {PPUv1::PMER, "PPU_PMER", 0, RW},
    {PPUv1::PWSR, "PPU_PWSR", 0, RO},
    {PPUv1::DISR, "PPU_DISR", 0, RO},
    {PPUv1::MISR, "PPU_MISR", 0, RO},
    {PPUv1::STSR, "PPU_STSR", 0, RO},
    {PPUv1::UNLK, "PPU_UNLK", 0, RW},
    {PPUv1::PWCR, "PPU_PWCR", 0, RW},
    {PPUv1::PTCR, "PPU_PTCR", 0, RW},
    {PPUv1::IMR, "PPU_IMR", 0, RW},
    {PPUv1::AIMR, "PPU_AIMR", 0, RW},
    {PPUv1::ISR, "PPU_ISR", 0, RW},
    {PPUv1::AISR, "PPU_AISR", 0, RW},
    {PPUv1::IESR, "PPU_IESR", 0, RW},
    {PPUv1::OPSR, "PPU_OPSR", 0, RW},
    {PPUv1::FUNRR, "PPU_FUNRR", 0, RW},
    {PPUv1::FULRR, "PPU_FULRR", 0, RW},
    {PPUv1::MEMRR, "PPU_MEMRR", 0, RW},
    {PPUv1::EDTR0, "PPU_EDTR0", 0, RW},
    {PPUv1::EDTR1, "PPU_EDTR1", 0, RW},
    {PPUv1::DCDR0, "PPU_DCDR0", 0, RW},
    {PPUv1::DCDR1, "PPU_DCDR1", 0, RW},
    {PPUv1::IDR0, "PPU_IDR0", 0, RO},
    {PPUv1::IDR1, "PPU_IDR1", 0, RO},
    {PPUv1::IIDR, "PPU_IIDR", 0x0000043B, RO},
    {PPUv1::AIDR, "PPU_AIDR", 0x00000011, RO},
};

constexpr bool sameText(const char* a, const char* b) { return *a == *b && (*a == 0 || sameText(a + 1, b + 1)); }

// Ties the member list to the table by name. A name the table lacks falls back to row 0, so both
// spellings must agree exactly or the register takes PWPR's reset value and access.
constexpr std::size_t rowNamed(const char* name) {
    for (std::size_t i = 0; i < PPUv1::kRegisters; ++i)
        if (sameText(kRows[i].name, name)) return i;
    return 0;
}

// Returns kRegisters, one past the last index, for an offset the table lacks. The result also
// indexes cells_ and the object list, so PPUV1_REGISTERS must name the registers in the same order
// as kRows.
constexpr std::size_t indexOf(uint32_t offset) {
    for (std::size_t i = 0; i < PPUv1::kRegisters; ++i)
        if (kRows[i].offset == offset) return i;
    return PPUv1::kRegisters;
}

// PPU_PWPR / PPU_PWSR fields.
constexpr uint32_t kMode = 0xF, kDyn = 1u << 8, kLock = 1u << 12, kOpShift = 16, kOp = 0xFu << 16,
                   kOpDyn = 1u << 24;
constexpr uint32_t kOff = 0, kOn = 8;
// PPU_ISR bits.
constexpr uint32_t kStaticPolicy = 0, kStaticAccept = 1, kStaticDeny = 2, kLocked = 5, kOtherIrq = 7;
// PPU_AISR bits.
constexpr uint32_t kUnsupported = 0, kDynamicAccept = 1, kStaticPwr = 3, kStaticOp = 4;

void enumField(trace_source_details::base& b, mfw::EventSourceBase* s, const char* name, const char* text,
               std::initializer_list<const char*> names) {
    TraceEnumDescription d(text);
    uint32_t v = 0;
    for (const char* n : names) d.addValue(v++, n);
    b.addField(s, name, d, 3, 4);
}

} // namespace

void trace_ppu_transition_status_t::defineFields() {
    defaultNameAndDescription("transition_status", "The current PPU transition status is %{STATUS}.");
    enumField(*this, this, "STATUS", "The status of PPU transition",
              {"TRANS_START", "TRANS_PEND", "TRANS_RESUME", "TRANS_ACCEPT", "TRANS_DENY", "TRANS_UNSUPPORTED",
               "TRANS_IGNORED"});
}

void trace_ppu_offlock_status_t::defineFields() {
    defaultNameAndDescription("lock_status", "The current PPU OFF lock status is %{STATUS}.");
    enumField(*this, this, "STATUS", "The status of PPU OFF lock",
              {"LOCK_ENABLE", "LOCK_DISABLE", "LOCK_DISABLE_ONETIME", "LOCK_ACTIVE"});
}

void trace_ppu_pactive_port_status_t::defineFields() {
    defaultNameAndDescription("pactive_port_status",
                              "Detected PACTIVE port signal change %{PORT_STATUS} with value %{SIG_VALUE:x}.");
    enumField(*this, this, "PORT_STATUS", "The status of PPU PACTIVE port",
              {"RECEIVE_SIG", "SEND_SIG", "RECEIVE_WAKEUP_SIG"});
    addField("SIG_VALUE", "The value of PACTIVE signal", 0, 4);
}

void trace_ppu_wake_request_fail_t::defineFields() {
    defaultNameAndDescription("wakerequest_failed",
                              "The wakerequest failed and PPU_ISR is %{PPU_ISR}, PPU_IESR is %{PPU_IESR}.");
    addField("PPU_ISR", "The value of PPU_ISR when wakerequest is failed", 0, 4);
    addField("PPU_IESR", "The value of PPU_IESR when wakerequest is failed", 0, 4);
}

void trace_ppu_wakerequest_t::defineFields() {
    defaultNameAndDescription("receive_wakerequest", "trace the wakerequest event");
    addField("Wakerequest", "PPU is receiving Wakerequest", 5, 0, 60);
}

void trace_ppu_key_registers_when_pwr_state_change_t::defineFields() {
    defaultNameAndDescription("key_registers_value_when_power_state_change",
                              "trace the key register value when power state may change");
    addField("Source", "", 5, 0, 30);
    for (const char* n : {"PPU_PWSR", "PPU_PWPR", "PPU_IESR", "PPU_ISR", "PPU_DISR"}) addField(n, "", 0, 4);
}

void PPU_PWPR_Reg::write(uint32_t value) { owner_->doPWPRWrite(value); }

void PPU_UNLK_Reg::write(uint32_t v) {
    value = v & kValidBits;
    if (value) owner_->onUnlockWrite();
}

// Writing 1 clears a bit and writing 0 keeps it: with 0x3 pending, a write of 0x1 leaves 0x2.
void PPU_ISR_Reg::write(uint32_t v) {
    value &= ~v & kValidBits;
    owner_->updateIrqAfterClear();
}

void PPU_AISR_Reg::write(uint32_t v) {
    value &= ~v & kValidBits;
    // ISR bit 7 stands for the whole of AISR, so it goes only when the last AISR bit has been
    // cleared.
    if (value == 0) owner_->regAt(PPUv1::ISR).raw() &= ~(1u << kOtherIrq);
    owner_->updateIrqAfterClear();
}

void PPU_IESR_Reg::write(uint32_t v) {
    value = v & kValidBits;
    if ((value & 0x30000u) == 0) {
        owner_->regAt(PPUv1::ISR).raw() &= ~(1u << 16);
        owner_->updateIrqAfterClear();
    }
}

#define PPU_ROW(NAME, CLASS) NAME(kRows[rowNamed(#NAME)].reset, kRows[rowNamed(#NAME)].access, #NAME),
#define PPU_CELL(NAME, CLASS) RegisterCell{&NAME.value, CLASS::kValidBits},

PPUv1::PPUv1(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : PPUBaseNS::PowerPolicyUnitBase(name, context, params),
      PPUV1_REGISTERS(PPU_ROW) cells_{PPUV1_REGISTERS(PPU_CELL)},
      delayedWake_(getHierarchicalName() + ":delayed wake request", context),
      hwStatNotify_(getHierarchicalName() + ":notify ppuhwstat update", context) {
    readParam(params, "default_op_dyn_en", default_op_dyn_en);
    readParam(params, "default_pwr_dyn_en", defaultPwrDynEn);
    readParam(params, "default_op_policy", default_op_policy);
    readParam(params, "op_active_cfg", op_active_cfg);
    readParam(params, "num_opmode_cfg", num_opmode_cfg);
    readParam(params, "lock_support", lock_support);
    readParam(params, "is_core_ppu", is_core_ppu);
    readParam(params, "RevD_support", RevD_support);

    publishPeerPort("devpactive", &devpactive);
    publishSlavePort("reset_in", &reset_in);
    controlPort().init.bindFunction([] {});
    controlPort().terminate.bindFunction([] {});
    devpactive.pactive.bindFunction([this](unsigned int v) { onPactive(v); });
    reset_in.setValue.bindFunction([this](S s) {
        if (s == mfw::Signal::Set) resetRegisters();
    });

    // The write methods of these five registers call back into the unit, so the owner is set
    // before the map makes them reachable.
    PPU_PWPR.setOwner(this);
    PPU_UNLK.setOwner(this);
    PPU_ISR.setOwner(this);
    PPU_AISR.setOwner(this);
    PPU_IESR.setOwner(this);
    for (std::size_t i = 0; i < kRegisters; ++i)
        addRegister(kRows[i].offset, registerObjectAt(kRows[i].offset));
    deriveCapabilities();
    huve_->setTargetName("PPUv1");
    huve_->populateRegisters();
    // Debuggers read the parameters as the unit was built with them.
    if (const mfw::SubcomponentInfo* own = gen::ownRecord("PPUv1")) huve_->createRuntimeParameters(*own, params);

    PPUBaseNS::describeAndAdd(huve_->componentTrace(), traceTransition_, traceLock_, tracePactive_, traceWakeFail_,
                              traceKeyRegs_, traceWake_);

    delayedWake_.callbackPort().signal.bindFunction([this] { onDelayedWake(); });
    hwStatNotify_.callbackPort().signal.bindFunction([this] { onHwStatNotify(); });

    // This unit has neither input.
    unpublishPort("smpen");
    unpublishPort("standbywfi");
}

#undef PPU_ROW
#undef PPU_CELL

PPUv1::~PPUv1() = default;

uint32_t PPUv1::reg(uint32_t offset) const { return cells_[indexOf(offset)].read(); }
// Gives direct access to the stored value, so internal updates fire no access trace and set off no
// write side effects. The offset must be one of the table's.
RegisterCell PPUv1::regAt(uint32_t offset) { return cells_[indexOf(offset)]; }

VandaNS::RegisterBase* PPUv1::registerObjectAt(uint32_t offset) {
#define PPU_OBJECT(NAME, CLASS) &NAME,
    VandaNS::RegisterBase* const objects[] = {PPUV1_REGISTERS(PPU_OBJECT)};
#undef PPU_OBJECT
    const std::size_t i = indexOf(offset);
    return i < kRegisters ? objects[i] : nullptr;
}

uint32_t PPUv1::s() const { return reg(PWSR) & kMode; }
uint32_t PPUv1::so() const { return (reg(PWSR) & kOp) >> kOpShift; }
uint32_t PPUv1::p() const { return reg(PWPR) & kMode; }

void PPUv1::setStatus(uint32_t mode, uint32_t op) {
    uint32_t& w = regAt(PWSR).raw();
    w = (w & ~(kMode | kOp)) | (mode & kMode) | ((op & 0xF) << kOpShift);
}

void PPUv1::notifyHwStat() {
    // One queued run covers every change before it: the callback reads the status when it runs.
    if (hwStatQueued_) return;
    hwStatQueued_ = true;
    hwStatNotify_.signal();
}

void PPUv1::fireTransition(ppu_transition_status_enum_t v) { traceTransition_.fire(v); }
void PPUv1::fireLock(ppu_offlock_status_enum_t v) { traceLock_.fire(v); }

void PPUv1::keyRegisters(const char* source) {
    traceKeyRegs_.fire(source, reg(PWSR), reg(PWPR), reg(IESR), reg(ISR), reg(DISR));
}

// A nonzero setting of a retention or mem_off parameter allows the static move, and 2 allows the
// dynamic one as well. Mode 4 further needs device_channels to be 0.
void PPUv1::deriveCapabilities() {
    const bool pch = device_channels == 0;
    staticSupport[0] = true;
    staticSupport[1] = false;
    staticSupport[2] = mem_ret != 0;
    staticSupport[3] = false;
    staticSupport[4] = logic_ret != 0 && pch;
    staticSupport[5] = full_ret != 0;
    staticSupport[6] = mem_off != 0;
    staticSupport[7] = func_ret != 0;
    staticSupport[8] = true;
    staticSupport[9] = true;
    staticSupport[10] = false;
    dynamicSupport[0] = dynamic_off;
    dynamicSupport[1] = false;
    dynamicSupport[2] = mem_ret == 2;
    dynamicSupport[3] = false;
    dynamicSupport[4] = logic_ret == 2 && pch;
    dynamicSupport[5] = full_ret == 2;
    dynamicSupport[6] = mem_off == 2;
    dynamicSupport[7] = func_ret == 2;
    dynamicSupport[8] = dynamic_on;
    dynamicSupport[9] = dynamic_warm_reset;
    dynamicSupport[10] = false;

    // PPU_IDR0 lists the modes in the architecture's order, where MEM_OFF (6) comes before
    // FULL_RET (5): bit 8 + slot for static support, 20 + slot for dynamic support.
    constexpr uint32_t kSlot[11] = {0, 1, 2, 3, 4, 6, 5, 7, 8, 9, 10};
    // With device_channels 1, num_opmode_cfg 0, no optional modes and no dynamic support, modes 0,
    // 8 and 9 set bits 8, 16 and 17, which gives 0x00030101.
    uint32_t id0 = (device_channels & 0xF) | ((num_opmode_cfg & 0xF) << 4);
    for (uint32_t m = 0; m <= 10; ++m)
        if (staticSupport[m]) id0 |= 1u << (8 + kSlot[m]);
    for (uint32_t m = 0; m <= 9; ++m)
        if (dynamicSupport[m]) id0 |= 1u << (20 + kSlot[m]);
    regAt(IDR0).set(id0);
    regAt(IDR1).set((lock_support ? 1u << 2 : 0u) | (op_active_cfg != 0 ? 1u << 10 : 0u));
}

// A masked event is dropped, not held back: clearing the mask later does not bring it up. The
// result tells the caller whether to drive the interrupt line.
bool PPUv1::raiseIsr(uint32_t bit) {
    if (reg(IMR) & (1u << bit)) return false;
    regAt(ISR).raw() |= 1u << bit;
    return true;
}

// An unmasked event also sets the summary bit 7 in ISR, and that bit is not checked against IMR.
bool PPUv1::raiseAisr(uint32_t bit) {
    if (reg(AIMR) & (1u << bit)) return false;
    regAt(AISR).raw() |= 1u << bit;
    regAt(ISR).raw() |= 1u << kOtherIrq;
    return true;
}

void PPUv1::assertIrq() { power::drive(irq, mfw::Signal::Set); }

void PPUv1::updateIrqAfterClear() {
    if (reg(ISR) == 0 && reg(AISR) == 0) power::drive(irq, mfw::Signal::Clear);
}

// Only modes 8 and 0 move the output; any other mode leaves it at its last level.
void PPUv1::drivePowerdown(uint32_t mode) {
    if (mode == kOn) power::drive(powerdown, mfw::Signal::Clear);
    else if (mode == kOff) power::drive(powerdown, mfw::Signal::Set);
}

void PPUv1::setLockStatus() {
    uint32_t& w = regAt(PWSR).raw();
    // The previous lock bit is kept so that evaluateTransition raises the locked event only for a
    // lock that is new.
    lockStatusBefore = (w & kLock) != 0;
    w |= kLock;
    fireLock(LOCK_ACTIVE);
}

// Picks the highest mode that the device asks for and that may be entered dynamically, with the
// policy as the floor. For policy 0 and word 0x120 the result is 8 if dynamic_on is set, otherwise
// 5 if full_ret is 2, otherwise 0.
uint32_t PPUv1::dynamicTargetMode(uint32_t word, uint32_t policy) const {
    for (uint32_t m = 10; m > policy; --m)
        if ((word & (1u << m)) && dynamicSupport[m]) return m;
    return policy;
}

// With IDR1 bit 10 set, bits 16 to 19 of the word are a plain number; without it, the highest set
// bit of 16 to 23 counts. The word 0x00050000 thus asks for 5 in the first form and 3 in the
// second. The policy is again the floor.
uint32_t PPUv1::targetOpMode() const {
    const uint32_t policy = (reg(PWPR) & kOp) >> kOpShift;
    uint32_t request;
    if (reg(IDR1) & (1u << 10)) {
        request = (devActive >> 16) & 0xF;
    } else {
        const uint32_t bits = (devActive >> 16) & 0xFF;
        // The zero test is needed because __builtin_clz is undefined for 0.
        request = bits ? 32u - static_cast<uint32_t>(__builtin_clz(bits)) : 0u;
    }
    return std::max(policy, request);
}

// A static move down must wait while the device still asks for more than the policy gives. From
// mode 8 to policy 5 the second loop tests modes 6 to 8, so word 0x100 blocks the move and word
// 0x020 lets it through. The first loop adds requests above the present mode, counting supported
// modes only.
bool PPUv1::canLowerPower() const {
    const uint32_t st = s(), pol = p(), w = devActive;
    for (uint32_t m = st + 1; m <= 10; ++m)
        if (staticSupport[m] && (w & (1u << m))) return false;
    for (uint32_t m = pol + 1; m <= st; ++m)
        if (w & (1u << m)) return false;
    return true;
}

// Queues another try for a core unit that stays in mode 0 or 1 despite a standing wake request.
// The pending flag keeps a second run from being queued before the first has finished.
void PPUv1::checkDelayedWake() {
    if (is_core_ppu && (wakeBits & 0x100u) && !delayedWakePending && s() <= 1) {
        delayedWakePending = true;
        delayedWake_.signal();
    }
}

// Takes a policy only if its mode is supported for the chosen static or dynamic kind and its
// operating mode is within num_opmode_cfg. A refused write leaves PWPR as it was and leads only to
// the trace and, if unmasked, the unsupported event.
void PPUv1::doPWPRWrite(uint32_t value) {
    const uint32_t v = value & 0x010F110Fu;
    const uint32_t m = v & kMode;
    const bool dyn = (v & kDyn) != 0;
    // The mode field can be as high as 15, so the range test must come before the tables are
    // indexed.
    const bool supported =
        m <= 10 && (dyn ? dynamicSupport[m] : staticSupport[m]) && ((v & kOp) >> kOpShift) <= num_opmode_cfg;
    if (!supported) {
        fireTransition(TRANS_UNSUPPORTED);
        if (raiseAisr(kUnsupported)) assertIrq();
        return;
    }
    regAt(PWPR).set(v);
    applyPolicyWrite();
    evaluateTransition();
    notifyHwStat();
    checkDelayedWake();
    keyRegisters("doPWPRWrite(chk passed)");
}

void PPUv1::applyPolicyWrite() {
    const uint32_t policy = reg(PWPR);
    bool dynamic;
    // A waiting static move keeps the flags in force, except when the new policy is dynamic and
    // lower than the present mode while the device still blocks the way down: then the wait ends
    // and the device's requests take over.
    if (staticTransitionPending) {
        if ((policy & kDyn) && s() > p() && !pwrDynamicInForce && !canLowerPower()) {
            staticTransitionPending = false;
            dynamic = true;
        } else {
            return;
        }
    } else {
        dynamic = (policy & kDyn) != 0;
    }
    uint32_t& w = regAt(PWSR).raw();
    w = dynamic ? (w | kDyn) : (w & ~kDyn);
    pwrDynamicInForce = dynamic;
    w = (policy & kOpDyn) ? (w | kOpDyn) : (w & ~kOpDyn);
    opDynamicInForce = (policy & kOpDyn) != 0;
    // A dynamic policy with the lock bit arms the lock, which takes hold at once if the unit is
    // already in mode 3 or below. Any other policy that gets this far disarms and releases it.
    if (lock_support && dynamic && (policy & kLock)) {
        offLockArmed = true;
        fireLock(LOCK_ENABLE);
        if (s() <= 3) setLockStatus();
    } else {
        lockStatusBefore = (w & kLock) != 0;
        w &= ~kLock;
        offLockArmed = false;
        fireLock(LOCK_DISABLE);
    }
}

// Callers must have set the in-force flags first, since these, and not the policy's dynamic bits,
// decide whether the device's requests or the policy alone set the target.
void PPUv1::evaluateTransition() {
    fireTransition(TRANS_START);
    const uint32_t st = s(), sop = so(), pol = p();
    uint32_t t;
    if (pwrDynamicInForce) {
        t = dynamicTargetMode(devActive, pol);
    } else if (st > pol) {
        if (!canLowerPower()) {
            fireTransition(TRANS_PEND);
            // The move stays parked until handle_pactive brings a new device word or another
            // policy is written.
            staticTransitionPending = true;
            return;
        }
        t = pol;
    } else {
        t = pol;
    }
    const uint32_t to = opDynamicInForce ? targetOpMode() : (reg(PWPR) & kOp) >> kOpShift;
    if (reg(PWSR) & kLock) {
        // A lock freezes the power mode, yet a change of operating mode may still go through.
        t = st;
        if (to == sop) {
            if (!lockStatusBefore && raiseIsr(kLocked)) assertIrq();
            return;
        }
    }
    if (t == kOff && st == kOff) {
        setStatus(st, to);
        fireTransition(TRANS_IGNORED);
        return;
    }
    if (requestTransition(t, to) == 0) {
        setStatus(t, to);
        if (offLockArmed && t <= 3) setLockStatus();
        const bool raised = raiseAcceptInterrupts(st, sop, t, to);
        fireTransition(TRANS_ACCEPT);
        // A dynamic policy written while a static move was waiting gets its turn here, once that
        // move has been accepted.
        if (!staticTransitionPending && !pwrDynamicInForce && (reg(PWPR) & kDyn)) {
            regAt(PWSR).raw() |= kDyn;
            pwrDynamicInForce = true;
        }
        if (raised) assertIrq();
    } else {
        uint32_t& policy = regAt(PWPR).raw();
        // A denied static move is taken out of the policy again: from mode 8 with policy 0, the
        // mode field goes back to 8. Fields under dynamic control keep their policy, which remains
        // the floor for later moves.
        if (!pwrDynamicInForce) policy = (policy & ~kMode) | s();
        if (!opDynamicInForce) policy = (policy & ~kOp) | (so() << kOpShift);
        if (offLockArmed && st <= 3) setLockStatus();
        const bool raised = raiseDenyInterrupts(st, sop, t, to);
        fireTransition(TRANS_DENY);
        if (raised) assertIrq();
    }
}

// Returns 0 for accepted. A request for the present state counts as accepted without reaching the
// device. Mode 8 with operating mode 2 is sent as 0x28.
uint32_t PPUv1::requestTransition(uint32_t t, uint32_t to) {
    if (t == s() && to == so()) return 0;
    const uint32_t pstate = t | (to << 4);
    tracePactive_.fire(SEND_SIG, pstate);
    return devpactive.prequest(pstate);
}

// Power mode and operating mode are judged apart, since one can be static while the other is
// dynamic. Each |= still calls its helper when raised is already true, so no event is lost.
// Driving the line is left to the caller.
bool PPUv1::raiseAcceptInterrupts(uint32_t st, uint32_t sop, uint32_t t, uint32_t to) {
    const bool mchg = st != t, ochg = sop != to;
    const bool staticPwr = mchg && !pwrDynamicInForce, staticOp = ochg && !opDynamicInForce;
    const bool dynamic = (mchg && pwrDynamicInForce) || (ochg && opDynamicInForce);
    const uint32_t pol = p(), opPol = (reg(PWPR) & kOp) >> kOpShift;
    bool raised = false;
    if (mchg) drivePowerdown(t);
    if (staticPwr || staticOp) {
        if ((staticPwr && t == pol) || (staticOp && to == opPol)) raised |= raiseIsr(kStaticPolicy);
        if (staticPwr && t == pol) raised |= raiseAisr(kStaticPwr);
        if (staticOp && to == opPol) raised |= raiseAisr(kStaticOp);
        raised |= raiseIsr(kStaticAccept);
    }
    if (dynamic) {
        raised |= raiseAisr(kDynamicAccept);
        // Without RevD_support, a dynamic arrival at the policy mode raises bit 5 unless it is
        // masked; with it, the lock must also be armed and the mode 3 or below.
        if (pwrDynamicInForce && t == pol && (!RevD_support || (offLockArmed && t <= 3))) raised |= raiseIsr(kLocked);
    }
    return raised;
}

bool PPUv1::raiseDenyInterrupts(uint32_t st, uint32_t sop, uint32_t t, uint32_t to) {
    const bool mchg = st != t, ochg = sop != to;
    const bool staticPwr = mchg && !pwrDynamicInForce, staticOp = ochg && !opDynamicInForce;
    const bool dynamic = (mchg && pwrDynamicInForce) || (ochg && opDynamicInForce);
    bool raised = false;
    if (staticPwr || staticOp) {
        raised |= raiseIsr(kStaticPolicy);
        if (staticPwr) raised |= raiseAisr(kStaticPwr);
        if (staticOp) raised |= raiseAisr(kStaticOp);
        raised |= raiseIsr(kStaticDeny);
    }
    if (dynamic && !(reg(AIMR) & (1u << 2))) {
        regAt(ISR).raw() |= 1u << kOtherIrq;
        raised = true;
    }
    return raised;
}

void PPUv1::onUnlockWrite() {
    uint32_t& w = regAt(PWSR).raw();
    lockStatusBefore = (w & kLock) != 0;
    // The lock bit is cleared before the evaluation so that a held-back move can now go ahead.
    // offLockArmed stays as it is, so an armed lock closes again on the next accepted move into
    // mode 3 or below.
    w &= ~kLock;
    evaluateTransition();
    fireLock(LOCK_DISABLE_ONETIME);
    notifyHwStat();
    checkDelayedWake();
}

void PPUv1::onHwStatNotify() {
    hwStatQueued_ = false;
    const uint32_t mode = s();
    if (ppuhwstat.setValue.isUnbound() || mode == lastPublishedMode) return;
    lastPublishedMode = mode;
    // The mode goes out one-hot: mode 8 is sent as 0x100.
    ppuhwstat.setValue.invokeC(1u << mode);
}

void PPUv1::onReset() {
    // This masks ISR events 1, 3, 4 and 5, and the next line AISR events 1 to 4. Until software
    // opens the masks, an accepted move can raise only the static policy event, ISR bit 0.
    regAt(IMR).raw() |= 0x3A;
    regAt(AIMR).raw() |= 0x1E;
    staticTransitionPending = false;
    pwrDynamicInForce = defaultPwrDynEn;
    opDynamicInForce = default_op_dyn_en;
    offLockArmed = false;
    lockStatusBefore = false;
    uint32_t policy = reg(PWPR) & kLock;
    if (defaultPwrDynEn) policy |= kDyn;
    if (default_op_dyn_en) policy |= kOpDyn;
    policy |= (default_op_policy & 0xF) << kOpShift;
    policy |= default_power_state_on ? kOn : kOff;
    regAt(PWPR).set(policy);
    // The register reset put both ID registers back to 0, so they are built again. This must come
    // before evaluateTransition, which reads IDR1 through targetOpMode.
    deriveCapabilities();
    delayedWakePending = false;
    // Mode 1 is supported neither statically nor dynamically, so the first status run after a
    // reset finds a difference and publishes the mode.
    lastPublishedMode = 1;
    power::drive(powerdown, default_power_state_on ? mfw::Signal::Clear : mfw::Signal::Set);
    // Only the mode is set: the dynamic status bits read 0 until the next stored policy, even
    // when the defaults put dynamic moves in force.
    regAt(PWSR).raw() &= ~kMode;
    // The reset signals no status update: ppuhwstat hears the mode at the unit's next event.
    if (default_power_state_on) evaluateTransition();
}

// Keeps the device's own word apart from the wake bits, so that a later wake request can be merged
// with it afresh. A core unit above mode 1 leaves the wake bits out.
void PPUv1::onPactive(uint32_t value) {
    devActiveFromDevice = value;
    handle_pactive(value | (is_core_ppu && s() > 1 ? 0u : wakeBits));
    notifyHwStat();
    checkDelayedWake();
}

void PPUv1::handle_pactive(uint32_t v) {
    tracePactive_.fire(RECEIVE_SIG, v);
    // DISR gets bits 1 to 9 unchanged and the low eight operating mode bits moved from 16 up to
    // 24: 0x00030100 becomes 0x03000100.
    regAt(DISR).set(static_cast<uint32_t>(((v >> 16) << 24)) | (v & 0x3FEu));
    // The old word is kept for the edge tests below. The new one must be in place before a move is
    // evaluated, as targetOpMode and canLowerPower read it.
    devActivePrevious = devActive;
    devActive = v;

    bool raised = false;
    const bool locked = (reg(PWSR) & kLock) != 0;
    if (pwrDynamicInForce) {
        const uint32_t t = dynamicTargetMode(v, p());
        const uint32_t to = opDynamicInForce ? targetOpMode() : so();
        if (!locked) raised = dynamicRequest(t, to);
    } else if (staticTransitionPending) {
        fireTransition(TRANS_RESUME);
        // Cleared first, because evaluateTransition sets it again if the move still has to wait.
        staticTransitionPending = false;
        evaluateTransition();
    } else if (opDynamicInForce) {
        if (!locked) raised = dynamicRequest(s(), targetOpMode());
    }

    // Input 0 of each word: bit 0 of the register enables the rising edge, bit 1 the falling
    // edge. Input 1: only a rising edge counts, enabled by bit 3 alone.
    const uint32_t old = devActivePrevious;
    auto edge0 = [&](uint32_t bit, uint32_t enables) {
        const uint32_t o = (old >> bit) & 1u, n = (v >> bit) & 1u;
        return o != n && (enables & ((o << 1) | n)) != 0;
    };
    auto rise1 = [&](uint32_t bit, uint32_t enables) {
        return ((old >> bit) & 1u) == 0 && ((v >> bit) & 1u) != 0 && (enables & 8u) != 0;
    };
    const uint32_t iesr = reg(IESR), opsr = reg(OPSR);
    // The edge events below are gated by their enable bits alone and do not look at IMR.
    uint32_t& isr = regAt(ISR).raw();
    if (edge0(0, iesr)) isr |= 1u << 8, raised = true;
    if (rise1(1, iesr)) isr |= 1u << 9, raised = true;
    if (edge0(16, opsr)) isr |= 1u << 24, raised = true;
    if (rise1(17, opsr)) isr |= 1u << 25, raised = true;
    if (raised) assertIrq();

    checkDelayedWake();
    notifyHwStat();
    keyRegisters("handle_pactive");
}

// The device-led counterpart of evaluateTransition. It returns whether the line is to be driven,
// and handle_pactive does that after adding its edge events.
bool PPUv1::dynamicRequest(uint32_t t, uint32_t to) {
    fireTransition(TRANS_START);
    const uint32_t st = s();
    bool raised = false;
    if (requestTransition(t, to) != 0) {
        if (!(reg(AIMR) & (1u << 2))) {
            regAt(ISR).raw() |= 1u << kOtherIrq;
            raised = true;
        }
        if (offLockArmed && st <= 3) setLockStatus();
        fireTransition(TRANS_DENY);
        return raised;
    }
    setStatus(t, to);
    // Every accepted request raises the accept event, one that changes nothing included.
    raised |= raiseAisr(kDynamicAccept);
    if (pwrDynamicInForce && t == p() && (!RevD_support || (offLockArmed && t <= 3))) raised |= raiseIsr(kLocked);
    if (offLockArmed && t <= 3) setLockStatus();
    // powerdown follows policy moves only; a device-led move leaves it alone.
    fireTransition(TRANS_ACCEPT);
    return raised;
}

// Asks for mode 8 by adding bit 8 to the device's last word; when the request goes away, bit 0
// takes its place. A repeated level is ignored.
void PPUv1::onWakeRequest(S state) {
    if (state == mfw::Signal::Set) {
        if (wakeRequestState == 1) return;
        traceWake_.fire("Set");
        tracePactive_.fire(RECEIVE_WAKEUP_SIG, 1);
        wakeRequestState = 1;
        wakeBits = 0x100;
        handle_pactive(devActiveFromDevice | (is_core_ppu && s() > 1 ? 0u : 0x100u));
        notifyHwStat();
        checkDelayedWake();
        if (s() != kOn) traceWakeFail_.fire(reg(ISR), reg(IESR));
        return;
    }
    if (state == mfw::Signal::Clear && wakeRequestState == 0) return;
    traceWake_.fire("CLR");
    wakeRequestState = 0;
    wakeBits = 1;
    handle_pactive(devActiveFromDevice | 1u);
    notifyHwStat();
    checkDelayedWake();
}

void PPUv1::onDelayedWake() {
    if (is_core_ppu && s() <= 1) {
        handle_pactive(wakeBits | devActiveFromDevice);
        if (s() > 1) notifyHwStat();
        else traceWakeFail_.fire(reg(ISR), reg(IESR));
    }
    // Reset last, because handle_pactive calls checkDelayedWake and would otherwise queue this
    // callback again while the wake still fails.
    delayedWakePending = false;
}

} // namespace PPUv1NS

namespace {

class PPUv1ComponentFactory : public mfw::FSComponentFactory {
public:
    PPUv1ComponentFactory() { gen::addOwnEntry(*this, "PPUv1"); }
    // A missing context or engine only skips the usage record; construction is attempted either
    // way.
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override {
        // The usage record goes to the engine's in-process analytics port only.
        if (mfw::ComponentBase* engine = context ? context->getSimulationEngine() : nullptr)
            mfw::sendAnalyticsRecord(engine, "QevIP", "PPUv1");
        return new PPUv1NS::PPUv1(name.c_str(), context, params);
    }
};

} // namespace

mfw::ComponentFactory* new_PPUv1_ComponentFactoryClass() { return new PPUv1ComponentFactory(); }
mfw::ComponentFactory* new_PPUv1ComponentFactory() { return new_PPUv1_ComponentFactoryClass(); }
// This static object's constructor hands over the name and the creator function at load time.
static gen::ComponentFactoryRegistration gPPUv1Registration("PPUv1", &new_PPUv1_ComponentFactoryClass);
