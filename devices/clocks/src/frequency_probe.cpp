/*
 * Watches a clock and gives its rate in whole hertz to listeners when it changes. setClock moves
 * the embedded observer from the old frequency source to the new one, and the source then calls
 * onFrequencyChanged; both routes end in takeFrequency, which stores the rate and calls report.
 * Changes are stored but not reported until a reset has set observer_.owner, and each reset
 * reports the stored rate itself. Reading freq_changed returns the stored rate without asking the
 * source.
 */
#include <cmath>
#include <sstream>

#include "clocks/clock_controls.h"
#include "shell_properties.h"

namespace Quorvel_Top_NMS {

namespace {
// Whole hertz on a 32-bit port: the low 32 bits, as the listeners of this port expect.
uint32_t reportedHertz(double hz) { return static_cast<uint32_t>(clocks::wholeHertz(hz)); }
} // namespace

Component__FrequencyProbe::Component__FrequencyProbe(const char* name, mfw::SimulationContext* context,
                                                     const mfw::Params& params)
    : gen::ComponentShell("FrequencyProbe", name, context, params,
                          clocks::properties("FrequencyProbe", "", "Clock Frequency observer")) {
    finishControl();
    clk_in.setClock.bindFunction([this](mfw::v1_scheduler::FrequencySource* s) { setClock(s); });
    freq_changed.getValue.bindFunction([this]() -> unsigned int { return reportedHertz(observer_.frequency); });
    publishPort("clk_in", &clk_in);
    publishPort("freq_changed", &freq_changed);
    reapplyParameters();
}

Component__FrequencyProbe::~Component__FrequencyProbe() {
    // The source was given the address of a member of this object, so the observer has to be
    // withdrawn before the object goes.
    if (observer_.source) observer_.source->removeObserver(&observer_);
    observer_.source = nullptr;
}

void Component__FrequencyProbe::report(double hz) {
    if (intParameter("diagnostics") != 0) {
        std::ostringstream text;
        text << getInstancePath() << ": frequency = " << hz / 1000000.0 << "MHz\n";
        message(text.str(), 1);
    }
    // A 5 GHz clock is sent as 705032704, the low 32 bits of 5000000000.
    if (!freq_changed.setValue.isUnbound()) freq_changed.setValue.invokeC(reportedHertz(hz));
}

void Component__FrequencyProbe::takeFrequency(double hz) {
    const double previous = observer_.frequency;
    observer_.frequency = hz;
    // NaN on either side counts as a change, so a rate that stays NaN is reported again on each
    // call.
    const bool differs = hz != previous || std::isnan(hz) || std::isnan(previous);
    if (differs && observer_.owner) report(hz);
}

void Component__FrequencyProbe::setClock(mfw::v1_scheduler::FrequencySource* source) {
    // Detaching first keeps the observer on one source at a time. A null source then leaves the
    // probe detached, with the last rate still stored and nothing reported.
    if (observer_.source) observer_.source->removeObserver(&observer_);
    observer_.source = nullptr;
    if (!source) return;
    source->addObserver(&observer_);
    observer_.source = source;
    takeFrequency(source->getFrequency());
}

void Component__FrequencyProbe::resetCode(int level) {
    observer_.owner = this;
    report(observer_.frequency);
    forwardReset(level);
}

// The path is kept in name_ so that the returned pointer stays valid after the call; the next call
// overwrites it.
const char* Component__FrequencyProbe::FreqObserver::observerName() {
    name_ = probe_.getInstancePath();
    return name_.c_str();
}

void Component__FrequencyProbe::FreqObserver::onFrequencyChanged() {
    probe_.takeFrequency(source ? source->getFrequency() : 0.0);
}

// Clearing the pointer keeps setClock and the destructor from calling a source that no longer
// exists. The drop to 0 is not reported, but the next source's rate is compared with it.
void Component__FrequencyProbe::FreqObserver::onSourceGone() {
    source = nullptr;
    frequency = 0.0;
}

} // namespace Quorvel_Top_NMS
