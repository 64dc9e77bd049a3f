/*
 * Puts a bus and clock shell round a watchdog core that holds the main registers and the time-out
 * logic. Bus accesses come through the busslave child to registerRead and registerWrite, which
 * handle the identification and test registers themselves and pass the rest to core_. The core's
 * interrupt, reset and timer calls go through coreIrq_, coreReset_ and coreTimer_, where
 * quietOutputs_ and quietTimer_ can hold them back while a reset or test mode changes the core's
 * state. The clocktimer child calls straight back into the core when it expires.
 */
#include "clocks/clock_controls.h"
#include "clocks/control_devices.h"
#include "mfw/huve_base.h"
#include "shell_properties.h"

namespace Quorvel_Top_NMS {

using clocks::childPort;
using clocks::connectPorts;

namespace {

// Offsets are in bytes from the start of the device, the same numbers that registerRead and
// registerWrite get after masking.
std::vector<gen::ShellRegister> watchdogRegisters() {
    return {
        {"PLOVK_WDOG_Load", 0x000, 32, "", 0},
        {"PLOVK_WDOG_VALUE", 0x004, 32, "", 0},
        {"PLOVK_WDOG_CONTROL", 0x008, 32, "", 0},
        {"PLOVK_WDOG_INT_CLR", 0x00C, 32, "", 0},
        {"PLOVK_WDOG_RAW_INT_STATUS", 0x010, 32, "", 0},
        {"PLOVK_WDOG_MASKED_INT_STATUS", 0x014, 32, "", 0},
        {"PLOVK_WDOG_LOCK", 0xC00, 32, "", 0},
        {"PLOVK_WDOG_TEST_CONTROL", 0xF00, 32, "", 0},
        {"PLOVK_WDOG_TEST_OUTPUT", 0xF04, 32, "", 0},
    };
}

// Peripheral identification 4, then 0 to 3, then component identification 0 to 3.
constexpr uint32_t kPid4 = 0x04;
// Indexed by word offset from 0xFE0, so the order of the entries matters and there must be exactly
// eight of them.
constexpr uint32_t kIdentification[8] = {0x24, 0xB8, 0x1B, 0x00, 0x0D, 0xF0, 0x05, 0xB1};

} // namespace

Component__PLOVK_Watchdog::Component__PLOVK_Watchdog(const char* name, mfw::SimulationContext* context,
                                                     const mfw::Params& params)
    : gen::ComponentShell("PLOVK_Watchdog", name, context, params,
                          clocks::properties("PLOVK_Watchdog", "Peripheral", "QEV Watchdog Module"),
                          watchdogRegisters()) {
    // 4096 bytes is the range that the 0xFFC mask in the register handlers covers.
    mfw::ComponentBase* busslave = createChild("busslave", {{"size", "4096"}});
    mfw::ComponentBase* timer = createChild("clocktimer");
    finishControl();
    // Only raising the line resets the device; lowering it does nothing.
    reset_in.setValue.bindFunction([this](mfw::Signal::State s) {
        if (s == mfw::Signal::Set) commonReset(1);
    });
    bindRegisterDevice(device_);
    // The core's outputs and timer calls, passed on unless held back.
    connectPorts(core_.irq_out, coreIrq_);
    connectPorts(core_.reset_out, coreReset_);
    connectPorts(core_.timer_control, coreTimer_);
    coreIrq_.setValue.bindFunction([this](mfw::Signal::State s) {
        if (!quietOutputs_ && !irq_out.setValue.isUnbound()) irq_out.setValue.invokeA(s);
    });
    coreReset_.setValue.bindFunction([this](mfw::Signal::State s) {
        if (!quietOutputs_ && !reset_out.setValue.isUnbound()) reset_out.setValue.invokeA(s);
    });
    coreTimer_.cancel.bindFunction([this]() {
        if (!quietTimer_) timer_.cancel();
    });
    coreTimer_.set.bindFunction([this](unsigned int ticks) {
        if (!quietTimer_) timer_.set(ticks);
    });
    // The two queries change nothing, so they pass even while the timer is being held quiet.
    coreTimer_.isSet.bindFunction([this]() { return timer_.isSet(); });
    coreTimer_.remaining.bindFunction([this]() -> unsigned int { return timer_.remaining(); });
    // Held back together with the outputs, because entering test mode makes the core time out on
    // purpose and that must not end the simulation.
    core_.stopSimulation = [this]() {
        if (quietOutputs_) return;
        if (mfw::HUVEBase* huve = debugObject()) huve->requestSimulationStop();
    };
    publishPort("irq_out", &irq_out);
    publishPort("reset_out", &reset_out);
    publishPort("clk_in", &clk_in);
    publishPort("pvbus_s", &pvbus_s);
    publishPort("reset_in", &reset_in);
    connectPorts(pvbus_s, childPort(busslave, "pvbus_s"));
    connectPorts(childPort(busslave, "device"), device_);
    connectPorts(clk_in, childPort(timer, "clk_in"));
    connectPorts(childPort(timer, "timer_callback"), core_.timer_callback_handler);
    connectPorts(timer_, childPort(timer, "timer_control"));
    reapplyParameters();
    // The core keeps its own copy of simhalt, so it is passed on here, again at init and after
    // each parameter write.
    core_.setSimHalt(boolParameter("simhalt"));
}

void Component__PLOVK_Watchdog::parameterWritten(uint32_t) { core_.setSimHalt(boolParameter("simhalt")); }

void Component__PLOVK_Watchdog::initCode() {
    forwardInit();
    core_.setSimHalt(boolParameter("simhalt"));
    core_.init();
    testMode_ = false;
}

void Component__PLOVK_Watchdog::resetCode(int level) { commonReset(level); }

// Shared by the simulation reset and the reset_in port. The children are reset first, so the count
// set below is given to a timer that has already been through its reset.
void Component__PLOVK_Watchdog::commonReset(int level) {
    forwardReset(level);
    // Run quietly so that what the core does to its outputs while resetting stays inside;
    // updateOutputs follows once its state is settled.
    quietly([this]() { core_.reset(); });
    testMode_ = false;
    // Counting starts at once from 0xFFFFFFFF, enables or not.
    timer_.set(core_.readRegister(kLoad));
    updateOutputs();
}

// Writes the control register back with the value just read. The enables do not change; the write
// is made for its effect on the core.
void Component__PLOVK_Watchdog::updateOutputs() {
    const uint32_t control = core_.readRegister(kControl);
    quietly([this, control]() { core_.writeRegister(kControl, control); }, false);
}

uint32_t Component__PLOVK_Watchdog::registerRead(uint32_t address) {
    // Drops the byte position and everything above the 4 KB range: an access at 0xFE5 becomes
    // 0xFE4 and reads identification entry 1. The highest result, 0xFFC, gives entry 7, so the
    // index stays within the table.
    const uint32_t offset = address & 0xFFC;
    if (offset == 0xFD0) return kPid4;
    if (offset >= 0xFE0) return kIdentification[(offset - 0xFE0) / 4];
    // The lock register at 0xC00 is not caught here and is read from the core. Above it, only test
    // control returns a state; the other offsets read as 0.
    if (offset > 0xC00) return offset == kTestControl ? (testMode_ ? 1u : 0u) : 0u;
    return core_.readRegister(offset);
}

void Component__PLOVK_Watchdog::registerWrite(uint32_t address, uint32_t value) {
    const uint32_t offset = address & 0xFFC;
    if (offset == kTestControl || offset == kTestOutput) {
        // While the core is locked, writes to both test registers are dropped without any sign to
        // the writer.
        if (core_.locked()) return;
        if (offset == kTestControl) {
            testMode_ = (value & 1) != 0;
            if (testMode_) {
                // Both flags set, outputs left alone: the core's time-out sets the interrupt
                // flag first, then the reset flag.
                quietly([this]() {
                    // With both flags clear, the first call raises the interrupt flag and the
                    // second the reset flag. If the interrupt flag is already up, only the second
                    // call is made. Leaving test mode does not undo this.
                    if (!core_.interruptFlag()) core_.expired();
                    if (!core_.resetFlag()) core_.expired();
                });
            }
            return;
        }
        // The test output sets enables only: the count is not reloaded, whatever the load.
        if (testMode_) {
            // Bits are only added: control 1 with value 2 gives 3, both enables on, while value 0
            // leaves control as it was.
            const uint32_t control = core_.readRegister(kControl) | (value & 3);
            core_.setEnables((control & 1) != 0, (control & 2) != 0);
        }
        // Also reached outside test mode, where the written value itself is ignored.
        updateOutputs();
        return;
    }
    // Identification registers and unused offsets ignore writes; the lock register at 0xC00 still
    // goes on to the core.
    if (offset > 0xC00) return;
    core_.writeRegister(offset, value);
}

} // namespace Quorvel_Top_NMS
