/*
 * Turns a frequency and the on/off state of a cluster and its cores into a synthetic temperature.
 * An accepted change on a power or frequency input is stored first and then handed to publish(),
 * which recomputes the value from the stored state and sends it out if the output is bound. Init
 * and reset both return to the same start: cluster off, cores off, frequency 0.
 */
#include <iostream>
#include <string>

#include "clocks/clock_controls.h"
#include "clocks/control_devices.h"
#include "shell_properties.h"

namespace Quorvel_Top_NMS {

Component__Temperature::Component__Temperature(const char* name, mfw::SimulationContext* context,
                                               const mfw::Params& params)
    : gen::ComponentShell("Temperature", name, context, params,
                          clocks::properties("Temperature", "Peripheral",
                                             "Component to synthesis the temperature value of the connected core")) {
    finishControl();
    cluster_powerdown.setValue.bindFunction([this](mfw::Signal::State s) { clusterPowerdown(s); });
    for (uint32_t i = 0; i < kMaxCores; ++i)
        core_powerdown[i].setValue.bindFunction([this, i](mfw::Signal::State s) { corePowerdown(i, s); });
    freq_changed.setValue.bindFunction([this](unsigned int v) { frequencyChanged(v); });
    publishPort("temperature", &temperature_);
    publishPort("cluster_powerdown", &cluster_powerdown);
    for (uint32_t i = 0; i < kMaxCores; ++i) publishPortArrayElement("core_powerdown", &core_powerdown[i], i);
    publishPort("freq_changed", &freq_changed);
    reapplyParameters();
}

void Component__Temperature::initCode() {
    if (diagnostics() > 3) std::cout << getInstancePath() << "::init() enter" << std::endl;
    coreOff_.insert(coreOff_.end(), numCores(), 1u);
    clusterOff_ = true;
    frequency_ = 0;
    std::fill(coreOff_.begin(), coreOff_.end(), 1u);
    if (diagnostics() > 3) std::cout << getInstancePath() << "::init() leave" << std::endl;
    forwardInit();
}

// Restores the stored state without calling publish() itself, so listeners get a new value from
// the next input change.
void Component__Temperature::resetCode(int level) {
    clusterOff_ = true;
    frequency_ = 0;
    std::fill(coreOff_.begin(), coreOff_.end(), 1u);
    forwardReset(level);
}

void Component__Temperature::clusterPowerdown(mfw::Signal::State s) {
    if (diagnostics() > 1)
        std::cout << getInstancePath() << ": Cluster" << (s == mfw::Signal::Set ? " OFF" : " ON") << std::endl;
    clusterOff_ = s == mfw::Signal::Set;
    publish();
}

void Component__Temperature::corePowerdown(uint32_t index, mfw::Signal::State s) {
    // Bounded by the flags that exist too: num_cores may be raised after init.
    if (index >= numCores() || index >= coreOff_.size()) return;
    if (diagnostics() > 1)
        std::cout << getInstancePath() << ": core number " << std::to_string(index)
                  << (s == mfw::Signal::Set ? " OFF" : " ON") << std::endl;
    coreOff_[index] = s == mfw::Signal::Set ? 1u : 0u;
    publish();
}

void Component__Temperature::frequencyChanged(uint32_t hz) {
    frequency_ = hz;
    publish();
}

// Integer arithmetic throughout. With 2 of 4 cores on at 2 GHz and a coefficient of 100: a = 2000,
// b = 200000, c = 2000, d = 4000, then 4000 / 4 / 50 + 25 = 45. With the cluster off the core
// flags are ignored and the result is 25.
uint32_t Component__Temperature::temperature() const {
    if (clusterOff_) return 25;
    const uint32_t cores = numCores();
    // Whole megahertz: the fraction is dropped, so a frequency under 1 MHz adds nothing.
    const uint32_t a = frequency_ / 1000000u;
    const uint32_t b = a * static_cast<uint32_t>(intParameter("core_coefficient"));
    const uint32_t c = b / 100u;
    uint32_t n = 0;
    // Counts the cores that are on, bounded by both the flags held and the present core count, as
    // the two can differ.
    for (std::size_t i = 0; i < coreOff_.size() && i < cores; ++i) n += coreOff_[i] == 0 ? 1u : 0u;
    const uint32_t d = n * c;
    // Must stay ahead of the division by cores below.
    if (cores == 0) return 25; // only reachable through a run-time write of 0
    return d / cores / 50u + 25u;
}

void Component__Temperature::publish() {
    // With nothing bound there is no computation and no diagnostic line, but the caller has
    // already stored the new state.
    if (temperature_.setValue.isUnbound()) return;
    const uint32_t t = temperature();
    temperature_.setValue.invokeC(t);
    if (diagnostics() != 0) std::cout << getInstancePath() << ": temperature = " << std::to_string(t) << std::endl;
}

} // namespace Quorvel_Top_NMS
