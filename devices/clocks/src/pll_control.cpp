/*
 * Implements two frequency controls, each built round a child divider whose ratio is rewritten at
 * run time through the private rate_ port. A write to the public rate port goes to the component
 * first, which passes the ratio on and then signals the event: on intr in one class, on lock or
 * unlock in the other. Flags remember which line was last raised, so a repeated event lowers the
 * line before raising it again and listeners see a fresh edge.
 */
#include "clocks/clock_controls.h"
#include "mfw/clock.h"
#include "shell_properties.h"

namespace Quorvel_Top_NMS {

using clocks::childPort;
using clocks::connectPorts;

namespace {
const std::vector<std::pair<std::string, std::string>> kUnity = {{"mul", "1"}, {"div", "1"}};
const char* const kPllText = "Simulate PLL clock frequency control logic";
} // namespace

Component__PLLControl::Component__PLLControl(const char* name, mfw::SimulationContext* context,
                                             const mfw::Params& params)
    : gen::ComponentShell("PLLControl", name, context, params,
                          clocks::properties("PLLControl", "Component", kPllText)) {
    mfw::ComponentBase* div = createChild("clkdiv", kUnity);
    finishControl();
    rate.set.bindFunction([this](unsigned int m, unsigned int d) { onRateSet(m, d); });
    control.setValue.bindFunction([this](unsigned int v) { onControlValue(v); });
    publishPort("intr", &intr);
    publishPort("clk_in", &clk_in);
    publishPort("clk_out", &clk_out);
    publishPort("rate", &rate);
    publishPort("control", &control);
    connectPorts(clk_in, childPort(div, "clk_in"));
    connectPorts(childPort(div, "clk_out"), clk_out);
    connectPorts(rate_, childPort(div, "rate"));
    // A second connection to the divider's output, through which onControlValue reads back the
    // rate it currently produces.
    connectPorts(divOut_, childPort(div, "clk_out"));
    reapplyParameters();
}

// Only the remembered level is cleared; intr itself is not driven, so the first rate write after
// init sends Set without a Clear.
void Component__PLLControl::initCode() {
    intrAsserted = false;
    forwardInit();
}

void Component__PLLControl::onRateSet(uint32_t mul, uint32_t div) {
    rate_.set(mul, div);
    // The first write sends Set alone and each later one Clear, then Set. The flag follows these
    // steps even while nothing is bound to intr.
    if (intrAsserted) {
        if (!intr.setValue.isUnbound()) intr.setValue.invokeA(mfw::Signal::Clear);
        intrAsserted = false;
    }
    if (!intr.setValue.isUnbound()) intr.setValue.invokeA(mfw::Signal::Set);
    intrAsserted = true;
}

// Goes straight to the divider, so unlike a write to rate it leaves intr and its flag as they are.
void Component__PLLControl::onControlValue(uint32_t v) {
    // The divisor is the divider's present output rate, whole hertz, low 32 bits: from 1:1 the
    // output becomes v hertz, and each later write scales the output by v over the one before.
    const uint64_t out = divOut_.rateInHz.isUnbound() ? 0 : clocks::wholeHertz(divOut_.rateInHz());
    rate_.set(v, static_cast<uint32_t>(out));
}

Component__Basal1_PLLControl::Component__Basal1_PLLControl(const char* name, mfw::SimulationContext* context,
                                                           const mfw::Params& params)
    : gen::ComponentShell("Basal1_PLLControl", name, context, params,
                          clocks::properties("Basal1_PLLControl", "Component", kPllText)) {
    mfw::ComponentBase* div = createChild("clkdiv", kUnity);
    finishControl();
    rate.set.bindFunction([this](unsigned int m, unsigned int d) { setRate(m, d); });
    publishPort("lock", &lock);
    publishPort("unlock", &unlock);
    publishPort("clk_in", &clk_in);
    publishPort("clk_out", &clk_out);
    publishPort("rate", &rate);
    connectPorts(clk_in, childPort(div, "clk_in"));
    connectPorts(childPort(div, "clk_out"), clk_out);
    connectPorts(rate_, childPort(div, "rate"));
    reapplyParameters();
}

void Component__Basal1_PLLControl::initCode() {
    lockAsserted_ = false;
    unlockAsserted_ = false;
    forwardInit();
}

// Forgets both levels without driving the ports, so the first setRate after a reset sends its Set
// with no Clear before it.
void Component__Basal1_PLLControl::resetCode(int level) {
    lockAsserted_ = false;
    unlockAsserted_ = false;
    forwardReset(level);
}

// Clear is sent only if the flag says that the line is raised, which makes releasing a line twice
// harmless. The flag is taken by reference, so each port must be passed with its own flag.
void Component__Basal1_PLLControl::release(Signal_93& port, bool& flag) {
    if (flag && !port.setValue.isUnbound()) port.setValue.invokeA(mfw::Signal::Clear);
    flag = false;
}

void Component__Basal1_PLLControl::assertSignal(Signal_93& port, bool& flag) {
    if (!port.setValue.isUnbound()) port.setValue.invokeA(mfw::Signal::Set);
    flag = true;
}

void Component__Basal1_PLLControl::setRate(uint32_t mul, uint32_t div) {
    // A multiplier of 0 is the request to unlock, not a stopped clock. The divider gets 1 in its
    // place: mul 0 with div 4 gives a quarter of the input rate and raises unlock.
    rate_.set(mul == 0 ? 1u : mul, div);
    // Both lines are released before one is raised, so the two flags are never true together.
    // Repeating a nonzero multiplier gives Clear, then Set on lock.
    if (mul != 0) {
        release(unlock, unlockAsserted_);
        release(lock, lockAsserted_);
        assertSignal(lock, lockAsserted_);
    } else {
        release(lock, lockAsserted_);
        release(unlock, unlockAsserted_);
        assertSignal(unlock, unlockAsserted_);
    }
}

} // namespace Quorvel_Top_NMS
