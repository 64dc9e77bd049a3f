// The power policy unit: a base with the 64 KiB register window, the offset-to-register map,
// the five register-access traces and the debug view; and the architecture v1 unit over it,
// with its 26 registers, the policy engine that asks the controlled device over a P-Channel,
// the device-active and wake-request handling and six policy traces.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "mfw/async_signal.h"
#include "mfw/huve_interface.h"
#include "mfw/parameters.h"
#include "mfw/scheduler_access.h"
#include "mfw/standard_ports.h"
#include "mfw/trace_source.h"
#include "pv/bus_ports.h"

namespace pv {
class BusSlave;
}

namespace power {
// Parameter readers of the hand-written models: integers in any C base ("true" is 1), booleans
// false for "false", "0" and "". A missing entry leaves the member as it is.
void readParam(const mfw::Params& params, const char* name, uint32_t& member);
void readParam(const mfw::Params& params, const char* name, bool& member);
void readParam(const mfw::Params& params, const char* name, std::string& member);
} // namespace power

namespace PPUBaseNS {
// Names each source, adds its fields and registers it, in the order given.
template <class Trace, class... Sources> void describeAndAdd(Trace& trace, Sources&... sources) {
    ((sources.defineFields(), trace.addTraceSource(&sources)), ...);
}
} // namespace PPUBaseNS

namespace VandaNS {

// One memory-mapped 32-bit register of a hand-written model.
class RegisterBase {
public:
    enum Access : int { ReadOnly = 0, WriteOnly = 1, ReadWrite = 2 };
    RegisterBase(uint32_t resetValue, int access, const char* name, const char* description)
        : description_(description), name_(name), resetValue_(resetValue), access_(access) {}
    virtual uint32_t read() const = 0;
    virtual void write(uint32_t value) = 0;
    virtual uint32_t reset() = 0;

    const char* name() const { return name_; }
    const char* description() const { return description_; }
    uint32_t resetValue() const { return resetValue_; }
    // Unknown kinds behave as read-write.
    int access() const { return access_ == ReadOnly || access_ == WriteOnly ? access_ : ReadWrite; }

protected:
    ~RegisterBase() = default;

private:
    const char* description_;
    const char* name_;
    uint32_t resetValue_;
    int access_;
};

} // namespace VandaNS

namespace PPUBaseNS {

class PowerPolicyUnitBase;

class PPUBase_HUVE : public qzs::HUVEInterface {
public:
    PPUBase_HUVE(PowerPolicyUnitBase* unit, mfw::SimulationContext* context);
    // The "Default" group: every mapped register in offset order, reached through the dispatch.
    void populateRegisters();
    void setTargetName(const char* name);

private:
    mfw::AccessFuncResult readHook(uint32_t id, uint8_t* value, bool);
    mfw::AccessFuncResult writeHook(uint32_t id, uint8_t* value, bool);
    PowerPolicyUnitBase* unit_;
};

using Text64 = trace_fixed_length_string<64>;

struct TraceRegRead : trace_source_t<void(uint64_t, uint32_t, Text64)> {
    void defineFields() override;
};
struct TraceRegWrite : trace_source_t<void(uint64_t, uint32_t, uint32_t, Text64)> {
    void defineFields() override;
};
struct TraceWriteToReadOnlyRegister : trace_source_t<void(uint64_t)> {
    void defineFields() override;
};
struct TraceReadToWriteOnlyRegister : trace_source_t<void(uint64_t)> {
    void defineFields() override;
};
struct TraceAccessToUnimplementedRegister : trace_source_t<void(bool, uint64_t)> {
    void defineFields() override;
};

class PowerPolicyUnitBase : public mfw::ComponentWithSchedulerAccess {
public:
    static constexpr uint64_t kWindowSize = 0x10000;

    PowerPolicyUnitBase(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~PowerPolicyUnitBase() override;

    // A second register at an offset already present is ignored.
    void addRegister(uint64_t offset, VandaNS::RegisterBase* reg);
    uint32_t readRegister(uint64_t offset);
    void writeRegister(uint64_t offset, uint32_t value);
    pv::Tx_Result busRead(pv::ReadTransaction tx);
    pv::Tx_Result busWrite(pv::WriteTransaction tx);
    // Every register back to its reset value in offset order, then onReset once.
    void resetRegisters();

    PPUBase_HUVE& debugView() { return *huve_; }
    const std::map<uint64_t, VandaNS::RegisterBase*>& registerMap() const { return map_; }
    const std::string& revision() const { return revision_; }

    virtual void onWakeRequest(mfw::Signal::State state) = 0;
    virtual void onStandbyWfi(mfw::Signal::State state) = 0;
    virtual void onReset() = 0;

protected:
    std::unique_ptr<PPUBase_HUVE> huve_;
    TraceRegRead traceRegRead_;
    TraceRegWrite traceRegWrite_;
    TraceWriteToReadOnlyRegister traceWriteRO_;
    TraceReadToWriteOnlyRegister traceReadWO_;
    TraceAccessToUnimplementedRegister traceUnimplemented_;

public:
    pv::Bus pvbus_s;
    mfw::Signal standbywfi, smpen, wakerequest, irq, powerdown;
    mfw::ValuePort ppuhwstat;

protected:
    pv::Device device_;
    std::map<uint64_t, VandaNS::RegisterBase*> map_;
    bool staticTransitionPending = false;
    bool pwrDynamicInForce = false;
    bool smpenAsserted = false;
    uint32_t device_channels = 0;
    bool default_power_state_on = false;
    uint32_t func_ret = 0, mem_off = 0, full_ret = 0, mem_ret = 0;
    bool dynamic_off = false, dynamic_on = false;
    uint32_t logic_ret = 0;
    bool dynamic_warm_reset = false, use_active_signal = false;
    std::string revision_ = "r0p0";
    // The bus-slave child, owned by the component tree.
    pv::BusSlave* busSlave_ = nullptr;
};

} // namespace PPUBaseNS

namespace PPUv1NS {

enum ppu_transition_status_enum_t : uint32_t {
    TRANS_START, TRANS_PEND, TRANS_RESUME, TRANS_ACCEPT, TRANS_DENY, TRANS_UNSUPPORTED, TRANS_IGNORED,
    ppu_transition_status_enum_t_last
};
enum ppu_offlock_status_enum_t : uint32_t {
    LOCK_ENABLE, LOCK_DISABLE, LOCK_DISABLE_ONETIME, LOCK_ACTIVE, ppu_offlock_status_enum_t_last
};
enum ppu_pactive_port_status_enum_t : uint32_t {
    RECEIVE_SIG, SEND_SIG, RECEIVE_WAKEUP_SIG, ppu_pactive_port_status_enum_t_last
};

struct trace_ppu_transition_status_t : trace_source_t<void(uint32_t)> {
    void defineFields() override;
};
struct trace_ppu_offlock_status_t : trace_source_t<void(uint32_t)> {
    void defineFields() override;
};
struct trace_ppu_pactive_port_status_t : trace_source_t<void(uint32_t, uint32_t)> {
    void defineFields() override;
};
struct trace_ppu_wake_request_fail_t : trace_source_t<void(uint32_t, uint32_t)> {
    void defineFields() override;
};
struct trace_ppu_wakerequest_t : trace_source_t<void(trace_fixed_length_string<60>)> {
    void defineFields() override;
};
struct trace_ppu_key_registers_when_pwr_state_change_t
    : trace_source_t<void(trace_fixed_length_string<30>, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)> {
    void defineFields() override;
};

class PPUv1;

// The write rule a register follows after the base has accepted the access.
enum class WriteKind : uint8_t { Store, Policy, Unlock, IsrW1C, AisrW1C, Iesr };

class Register : public VandaNS::RegisterBase {
public:
    Register(uint32_t mask, uint32_t resetValue, int access, WriteKind kind, const char* name)
        : RegisterBase(resetValue, access, name, ""), mask_(mask), kind_(kind), value_(resetValue & mask) {}
    uint32_t read() const override { return value_; }
    void write(uint32_t value) override;
    uint32_t reset() override { return value_ = resetValue() & mask_; }
    void setOwner(PPUv1* owner) { owner_ = owner; }

    uint32_t mask() const { return mask_; }
    // Direct storage for the engine (masked).
    void set(uint32_t v) { value_ = v & mask_; }
    uint32_t& raw() { return value_; }

private:
    uint32_t mask_;
    WriteKind kind_;
    uint32_t value_;
    PPUv1* owner_ = nullptr;
};

class PPUv1 : public PPUBaseNS::PowerPolicyUnitBase {
public:
    enum Offset : uint32_t {
        PWPR = 0x000, PMER = 0x004, PWSR = 0x008, DISR = 0x010, MISR = 0x014, STSR = 0x018, UNLK = 0x01C,
        PWCR = 0x020, PTCR = 0x024, IMR = 0x030, AIMR = 0x034, ISR = 0x038, AISR = 0x03C, IESR = 0x040,
        OPSR = 0x044, FUNRR = 0x050, FULRR = 0x054, MEMRR = 0x058, EDTR0 = 0x160, EDTR1 = 0x164,
        DCDR0 = 0x170, DCDR1 = 0x174, IDR0 = 0xFB0, IDR1 = 0xFB4, IIDR = 0xFC8, AIDR = 0xFCC
    };
    static constexpr unsigned kRegisters = 26;

    PPUv1(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~PPUv1() override;

    // Operations of the registers and ports.
    void doPWPRWrite(uint32_t value);
    void onUnlockWrite();
    void onPactive(uint32_t value);
    void onWakeRequest(mfw::Signal::State state) override;
    void onStandbyWfi(mfw::Signal::State) override {}
    void onReset() override;
    void onDelayedWake();
    void onHwStatNotify();
    // After a status register was cleared: irq to Clear once nothing is pending.
    void updateIrqAfterClear();

    uint32_t reg(uint32_t offset) const;
    Register& regAt(uint32_t offset);

private:
    uint32_t s() const;
    uint32_t so() const;
    uint32_t p() const;
    void setStatus(uint32_t mode, uint32_t op);
    void deriveCapabilities();
    void applyPolicyWrite();
    void evaluateTransition();
    uint32_t requestTransition(uint32_t t, uint32_t to);
    bool raiseAcceptInterrupts(uint32_t s, uint32_t so, uint32_t t, uint32_t to);
    bool raiseDenyInterrupts(uint32_t s, uint32_t so, uint32_t t, uint32_t to);
    uint32_t dynamicTargetMode(uint32_t word, uint32_t policy) const;
    uint32_t targetOpMode() const;
    bool canLowerPower() const;
    void checkDelayedWake();
    void handle_pactive(uint32_t v);
    bool dynamicRequest(uint32_t t, uint32_t to);
    bool raiseIsr(uint32_t bit);
    bool raiseAisr(uint32_t bit);
    void setLockStatus();
    void assertIrq();
    void drivePowerdown(uint32_t mode);
    void notifyHwStat();
    void keyRegisters(const char* source);
    void fireTransition(ppu_transition_status_enum_t v);
    void fireLock(ppu_offlock_status_enum_t v);

    // Constructed in this order after the base (and torn down the other way): the registers,
    // the engine state, the two ports, the six traces and the two asynchronous signals.
    Register regs_[kRegisters];

    bool staticSupport[11] = {};
    bool dynamicSupport[11] = {};
    bool opDynamicInForce = false;
    bool offLockArmed = false;
    bool lockStatusBefore = false;
    uint32_t devActive = 1, devActiveFromDevice = 1, wakeBits = 1, devActivePrevious = 1;
    uint32_t wakeRequestState = 2;
    bool delayedWakePending = false;
    uint32_t lastPublishedMode = 1;
    bool defaultPwrDynEn = false;
    bool hwStatQueued_ = false;
    bool default_op_dyn_en = false;
    uint32_t default_op_policy = 0, op_active_cfg = 0, num_opmode_cfg = 0;
    bool lock_support = true, is_core_ppu = false, RevD_support = false;

public:
    mfw::PChannel devpactive;
    mfw::Signal reset_in;

    trace_ppu_wake_request_fail_t traceWakeFail_;
    trace_ppu_transition_status_t traceTransition_;
    trace_ppu_pactive_port_status_t tracePactive_;
    trace_ppu_offlock_status_t traceLock_;
    trace_ppu_wakerequest_t traceWake_;
    trace_ppu_key_registers_when_pwr_state_change_t traceKeyRegs_;

private:
    mfw::AsyncSignal delayedWake_;
    mfw::AsyncSignal hwStatNotify_;
};

} // namespace PPUv1NS
