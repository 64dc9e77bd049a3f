#include "mfw/clock.h"

#include "mfw/basic_target_info.h"
#include "mfw/component_trace.h"
#include "mfw/huve_base.h"
#include "mfw/trace_source.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>

namespace mfw {

using v1_scheduler::FrequencyObserver;
using v1_scheduler::FrequencySource;
using v1_scheduler::SchedulerInterfaceForComponents;

namespace {
double resolutionOf(SchedulerInterfaceForComponents* s) { return s ? s->getSimulatedTimeResolution() : 1e-12; }

uint64_t roundToUnsigned(double x) {
    if (!(x > 0.0)) return 0;
    double r = std::floor(x + 0.5);
    if (r >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(r);
}
} // namespace

uint64_t clockCyclesToTimeUnits(uint64_t cycles, double frequency, SchedulerInterfaceForComponents* scheduler) {
    if (!(frequency > 0.0) || cycles == 0) return 0;
    double res = resolutionOf(scheduler);
    if (!(res > 0.0)) return 0;
    return roundToUnsigned(static_cast<double>(cycles) / frequency / res);
}

uint64_t clockCyclesToTimeUnits(uint64_t cycles, FrequencySource* source, SchedulerInterfaceForComponents* scheduler) {
    return source ? clockCyclesToTimeUnits(cycles, source->getFrequency(), scheduler) : 0;
}

uint64_t timeUnitsToClockCycles(uint64_t units, double frequency, SchedulerInterfaceForComponents* scheduler) {
    if (!(frequency > 0.0)) return 0;
    return roundToUnsigned(static_cast<double>(units) * resolutionOf(scheduler) * frequency);
}

// ---- observer set ---------------------------------------------------------------

FrequencySourceWithObservers::~FrequencySourceWithObservers() { destroyObservers(); }

void FrequencySourceWithObservers::addObserver(FrequencyObserver* o) {
    if (!o || destroying_ || index_.count(o)) return;
    index_.emplace(o, observers_.size());
    observers_.push_back(o);
}

void FrequencySourceWithObservers::removeObserver(FrequencyObserver* o) {
    auto it = index_.find(o);
    if (it == index_.end()) return;
    observers_[it->second] = nullptr;
    index_.erase(it);
    ++removed_;
    if (passes_ == 0 && removed_ * 2 > observers_.size()) compact();
}

void FrequencySourceWithObservers::compact() {
    std::size_t j = 0;
    for (FrequencyObserver* o : observers_) {
        if (!o) continue;
        index_[o] = j;
        observers_[j++] = o;
    }
    observers_.resize(j);
    removed_ = 0;
}

void FrequencySourceWithObservers::notifyObservers() {
    // Observers added during the pass are appended and so are told in it too.
    ++passes_;
    for (std::size_t i = 0; i < observers_.size(); ++i)
        if (FrequencyObserver* o = observers_[i]) o->notifyFrequencyChanged(this);
    if (--passes_ == 0 && removed_) compact();
}

void FrequencySourceWithObservers::destroyObservers() {
    destroying_ = true;
    ++passes_;
    for (std::size_t i = 0; i < observers_.size(); ++i) {
        FrequencyObserver* o = observers_[i];
        if (!o) continue;
        observers_[i] = nullptr;
        index_.erase(o);
        o->notifyFrequencySourceDestroyed(this);
    }
    --passes_;
    observers_.clear();
    index_.clear();
    removed_ = 0;
}

// ---- trace sources of a divider ---------------------------------------------------

class ClockTraceSources {
public:
    struct rate_t : trace_source_t<void(unsigned long, unsigned long, unsigned long)> {
        void defineFields() override {
            defaultNameAndDescription("rate", "Notify when the rate of a ClockDivider has been changed.");
            addField("current_time_in_simulator_ticks", "The current time in simulator ticks (and not clock ticks).",
                     RZO::v1::FIELD_UNSIGNED, 8);
            addField("mul", "Frequency Multiplier", RZO::v1::FIELD_UNSIGNED, 8);
            addField("div", "Frequency Divider", RZO::v1::FIELD_UNSIGNED, 8);
        }
    };
    using frequency_base_t = trace_source_t<void(unsigned long, unsigned long, unsigned long, bool)>;
    struct frequency_t : frequency_base_t {
        std::function<void()> hook;
        void defineFields() override {
            defaultNameAndDescription("frequency", "Notify when changes of frequency occur.");
            addField("current_time_in_simulator_ticks", "The current time in simulator ticks (and not clock ticks).",
                     RZO::v1::FIELD_UNSIGNED, 8);
            addField("input_frequency_Hz", "The input frequency for this clock source (truncated to an integer).",
                     RZO::v1::FIELD_UNSIGNED, 8);
            addField("output_frequency_Hz", "The output frequency of this clock source (truncated to an integer).",
                     RZO::v1::FIELD_UNSIGNED, 8);
            addField("known_invalid_frequency",
                     "The input frequency was known to be invalid and so the output frequency is too.\n"
                     "Not all frequency sources will provide information on the validity of the\n"
                     "frequency it advertises.",
                     RZO::v1::FIELD_BOOL, 1);
        }
        void onActiveChanged(bool active) override {
            frequency_base_t::onActiveChanged(active);
            if (hook) hook();
        }
    };
    // A debug interface that only carries the two sources.
    class Stub : public HUVEBase {
    public:
        Stub(const std::string& name, SimulationContext* context) : HUVEBase(name, context) {
            vrtapi::setText(features.targetName, "ClockDivider");
            vrtapi::setText(features.targetVersion, "0.11.34");
        }
    };

    ClockTraceSources(ClockDivider* owner, SimulationContext* context, SchedulerInterfaceForComponents* scheduler)
        : scheduler_(scheduler), owner_(owner) {
        rate.defineFields();
        frequency.defineFields();
        stub_.reset(new Stub(owner->getHierarchicalName(), context));
        owner->addHUVEInterface("", stub_.get());
        stub_->componentTrace().addTraceSource(&rate);
        stub_->componentTrace().addTraceSource(&frequency);
    }
    ~ClockTraceSources() {
        owner_->removeHUVEInterface("");
        stub_.reset();
    }

    uint64_t now() const { return scheduler_ ? scheduler_->getCurrentSimulatedTime() : 0; }
    // A subscriber or the trace bypass printer: the bypass prints sources nobody subscribes to.
    static bool heard(EventSourceBase& s) { return s.isActive() || s.isBypassActive(); }

    // Member order: the stub goes before the sources it lists.
    rate_t rate;
    frequency_t frequency;

private:
    SchedulerInterfaceForComponents* scheduler_;
    std::unique_ptr<Stub> stub_;
    ClockDivider* owner_;
};

// ---- multiplier -----------------------------------------------------------------

FrequencyMultiplier::~FrequencyMultiplier() {
    if (source_) source_->removeObserver(this);
    source_ = nullptr;
    destroyObservers();
}

const char* FrequencyMultiplier::getPath() {
    pathText = std::string(source_ ? source_->getPath() : "<unconnected>") + "/" + name_;
    return pathText.c_str();
}

void FrequencyMultiplier::notifyFrequencyChanged(FrequencySource*) { update(); }

void FrequencyMultiplier::notifyFrequencySourceDestroyed(FrequencySource*) {
    source_ = nullptr;
    update();
}

void FrequencyMultiplier::setSource(FrequencySource* s) {
    if (source_) source_->removeObserver(this);
    if (s) s->addObserver(this);
    source_ = s;
    update();
}

void FrequencyMultiplier::setRatio(double r) {
    if (r == ratio_) return;
    ratio_ = r;
    update();
}

void FrequencyMultiplier::update() {
    double oldOutput = outputFrequency;
    bool oldValid = inputValid;
    if (!source_) {
        inputFrequency = 0.0;
        inputValid = false;
    } else {
        double f = source_->getValidFrequency();
        if (f == -1.0) {
            inputFrequency = 0.0;
            inputValid = false;
        } else {
            inputFrequency = f;
            inputValid = true;
        }
    }
    outputFrequency = inputFrequency * ratio_;
    if (outputFrequency != oldOutput || inputValid != oldValid) notifyObservers();
    emitFrequency();
}

void FrequencyMultiplier::emitFrequency() {
    if (!source_ || !trace_ || !trace_->heard(trace_->frequency)) return;
    auto truncated = [](double f) -> unsigned long {
        if (!(f > 0.0)) return 0;
        if (f >= 18446744073709551615.0) return std::numeric_limits<unsigned long>::max();
        return static_cast<unsigned long>(f);
    };
    trace_->frequency.fire(trace_->now(), truncated(inputFrequency), truncated(outputFrequency), !inputValid);
}

// ---- ports ----------------------------------------------------------------------

ClockRateControl::ClockRateControl() {
    addBehavior("set", set);
    addBehavior("set64", set64);
}

// ---- master clock -------------------------------------------------------------------

MasterClock::MasterClock(const std::string& name, SimulationContext* context)
    : ComponentWithSchedulerAccess(name, context) {
    publishMasterPort("clk_out", &clkOut_);
    clkOut_.rateInHz.bindImplementation(this, &MasterClock::rateInHz);
    clkOut_.currentTicks.bindImplementation(this, &MasterClock::currentTicks);
    clkOut_.getClock.bindImplementation(this, &MasterClock::getClock);
    clkOut_.portConnectionChanging.bindImplementation(this, &MasterClock::connectionChanging);
    clkOut_.portConnectionChanged.bindImplementation(this, &MasterClock::connectionChanged);
    controlPort().reset.bindImplementation(this, &MasterClock::reset);
    // The standard one: a parent's map reaches what this component records.
    controlPort().populateHUVEMap.bindImplementation(static_cast<Component*>(this), &Component::listHUVEInterfaces);
    source_.reset(new FrequencyConstant1Hz(getHierarchicalName()));
}

MasterClock::~MasterClock() {
    // The disconnection's change notice tells the peers there is no source; a timer
    // below parks its count and stops observing, so the source goes unheard by it.
    clkOut_.disconnectAll();
    clkOut_.portConnectionChanging.unbindImplementation(this, &MasterClock::connectionChanging);
    clkOut_.portConnectionChanged.unbindImplementation(this, &MasterClock::connectionChanged);
    source_.reset();
}

unsigned long MasterClock::currentTicks() { return timeUnitsToClockCycles(getCurrentSimTime(), 1.0, scheduler); }

void MasterClock::connectionChanging() {
    if (!clkOut_.setClock.isUnbound()) clkOut_.setClock(nullptr);
}

void MasterClock::connectionChanged() {
    if (!clkOut_.setClock.isUnbound()) clkOut_.setClock(source_.get());
}

void MasterClock::reset(int) {
    connectionChanging();
    connectionChanged();
}

// ---- divider --------------------------------------------------------------------

ClockDivider::ClockDivider(const std::string& name, SimulationContext* context, uint64_t mul, uint64_t div)
    : ComponentWithSchedulerAccess(name, context) {
    publishSlavePort("clk_in", &clkIn_);
    publishMasterPort("clk_out", &clkOut_);
    publishSlavePort("rate", &rate_);
    clkIn_.setClock.bindImplementation(this, &ClockDivider::setClockIn);
    clkOut_.rateInHz.bindImplementation(this, &ClockDivider::rateInHz);
    clkOut_.currentTicks.bindImplementation(this, &ClockDivider::currentTicks);
    clkOut_.getClock.bindImplementation(this, &ClockDivider::getClockOut);
    clkOut_.portConnectionChanging.bindImplementation(this, &ClockDivider::connectionChanging);
    clkOut_.portConnectionChanged.bindImplementation(this, &ClockDivider::connectionChanged);
    rate_.set.bindImplementation(this, &ClockDivider::setRate32);
    rate_.set64.bindImplementation(this, &ClockDivider::setRate64);
    controlPort().reset.bindImplementation(this, &ClockDivider::reset);
    controlPort().terminate.bindImplementation(this, &ClockDivider::terminate);
    // Debuggers and trace plugins find the divider's trace sources through the debug map.
    controlPort().populateHUVEMap.bindFunction(
        [this](HUVEMap& map, const std::string& prefix) { populateHUVEMap(map, prefix); });

    trace_.reset(new ClockTraceSources(this, context, scheduler));
    multiplier_.reset(new FrequencyMultiplier(getHierarchicalName(), trace_.get()));
    FrequencyMultiplier* m = multiplier_.get();
    trace_->frequency.hook = [m] { m->emitFrequency(); };
    setRate(mul, div);
}

ClockDivider::~ClockDivider() {
    // Disconnected first: the peers of "clk_out" hear there is no source before the
    // multiplier tells its remaining observers that it is destroyed.
    clkIn_.disconnectAll();
    clkOut_.disconnectAll();
    clkOut_.portConnectionChanging.unbindImplementation(this, &ClockDivider::connectionChanging);
    clkOut_.portConnectionChanged.unbindImplementation(this, &ClockDivider::connectionChanged);
    multiplier_.reset();
    // Then, in reverse declaration order, the "rate", "clk_out" and "clk_in" ports, then
    // retiredTrace and trace.
}

void ClockDivider::setClockIn(FrequencySource* s) {
    if (multiplier_) multiplier_->setSource(s);
}

double ClockDivider::rateInHz() { return multiplier_ ? multiplier_->getFrequency() : 0.0; }

unsigned long ClockDivider::currentTicks() {
    return timeUnitsToClockCycles(getCurrentSimTime(), rateInHz(), scheduler);
}

FrequencySource* ClockDivider::getClockOut() {
    if (!multiplier_) return nullptr;
    if (!(multiplier_->getFrequency() > 0.0)) {
        // Pull: a consumer below may ask before the input has pushed anything.
        FrequencySource* upstream = clkIn_.getClock.isUnbound() ? nullptr : clkIn_.getClock();
        multiplier_->setSource(upstream);
    }
    if (multiplier_->getFrequency() < 0.0)
        warning() << "Clock port " << clkIn_.getHierarchicalName() << " is connected to a clock signal of frequency "
                  << multiplier_->getFrequency() << " less than 0Hz" << std::endl;
    return multiplier_.get();
}

void ClockDivider::connectionChanging() {
    if (!clkOut_.setClock.isUnbound()) clkOut_.setClock(nullptr);
}

void ClockDivider::connectionChanged() {
    if (!clkOut_.setClock.isUnbound()) clkOut_.setClock(multiplier_.get());
}

void ClockDivider::setRate(uint64_t mul, uint64_t div) {
    if (div == 0 && mul != 0) {
        printMessage(0,
                     "%s: ClockDivider::setRate(mul=%llu, div=0): div=0 implies inifinite frequency which is not "
                     "supported. Generating 0 Hz clock.\n",
                     getHierarchicalName().c_str(), static_cast<unsigned long long>(mul));
        mul = 0;
        div = 1;
    } else if (div == 0 && mul == 0) {
        printMessage(0,
                     "%s: ClockDivider::setRate(mul=0, div=0): mul=0 and div=0 is undefined and is not supported. "
                     "Generating 0 Hz clock.\n",
                     getHierarchicalName().c_str());
        div = 1;
    }
    if (trace_ && trace_->heard(trace_->rate)) trace_->rate.fire(getCurrentSimTime(), mul, div);
    multiplier_->setRatio(static_cast<double>(mul) / static_cast<double>(div));
}

void ClockDivider::reset(int) {
    connectionChanging();
    connectionChanged();
    multiplier_->emitFrequency();
}

void ClockDivider::terminate() {
    retiredTrace = std::move(trace_);
    multiplier_->setTrace(nullptr);
}

// ---- divider factory ------------------------------------------------------------------

class ClockDividerFactory::ThisTargetInfo : public BasicTargetInfo {
protected:
    void describe() override {
        setPeripheralInfo(
            "ClockDivider",
            "A ClockDivider is a library component that takes a ClockSignal on its input port (which could come from "
            "the output of a MasterClock, or from another ClockDivider), and generates a new ClockSignal on its "
            "output port, representing a clock frequency that is related to the input clock by the ratio of the "
            "multiply and divide parameters.",
            "");
        // The maximum 0xFFFFFFFFFFFFFFFF reads as -1 in the signed field: no upper limit.
        addIntParameter("mul", 0, -1, 1, false,
                        "Clock Rate Multiplier. This parameter is not exposed via HUVE and can only be set in Kora");
        addIntParameter("div", 0, -1, 1, false,
                        "Clock Rate Divider. This parameter is not exposed via HUVE and can only be set in Kora");
    }
};

namespace {
ClockDividerFactory::ThisTargetInfo& thisTargetInfo() {
    static ClockDividerFactory::ThisTargetInfo info;
    return info;
}

uint64_t unsignedParameter(const Params& params, const char* name) {
    unsigned long long v = 1;
    ParameterEntry(params, name).getUInt64(v);
    return v;
}
} // namespace

ClockDividerFactory::ClockDividerFactory() { addSubcomponent(thisTargetInfo().getFactoryDescription(), ""); }

ComponentBase* ClockDividerFactory::instantiate(const std::string& name, SimulationContext* context,
                                                const Params& params) {
    return new ClockDivider(name, context, unsignedParameter(params, "mul"), unsignedParameter(params, "div"));
}

} // namespace mfw
