#include "power/policy_unit.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "gen/component_factory.h"

namespace Quorvel_Top_NMS {

namespace {

using power::drive;
constexpr mfw::Signal::State Set = mfw::Signal::Set, Clear = mfw::Signal::Clear;

constexpr uint32_t kOff = 0, kMemRet = 1, kFullRet = 3, kOn = 6;
constexpr uint32_t kBit16 = 1u << 16, kBit17 = 1u << 17, kBit22 = 1u << 22, kBit24 = 1u << 24;

enum Access : uint8_t { RW, RO, WO, Id };

struct Row {
    const char* name;
    uint32_t offset;
    Access access;
    uint32_t constant; // identification registers: what they read
    const char* description;
};

constexpr Row kRows[] = {
    {"PPU_PWPR", 0x000, RW, 0, "Power Policy Register"},
    {"PPU_PWSR", 0x004, RO, 0, "Power Status Register"},
    {"PPU_SCSR", 0x008, RO, 0, "Static Configuration Status Register"},
    {"PPU_DISR", 0x00C, RO, 0, "Device Interface Input Current Status Register"},
    {"PPU_MISR", 0x010, RO, 0, "Miscellaneous Input Current Status Register"},
    {"PPU_STSR", 0x014, RO, 0, "Stored Status Register"},
    {"PPU_UNLK", 0x018, WO, 0, "OFF and MEM_RET Unlock register"},
    {"PPU_PWCR", 0x020, RW, 0, "Power Configuration Register"},
    {"PPU_IMR", 0x030, RW, 0, "Interrupt Mask Register"},
    {"PPU_ISR0", 0x034, RW, 0, "Interrupt Status Register"},
    {"PPU_IESR", 0x038, RW, 0, "Input Edge Sensitivity Register"},
    {"PPU_FUNRR", 0x050, RW, 0, "Functional Retention RAM Configuration Register"},
    {"PPU_FULRR", 0x054, RW, 0, "Full Retention RAM Configuration Register"},
    {"PPU_MEMRR", 0x058, RW, 0, "Memory Retention RAM Configuration Register"},
    {"PPU_EDTR0", 0x060, RW, 0, "Mode Entry Delay Time Register 0"},
    {"PPU_EDTR1", 0x064, RW, 0, "Mode Entry Delay Time Register 1"},
    {"PPU_DCCR0", 0x070, RW, 0, "Device Control Delay Configuration Register 0"},
    {"PPU_DCCR1", 0x074, RW, 0, "Device Control Delay Configuration Register 1"},
    {"PPU_IIDR", 0xFC8, RO, 0, "Implementation Identification Register"},
    {"PPU_AIDR", 0xFCC, RO, 0, "Architecture Identification Register"},
    {"PID4", 0xFD0, Id, 0x04, ""},
    {"PID5", 0xFD4, Id, 0x00, ""},
    {"PID6", 0xFD8, Id, 0x00, ""},
    {"PID7", 0xFDC, Id, 0x00, ""},
    {"PID0", 0xFE0, Id, 0xB4, ""},
    {"PID1", 0xFE4, Id, 0xB0, ""},
    {"PID2", 0xFE8, Id, 0x0B, ""},
    {"PID3", 0xFEC, Id, 0x00, ""},
    {"CID0", 0xFF0, Id, 0x0D, ""},
    {"CID1", 0xFF4, Id, 0xF0, ""},
    {"CID2", 0xFF8, Id, 0x05, ""},
    {"CID3", 0xFFC, Id, 0xB1, ""},
};
constexpr std::size_t kCount = sizeof kRows / sizeof kRows[0];
static_assert(kCount == 32, "the unit has 32 registers");

int rowOf(uint32_t offset) {
    for (std::size_t i = 0; i < kCount; ++i)
        if (kRows[i].offset == offset) return int(i);
    return -1;
}

std::vector<gen::ShellRegister> debugView() {
    std::vector<gen::ShellRegister> v;
    for (const Row& r : kRows) v.push_back({r.name, r.offset, 32, r.description, 0});
    return v;
}

void connect(mfw::Port& a, mfw::Port& b, const std::string& who) {
    if (!a.connectTo(b)) throw std::logic_error(who + ": a port of the policy unit could not be connected");
}

} // namespace

Component__PowerPolicyUnit::Component__PowerPolicyUnit(const char* name, mfw::SimulationContext* context,
                                                       const mfw::Params& params)
    : power::PowerBlock("PowerPolicyUnit", name, context, params,
                        power::peripheralProperties("PowerPolicyUnit", "Power Policy Unit (PPU) architectural model"),
                        debugView()) {
    mfw::ComponentBase* slave = createChild("pvbusslave");
    mfw::ComponentBase* async = createChild("wake_request_delay_control");
    finishControl();
    bindRegisterDevice(device_);
    reset_in.setValue.bindFunction([this](mfw::Signal::State s) {
        stateLine("::reset_in(", s, ") enter");
        if (s == Set) resetBody(0);
    });
    standbywfi.setValue.bindFunction([this](mfw::Signal::State s) { onStandbyWfi(s); });
    smpen.setValue.bindFunction([this](mfw::Signal::State s) {
        smpenFlag_ = s == Set;
        if (diagnostics() != 0) info(getInstancePath() + ": Core SMP " + power::stateName(s) + "\n");
    });
    wakerequest.setValue.bindFunction([this](mfw::Signal::State s) { onWakeRequest(s); });
    async_routine_callback.signal.bindFunction([this] { wakeCheck(); });
    publishPort("reset_in", &reset_in);
    publishPort("standbywfi", &standbywfi);
    publishPort("smpen", &smpen);
    publishPort("wakerequest", &wakerequest);
    publishPort("pvbus_s", &pvbus_s);
    publishPort("irq", &irq);
    publishPort("powerdown", &powerdown);
    publishPort("signal_async_routine", &signal_async_routine);
    publishPort("async_routine_callback", &async_routine_callback);
    const std::string me = getHierarchicalName();
    connect(pvbus_s, slave->findPort("pvbus_s"), me);
    connect(slave->findPort("device"), device_, me);
    connect(async->findPort("async_callback"), async_routine_callback, me);
    connect(signal_async_routine, async->findPort("async_control"), me);
    reapplyParameters();
    cacheParameters();
}

void Component__PowerPolicyUnit::cacheParameters() {
    isCore_ = boolParameter("is_core_ppu");
    useActive_ = boolParameter("use_active_signal");
    dynamicOffParam_ = boolParameter("dynamic_off");
    r0p8_ = stringParameter("revision") == "r0p8";
    memRet_ = static_cast<uint32_t>(intParameter("mem_ret"));
    // A debugger may store any count; a negative one is taken as no channel.
    channels_ = static_cast<uint32_t>(std::max<int64_t>(intParameter("device_channels"), 0));
}

void Component__PowerPolicyUnit::parametersChanged() { cacheParameters(); }

uint32_t& Component__PowerPolicyUnit::reg(uint32_t offset) { return registerStorage(static_cast<std::size_t>(rowOf(offset))); }

Component__PowerPolicyUnit::Line Component__PowerPolicyUnit::startLine(const char* what) {
    Line l{diagnostics() != 0, {}};
    if (l.on) l.text = getInstancePath() + what;
    return l;
}

void Component__PowerPolicyUnit::send(Line& l, int severity) {
    if (l.on) message(l.text, severity);
}

void Component__PowerPolicyUnit::initCode() {
    line("::init() enter");
    forwardInit();
    wakeState_ = 2;
    line("::init() leave");
}

void Component__PowerPolicyUnit::resetCode(int level) { resetBody(level); }

void Component__PowerPolicyUnit::resetBody(int level) {
    line("::reset() enter");
    line("::reset() about to trigger composition.reset()");
    forwardReset(level);
    cacheParameters();
    wakePending_ = standbyWfi_ = deferred_ = dynOff_ = lock_ = false;
    smpenFlag_ = true;
    const bool on = boolParameter("default_power_state_on");
    reg(0x000) = on ? kOn : kOff;
    drive(powerdown, on ? Clear : Set);
    reg(0x004) = reg(0x000);
    if (diagnostics() != 0) info(getInstancePath() + ": Initial state " + (on ? "ON" : "OFF") + "\n");

    const uint32_t d = channels_;
    // The count has bits 7:0 only: a wider one must not set the support bits above them.
    uint32_t scsr = d == 0 ? 0xC000u | (boolParameter("dynamic_warm_reset") ? 0x800000u : 0u) : ((d & 0xFFu) | 0xC000u);
    if (boolParameter("dynamic_on")) scsr |= 0x400000u;
    auto support = [&scsr](int64_t p, uint32_t bit, uint32_t dynamic) {
        if (p != 0) scsr |= bit;
        if (p == 2) scsr |= dynamic;
    };
    support(intParameter("func_ret"), 0x2000, 0x200000);
    support(intParameter("mem_off"), 0x1000, 0x100000);
    support(intParameter("full_ret"), 0x800, 0x80000);
    if (d == 0) support(intParameter("logic_ret"), 0x400, 0x40000);
    support(intParameter("mem_ret"), 0x200, 0x20000);
    scsr |= 0x100u;
    if (dynamicOffParam_) scsr |= 0x10000u;
    if (r0p8_) scsr |= 0x18000000u;
    reg(0x008) = scsr;
    reg(0x00C) = reg(0x010) = reg(0x014) = 0;
    const uint32_t m = d >= 32 ? ~0u : (1u << d) - 1u;
    reg(0x020) = d > 0 ? 0x30000u | m | (m << 8) : 0x30001u | ((scsr & 0xFE0000u) >> 16);
    reg(0x034) = 0;
    reg(0x030) = r0p8_ ? 0x0100007Au : 0x7Au;
    drive(irq, Clear);
    for (uint32_t o : {0x038u, 0x050u, 0x054u, 0x058u, 0x060u, 0x064u, 0x070u, 0x074u, 0xFC8u, 0xFCCu}) reg(o) = 0;
    if (diagnostics() > 3) std::cout << getName() << "::reset() leave" << std::endl;
}

uint32_t Component__PowerPolicyUnit::registerRead(uint32_t offset) {
    traceRead(offset);
    const int i = rowOf(offset);
    if (i < 0) {
        invalidRead(offset);
        return 0;
    }
    if (kRows[i].access == Id) return kRows[i].constant;
    if (kRows[i].access == WO) return 0;
    return registerStorage(i);
}

void Component__PowerPolicyUnit::registerWrite(uint32_t offset, uint32_t value) {
    traceWrite(offset, value);
    const int i = rowOf(offset);
    if (i < 0 || kRows[i].access == RO || kRows[i].access == Id) {
        invalidWrite(offset);
    } else {
        switch (offset) {
        case 0x000: writePolicy(value); break;
        case 0x018:
            registerStorage(i) = value & 1u;
            if (value & 1u) {
                reg(0x000) &= ~0x1000u;
                reg(0x004) &= ~0x1000u;
                lock_ = false;
            }
            break;
        case 0x034: {
            uint32_t& isr = registerStorage(i);
            isr &= ~value;
            if (channels_ == 0 && (value & kBit16))
                message(getInstancePath() + ": Clearing always-zero bit 16 of PPU_ISR register is skipped.", 0);
            if (isr == 0) drive(irq, Clear);
            break;
        }
        case 0x038:
            registerStorage(i) = value;
            if ((value & 0x3000u) == 0) {
                reg(0x034) &= ~kBit22;
                if (reg(0x034) == 0) drive(irq, Clear);
            }
            break;
        default: registerStorage(i) = value; break;
        }
    }
    trigger();
}

void Component__PowerPolicyUnit::writePolicy(uint32_t v) {
    Line l = startLine(": write to PPU_PWPR");
    const uint32_t stored = v & (r0p8_ ? 0x1307u : 0x307u);
    const uint32_t policy = stored & 7u;
    uint32_t& pwpr = reg(0x000);
    const uint32_t old = pwpr;
    pwpr = stored;
    if (!deferred_ && dynamicOffParam_) {
        if (v & 0x100u) {
            dynOff_ = true;
            reg(0x004) |= 0x100u;
            l.add(" - the DYNAMIC_OFF feature is enabled");
        } else {
            // Only the enable bit goes: a policy field cleared here would report OFF for a
            // unit that stays powered.
            dynOff_ = false;
            reg(0x004) &= ~0x100u;
            l.add(" - the DYNAMIC_OFF feature is disabled");
        }
    }
    if (r0p8_ && (stored & 0x1000u)) lock_ = true;
    // The DYNAMIC_OFF and lock steps above stand even for a request the lock refuses.
    if (lock_ && policy != kOff) {
        pwpr = old;
        l.add(" - PPU transitioning is rejected because it is locked to OFF state\n");
        send(l);
        return;
    }
    if (policy == kOn) {
        onTransition(l);
    } else if (policy == kMemRet && memRet_ != 0) {
        l.add(" - PPU transitioning to MEM_RET\n");
        reg(0x004) = pwpr;
        deferred_ = false;
        if (reg(0x038) & 0xCu) {
            reg(0x034) |= kBit17;
            drive(irq, Set);
        }
    } else if (policy == kOff || policy == kFullRet) {
        const bool ready = standbyWfi_ && !(dynOff_ && smpenFlag_);
        if (useActive_ && !ready) {
            deferred_ = true;
            l.add(policy == kOff ? " - OFF request deferred\n" : " - FULL_RET request deferred\n");
        } else {
            l.add(policy == kOff ? " - PPU transitioning to OFF\n" : " - PPU transitioning to FULL_RET\n");
            offTransition(l, policy);
        }
    }
    send(l);
}

void Component__PowerPolicyUnit::onTransition(Line& l) {
    l.add(" - PPU transitioning to ON\n");
    reg(0x004) = reg(0x000);
    deferred_ = false;
    drive(powerdown, Clear);
    if (wakeEventsEnabled()) {
        drive(irq, Set);
        reg(0x034) |= kBit22;
        if (channels_ != 0) reg(0x034) &= ~kBit16;
    }
}

void Component__PowerPolicyUnit::offTransition(Line&, uint32_t policy) {
    reg(0x004) = reg(0x000);
    deferred_ = false;
    drive(powerdown, Set);
    if (policy == kOff) offEvents();
}

void Component__PowerPolicyUnit::offEvents() {
    uint32_t& isr = reg(0x034);
    if (channels_ != 0) isr |= kBit16;
    isr &= ~kBit22;
    if (dynOff_) {
        if (!(reg(0x030) & kBit24)) {
            isr |= kBit24;
            drive(irq, Set);
        }
    } else if (!(reg(0x030) & 1u)) {
        isr |= 1u;
        drive(irq, Set);
    }
}

void Component__PowerPolicyUnit::onStandbyWfi(mfw::Signal::State s) {
    Line l = startLine(": Core STANDBYWFI ");
    l.add(power::stateName(s));
    standbyWfi_ = s == Set;
    const uint32_t policy = reg(0x000) & 7u;
    if (standbyWfi_ && deferred_ && (policy == kOff || policy == kFullRet) && !(dynOff_ && smpenFlag_)) {
        l.add(policy == kOff ? " - OFF transition pending: switching OFF" : " - FULL_RET transition pending: entering FULL_RET");
        drive(powerdown, Set);
        deferred_ = false;
        reg(0x004) = reg(0x000);
        if (policy == kOff)
            offEvents();
        else
            reg(0x034) &= ~kBit22;
    }
    trigger();
    l.add("\n");
    send(l);
}

void Component__PowerPolicyUnit::onWakeRequest(mfw::Signal::State s) {
    Line l = startLine(": wakeup request ");
    l.add(power::stateName(s));
    if ((s == Set && wakeState_ == 1) || (s == Clear && wakeState_ == 0)) {
        l.add(" => Skipped\n");
        send(l);
        return;
    }
    if (s == Set) {
        if (isCore_ && (reg(0x004) & 7u) != kOff) {
            // Held until the unit is OFF; the deferred check takes it from there.
            wakePending_ = true;
            wakeState_ = 1;
            return;
        }
        wakePending_ = false;
        wakeState_ = 1;
        uint32_t& isr = reg(0x034);
        if (dynOff_) {
            l.add(" => PPU transitioning to ON");
            reg(0x004) = (reg(0x004) & ~7u) | kOn;
            deferred_ = false;
            drive(powerdown, Clear);
            isr &= ~kBit16;
        }
        // Every accepted request raises the wake event, woken by DYNAMIC_OFF or not; the line
        // reports the IRQ step whether or not the event is enabled.
        if (wakeEventsEnabled()) isr |= kBit22;
        l.add(" => IRQ SET");
        if (isr & kBit22) drive(irq, Set);
    } else {
        wakePending_ = false;
        wakeState_ = 0;
        if (reg(0x034) & kBit22) drive(irq, Clear);
    }
    l.add("\n");
    send(l);
}

void Component__PowerPolicyUnit::trigger() {
    if ((reg(0x004) & 7u) == kOff && wakePending_ && !signal_async_routine.signal.isUnbound())
        signal_async_routine.signal();
}

void Component__PowerPolicyUnit::wakeCheck() {
    if (!wakePending_) return;
    if ((reg(0x004) & 7u) != kOff || reg(0x034) != 0) {
        message(getInstancePath() + " unexpected power state while calling async_routine_callback\n", 0);
        return;
    }
    if (wakeEventsEnabled()) {
        reg(0x034) = kBit22;
        drive(irq, Set);
    }
    wakePending_ = false;
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(PowerPolicyUnit, Quorvel_Top_NMS::Component__PowerPolicyUnit);
