/*
 * Assembles a dual timer from two counter children, two clock dividers and a bus slave. The input
 * clock feeds both dividers, and each divider clocks its own counter, with the matching timer_en
 * element connected to the divider's rate port. Register accesses go from pvbus through the slave
 * to a core that works on the cores of the two counters, and each counter drives its own interrupt
 * output. The children must therefore exist before the core is built, and the core before its
 * device port is connected.
 */
#include "timers/components.h"

#include <stdexcept>

namespace Quorvel_Top_NMS {

namespace {

gen::ShellProperties dualTimerProperties() {
    gen::ShellProperties p;
    p.componentName = "KT208_Timer";
    p.componentType = "SystemIP";
    p.description = "QEV Dual-Timer Module(KT208)";
    return p;
}

// The second timer's registers repeat the first timer's layout 0x20 higher: Timer1MIS at 0x14
// corresponds to Timer2MIS at 0x34.
std::vector<gen::ShellRegister> dualTimerRegisters() {
    return {
        {"Timer1Load", 0x00, 32, "Load register", 0},
        {"Timer1Value", 0x04, 32, "Current Value register", 0},
        {"Timer1Control", 0x08, 32, "Control register", 0},
        {"Timer1IntClr", 0x0C, 32, "Interrupt Clear register", 0},
        {"Timer1RIS", 0x10, 32, "Raw Interrupt Status register", 0},
        {"Timer1MIS", 0x14, 32, "Masked Interrupt Status register", 0},
        {"Timer1BGLoad", 0x18, 32, "Background Load register", 0},
        {"Timer2Load", 0x20, 32, "Load register", 0},
        {"Timer2Value", 0x24, 32, "Current Value register", 0},
        {"Timer2Control", 0x28, 32, "Control register", 0},
        {"Timer2IntClr", 0x2C, 32, "Interrupt Clear register", 0},
        {"Timer2RIS", 0x30, 32, "Raw Interrupt Status register", 0},
        {"Timer2MIS", 0x34, 32, "Masked Interrupt Status register", 0},
        {"Timer2BGLoad", 0x38, 32, "Background Load register", 0},
    };
}

// The cast also yields null for a null child, so a missing child and one of the wrong type both
// end in the exception. Construction stops there, before a core could be built on an unusable
// counter.
Component__CounterModule* counterOf(mfw::ComponentBase* child) {
    auto* c = dynamic_cast<Component__CounterModule*>(child);
    if (!c) throw std::logic_error("KT208_Timer: counter child is not a CounterModule");
    return c;
}

} // namespace

Component__KT208_Timer::Component__KT208_Timer(const char* name, mfw::SimulationContext* context,
                                               const mfw::Params& params)
    : gen::ComponentShell("KT208_Timer", name, context, params, dualTimerProperties(), dualTimerRegisters()) {
    endResetAtPriorErrors(); // a device that failed to set itself up is not reset
    mfw::ComponentBase* div1 = createChild("clk_div1");
    mfw::ComponentBase* div0 = createChild("clk_div0");
    mfw::ComponentBase* busslave = createChild("busslave", {{"size", "4096"}});
    counter0_ = counterOf(createChild("counter0"));
    counter1_ = counterOf(createChild("counter1"));
    finishControl();
    // The core is given both counters' own cores, so counter0_ and counter1_ have to be set first.
    // Counter 0 goes in as the first argument and counter 1 as the second.
    core_ = std::make_unique<timers::DualTimerCore>(counter0_->core(), counter1_->core());
    publishPort("irq_out0", &irq_out0);
    publishPort("irq_out1", &irq_out1);
    publishPort("clock", &clock);
    publishPortArrayElement("timer_en", &timer_en[0], 0);
    publishPortArrayElement("timer_en", &timer_en[1], 1);
    publishPort("pvbus", &pvbus);
    using timers::childPort;
    using timers::connectPorts;
    connectPorts(pvbus, childPort(busslave, "pvbus_s"));
    connectPorts(childPort(busslave, "device"), core_->device);
    connectPorts(childPort(counter0_, "intr_out"), irq_out0);
    connectPorts(childPort(counter1_, "intr_out"), irq_out1);
    connectPorts(clock, childPort(div1, "clk_in"));
    connectPorts(clock, childPort(div0, "clk_in"));
    // The pairing must stay the same along the whole chain: timer_en[0], div0, counter0 and
    // irq_out0 belong together, as do timer_en[1], div1, counter1 and irq_out1.
    connectPorts(childPort(div0, "clk_out"), childPort(counter0_, "clk_in"));
    connectPorts(childPort(div1, "clk_out"), childPort(counter1_, "clk_in"));
    connectPorts(timer_en[0], childPort(div0, "rate"));
    connectPorts(timer_en[1], childPort(div1, "rate"));
    reapplyParameters();
}

Component__KT208_Timer::~Component__KT208_Timer() = default;

} // namespace Quorvel_Top_NMS
