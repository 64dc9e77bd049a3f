/*
 * Wraps the counter core in a component with a clock timer as its child. The constructor passes
 * clk_in on to that timer and links the timer's control and callback ports with the core, so the
 * core arms intervals and is called back at their ends without seeing the clock itself. A missing
 * child port or a refused connection throws out of the constructor.
 */
#include "timers/components.h"

#include "mfw/clock_timer.h"

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties counterModuleProperties() {
    gen::ShellProperties p;
    p.componentName = "CounterModule";
    p.componentType = "Other";
    p.description = "Internal component used by KT208 Timer module";
    return p;
}
} // namespace

Component__CounterModule::Component__CounterModule(const char* name, mfw::SimulationContext* context,
                                                   const mfw::Params& params)
    : gen::ComponentShell("CounterModule", name, context, params, counterModuleProperties()) {
    endResetAtPriorErrors(); // a device that failed to set itself up is not reset
    mfw::ComponentBase* timer = createChild("timer");
    finishControl();
    publishPort("intr_out", &core_.intr_out);
    publishPort("clk_in", &clk_in);
    publishPort("timer_control", &core_.timer_control);
    publishPort("timer_callback_handler", &core_.timer_callback_handler);
    timers::connectPorts(clk_in, timers::childPort(timer, "clk_in"));
    timers::connectPorts(core_.timer_control, timers::childPort(timer, "timer_control"));
    timers::connectPorts(timers::childPort(timer, "timer_callback"), core_.timer_callback_handler);
    reapplyParameters();
}

// The core is initialised before the call is forwarded, the opposite of the order in resetCode.
void Component__CounterModule::initCode() {
    core_.init();
    forwardInit();
}

void Component__CounterModule::resetCode(int level) {
    // The clock timer drops its armed expiry first.
    forwardReset(level);
    core_.reset();
}

} // namespace Quorvel_Top_NMS
