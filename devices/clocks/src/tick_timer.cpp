/*
 * Builds a timer from a clock divider and a counter: the clock passes through the divider into the
 * counter, whose interrupt goes straight to irq_out. Value and enable calls that arrive before the
 * first reset are queued, because that reset zeroes the counter; they are replayed in their order
 * of arrival once it has done so. After that the setters drive the counter directly.
 */
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "clocks/clock_controls.h"
#include "clocks/control_devices.h"
#include "timers/components.h"
#include "shell_properties.h"

namespace Quorvel_Top_NMS {

using clocks::childPort;
using clocks::connectPorts;

Component__Vanda2_Timer::Component__Vanda2_Timer(const char* name, mfw::SimulationContext* context,
                                                 const mfw::Params& params)
    : gen::ComponentShell("Vanda2_Timer", name, context, params,
                          clocks::properties("Vanda2_Timer", "Peripheral", "Vanda2 Timer")) {
    mfw::ComponentBase* counter = createChild("counter");
    counter_ = dynamic_cast<Component__CounterModule*>(counter);
    // A child of another type stops construction here, so the other methods use counter_ without a
    // null test.
    if (!counter_) throw std::logic_error(getHierarchicalName() + ": child 'counter' is not a CounterModule");
    mfw::ComponentBase* div = createChild("clk_div");
    finishControl();
    timer_value.setValue.bindFunction([this](unsigned int v) { set_timer_value(v); });
    timer_value.getValue.bindFunction([this]() -> unsigned int { return getValue(); });
    enable.setValue.bindFunction([this](mfw::Signal::State s) { set_enable_signal(s); });
    publishPort("irq_out", &irq_out);
    publishPort("clock", &clock);
    publishPort("timer_freq", &timer_freq);
    publishPort("timer_value", &timer_value);
    publishPort("enable", &enable);
    connectPorts(childPort(counter, "intr_out"), irq_out);
    connectPorts(clock, childPort(div, "clk_in"));
    connectPorts(childPort(div, "clk_out"), childPort(counter, "clk_in"));
    connectPorts(timer_freq, childPort(div, "rate"));
    reapplyParameters();
}

void Component__Vanda2_Timer::set_timer_value(uint32_t v) {
    // Kept even while the call is queued, since getValue() answers from value_ until the first
    // reset.
    value_ = v;
    if (!initialised_) {
        queue_.push_back({true, v});
        return;
    }
    if (diagnostics() == 4) {
        // Hexadecimal without touching the stream's own number format.
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", v);
        std::cout << getInstancePath() << ": Timer value set to 0x" << hex << std::endl;
        std::cout << getInstancePath() << ": Timer is "
                  << (enabled_ ? "enabled, will start counting down" : "disabled") << std::endl;
    }
    counter_->setLoadRegister(v);
}

void Component__Vanda2_Timer::set_enable_signal(mfw::Signal::State s) {
    enabled_ = s == mfw::Signal::Set;
    if (!initialised_) {
        // The state travels as a number so that both kinds of call share one queue and keep their
        // relative order; resetCode() casts it back.
        queue_.push_back({false, static_cast<uint32_t>(s)});
        return;
    }
    if (diagnostics() == 4)
        std::cout << getInstancePath() << ": Setting timer to " << (enabled_ ? "enable" : "disable") << std::endl;
    counter_->setEnabled(enabled_);
}

uint32_t Component__Vanda2_Timer::getValue() { return initialised_ ? counter_->currentValue() : value_; }

void Component__Vanda2_Timer::initCode() {
    forwardInit();
    enabled_ = false;
    // Readable through getValue() until a set_timer_value() call or the first reset replaces it.
    value_ = static_cast<uint32_t>(intParameter("timer_interval"));
}

void Component__Vanda2_Timer::resetCode(int level) {
    forwardReset(level);
    enabled_ = false;
    value_ = 0;
    // The counter is cleared before the replay below; the other way round, the queued settings
    // would be wiped.
    counter_->setLoadRegister(0);
    counter_->setEnabled(false);
    if (!initialised_) {
        // Set before the replay, or the setters would put the calls back in the queue instead of
        // reaching the counter.
        initialised_ = true;
        std::vector<Call> calls;
        calls.swap(queue_);
        for (const Call& c : calls) {
            if (c.isValue) set_timer_value(c.argument);
            else set_enable_signal(static_cast<mfw::Signal::State>(c.argument));
        }
    }
}

} // namespace Quorvel_Top_NMS
