/*
 * Implements a 64-bit system counter that is computed on demand instead of being incremented.
 * While it runs, the count is a base plus the scaled ticks elapsed on one long main timer; while
 * it is stopped, it is a saved value. Software reaches it through a control frame and a read-only
 * frame on the bus, and peers read it or ask to be notified at a given count through the cntvalueb
 * port. Changes of scale or real-time rate must first fold the elapsed ticks into the base, and
 * then re-arm the compare timers.
 */
#include "timers/memory_mapped_counter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "cp/checkpoint.h"
#include "gen/component_factory.h"
#include "gen/component_shell.h"
#include "gen/factory_registry.h"
#include "mfw/analytics.h"
#include "mfw/component_trace.h"
#include "mfw/simulation_context.h"
#include "pv/bus_slave.h"
#include "rzo/trace_interface.h"
#include "serial/realtime_clock_timer.h"
#include "timers/bus_access.h"

namespace {

constexpr uint64_t kAllOnes = ~uint64_t(0);
// Size of both register frames. It has to remain a power of two, since the read frame uses
// kFrameSize - 1 as an address mask.
constexpr uint32_t kFrameSize = 0x1000;
constexpr uint32_t kEN = 1u << 0;
constexpr uint32_t kSCEN = 1u << 2;
constexpr uint32_t kFCREQ0 = 1u << 8;

// A failed connection throws, so wiring mistakes surface while the component is being built and
// not later as a silent counter.
void connect(mfw::Port& a, mfw::Port& b) {
    if (!a.connectTo(b)) throw std::logic_error("MemoryMappedCounterModule: a port could not be connected");
}

mfw::Port& portOf(mfw::ComponentBase* c, const char* name) {
    mfw::Port* p = c ? c->lookupPort(name) : nullptr;
    if (!p) throw std::logic_error(std::string("MemoryMappedCounterModule: child has no port ") + name);
    return *p;
}

// A 32-bit word of the parameter's value: its low 32 bits, the default when it is absent.
uint32_t u32(const mfw::Params& p, const char* name, uint32_t def) {
    uint32_t v = def;
    ParameterEntry(p, name).getUInt32(v);
    return v;
}

// The checkpoint the engine reaches through "CheckpointInterface0": the stream "root".
class MemoryMappedCounterModuleCP : public cp::BaseCheckpoint {
public:
    MemoryMappedCounterModuleCP(MemoryMappedCounterModule* module, vrtapi::CAInterface* owner)
        : cp::BaseCheckpoint(owner), module_(module) {}
    void serialize(cp::StreamInterface*, int32_t) override { module_->serialize("root", restoreFromStream("root")); }

private:
    MemoryMappedCounterModule* module_;
};

} // namespace

MemoryMappedCounterConfig MemoryMappedCounterConfig::fromParams(const mfw::Params& p) {
    // Most settings pass the structure's own initial value as the default, so an absent parameter
    // leaves it unchanged. The identification words and diagnostics fall back to 0.
    MemoryMappedCounterConfig c;
    c.non_arch_start_at_default = mfw::getBoolParameter(p, "non_arch_start_at_default", c.non_arch_start_at_default);
    c.base_frequency = u32(p, "base_frequency", c.base_frequency);
    c.use_real_time = mfw::getBoolParameter(p, "use_real_time", c.use_real_time);
    c.non_arch_fixed_frequency = u32(p, "non_arch_fixed_frequency", c.non_arch_fixed_frequency);
    c.cntcidr0123_C = u32(p, "cntcidr0123_C", 0);
    c.cntpidr0123_C = u32(p, "cntpidr0123_C", 0);
    c.cntpidr4567_C = u32(p, "cntpidr4567_C", 0);
    c.cntcidr0123_R = u32(p, "cntcidr0123_R", 0);
    c.cntpidr0123_R = u32(p, "cntpidr0123_R", 0);
    c.cntpidr4567_R = u32(p, "cntpidr4567_R", 0);
    c.readonly_is_WI = mfw::getBoolParameter(p, "readonly_is_WI", c.readonly_is_WI);
    c.diagnostics = u32(p, "diagnostics", 0);
    c.has_counter_scaling = mfw::getBoolParameter(p, "has_counter_scaling", c.has_counter_scaling);
    return c;
}

MemoryMappedCounterModuleHUVE::MemoryMappedCounterModuleHUVE(MemoryMappedCounterModule* module,
                                                             mfw::SimulationContext* context)
    : qzs::HUVEInterface(module->getHierarchicalName(), context) {
    vrtapi::setText(features.targetName, "MemoryMappedCounterModule");
    vrtapi::setText(features.targetVersion, "0.11.34");
}

// Debug accesses share the handlers of ordinary ones, so a debugger's write has the same effects
// and meets the same refusals as one from software.
MemoryMappedCounterModule::ControlInterface::ControlInterface(MemoryMappedCounterModule* m) : module_(m) {
    device.read.bindFunction([this](pv::ReadTransaction&& t) { return module_->controlRead(t); });
    device.debugRead.bindFunction([this](pv::ReadTransaction&& t) { return module_->controlRead(t); });
    device.write.bindFunction([this](const pv::WriteTransaction& t) { return module_->controlWrite(t); });
    device.debugWrite.bindFunction([this](const pv::WriteTransaction& t) { return module_->controlWrite(t); });
}

MemoryMappedCounterModule::ReadInterface::ReadInterface(MemoryMappedCounterModule* m) : module_(m) {
    device.read.bindFunction([this](pv::ReadTransaction&& t) { return module_->readFrameRead(t); });
    device.debugRead.bindFunction([this](pv::ReadTransaction&& t) { return module_->readFrameRead(t); });
    device.write.bindFunction([this](const pv::WriteTransaction& t) { return module_->readFrameWrite(t); });
    device.debugWrite.bindFunction([this](const pv::WriteTransaction& t) { return module_->readFrameWrite(t); });
}

void MemoryMappedCounterModule::traceUnknown_t::registerFields() {
    // A name or description that is already present is kept. The field added below supplies the
    // %{REASON} part of the default description.
    if (!*getName()) setName("ArchMsg.Warning.UnknownBehaviour");
    if (!*getDescription())
        setDescription("Behaviour is architecturally UNKNOWN.\nDISPLAY UNKNOWN behaviour triggered due to %{REASON}");
    addField("REASON", "The reason for the UNKNOWN behaviour", RZO::v1::FIELD_STRING, 0, 64);
}

// Holds the count still while a handler runs, so that all its reads and comparisons see one
// moment. The count must be sampled before frozen_ is set. Scopes may nest: for a running counter
// the inner one samples the outer one's frozen value, and each destructor puts back what it found.
MemoryMappedCounterModule::FreezeScope::FreezeScope(MemoryMappedCounterModule* m)
    : m_(m), wasFrozen_(m->frozen_), previous_(m->frozenCount_) {
    m_->frozenCount_ = m_->rawCount();
    m_->frozen_ = true;
}

MemoryMappedCounterModule::FreezeScope::~FreezeScope() {
    m_->frozen_ = wasFrozen_;
    m_->frozenCount_ = previous_;
}

// The configuration is read first because the choice of timers below depends on it. Children are
// created before their ports are connected, and the callbacks are bound last, once every port they
// use is in place.
MemoryMappedCounterModule::MemoryMappedCounterModule(const char* name, mfw::SimulationContext* context,
                                                     const mfw::Params& params)
    : mfw::Component(name, context),
      config_(MemoryMappedCounterConfig::fromParams(params)),
      controlInterface_(this),
      readInterface_(this) {
    traceUnknown_.registerFields();
    huve_.reset(new MemoryMappedCounterModuleHUVE(this, context));
    // Plugins hear the refused writes through the counter's debug interface.
    huve_->componentTrace().addTraceSource(&traceUnknown_);
    // The parameters as the instance was built with them, read-only for debuggers.
    if (const mfw::SubcomponentInfo* own = gen::ownRecord("MemoryMappedCounterModule"))
        huve_->createRuntimeParameters(*own, params);

    const std::string base(name);
    controlSlave_ = pv::BusSlave::create(base + ":pvbus_control_s", context, kFrameSize, pv::accessWidthCode(8));
    readSlave_ = pv::BusSlave::create(base + ":pvbus_read_s", context, kFrameSize, pv::accessWidthCode(8));
    // Both sets of timers are created in either mode. The clocked three are also written to
    // checkpoints when wall-clock timers drive the count.
    timer = new mfw::ClockTimer64(base + ":timer", context);
    signalTimer = new mfw::ClockTimer64(base + ":signalTimer", context);
    eventTimer = new mfw::ClockTimer64(base + ":eventTimer", context);
    timer_realtime = new RealtimeClockTimer(base + ":timer_realtime", context);
    signalTimer_realtime = new RealtimeClockTimer(base + ":signalTimer_realtime", context);
    eventTimer_realtime = new RealtimeClockTimer(base + ":eventTimer_realtime", context);
    for (mfw::ComponentBase* c : std::initializer_list<mfw::ComponentBase*>{
             controlSlave_, readSlave_, timer, signalTimer, eventTimer, timer_realtime, signalTimer_realtime,
             eventTimer_realtime})
        addChild(c);

    publishSlavePort("pvbus_control_s", &pvbus_control_s);
    publishSlavePort("pvbus_read_s", &pvbus_read_s);
    publishSlavePort("clk_in", &clk_in);
    publishPeerPort("cntvalueb", &cntvalueb);
    publishSlavePort("counter_reset", &counter_reset);

    connect(pvbus_control_s, controlSlave_->pvbus_s);
    connect(controlSlave_->device, controlInterface_.device);
    connect(pvbus_read_s, readSlave_->pvbus_s);
    connect(readSlave_->device, readInterface_.device);
    for (mfw::ClockTimer64* t : {timer, signalTimer, eventTimer}) connect(clk_in, t->clockIn());
    // The wall-clock timers take their rate through their set_frequency ports.
    connect(setFrequency_[0], portOf(timer_realtime, "set_frequency"));
    // The slot order is main, signal, event. restartElapsed() sends the rate on slot 0, and the
    // compare queues use slots 1 and 2, so the order must match in all these places.
    connect(setFrequency_[1], portOf(signalTimer_realtime, "set_frequency"));
    connect(setFrequency_[2], portOf(eventTimer_realtime, "set_frequency"));

    // One trio drives the counter for the whole life of the instance.
    mfw::ComponentBase* mainT = config_.use_real_time ? static_cast<mfw::ComponentBase*>(timer_realtime) : timer;
    mfw::ComponentBase* sigT = config_.use_real_time ? static_cast<mfw::ComponentBase*>(signalTimer_realtime) : signalTimer;
    mfw::ComponentBase* evT = config_.use_real_time ? static_cast<mfw::ComponentBase*>(eventTimer_realtime) : eventTimer;
    connect(mainControl_, portOf(mainT, "timer_control"));
    connect(mainCallback_, portOf(mainT, "timer_callback"));
    connect(signal_.control, portOf(sigT, "timer_control"));
    connect(signal_.callback, portOf(sigT, "timer_callback"));
    connect(event_.control, portOf(evT, "timer_control"));
    connect(event_.callback, portOf(evT, "timer_callback"));
    // What a callback returns is the interval until its next expiry, and 0 means that the timer is
    // not to be re-armed by the return value.
    mainCallback_.signal.bindFunction([this]() -> unsigned long { return wrapExpired(); });
    signal_.callback.signal.bindFunction([this]() -> unsigned long { return compareExpired(signal_); });
    event_.callback.signal.bindFunction([this]() -> unsigned long { return compareExpired(event_); });

    cntvalueb.getCounterValue.bindFunction([this]() -> unsigned long { return getCounterValue(); });
    cntvalueb.requestSignalUpdate.bindFunction([this](unsigned long at) { requestSignalUpdate(at); });
    cntvalueb.requestEventUpdate.bindFunction([this](unsigned long at) { requestEventUpdate(at); });
    counter_reset.setValue.bindFunction([this](mfw::Signal::State s) { onCounterReset(s); });

    // Nothing is left to configure here, since the parameters were already taken in the
    // constructor.
    controlPort().configure.bindFunction([](const mfw::Params&) {});
    controlPort().init.bindImplementation(this, &MemoryMappedCounterModule::onInit);
    controlPort().reset.bindImplementation(this, &MemoryMappedCounterModule::onReset);
    controlPort().terminate.bindImplementation(this, &MemoryMappedCounterModule::onTerminate);
    // The checkpoint writes the children's timers itself, under its own keys.
    controlPort().serializeState.setLocal(true);
    controlPort().serializeState.bindFunction(
        [this](const char* n, cp::SerializationInterface* s) { serialize(n ? n : "root", s); });
    addHUVEInterface("", huve_.get());
    // Debuggers find the counter, and its frames' bus slaves, in the debug map.
    controlPort().populateHUVEMap.bindFunction(
        [this](HUVEMap& map, const std::string& prefix) { populateHUVEMap(map, prefix); });
    CNTID = config_.has_counter_scaling ? 1 : 0;
}

// The checkpoint goes first, because taking it out of the registry still needs huve_.
MemoryMappedCounterModule::~MemoryMappedCounterModule() {
    dropCheckpoint();
    removeHUVEInterface("");
}

// The registry entry is removed only if it is this module's own, as onInit() leaves an entry made
// by someone else in place. Unregistering comes before the object is destroyed, so the registry is
// not left with a dangling pointer. Calling this twice is harmless: the second call finds no
// checkpoint.
void MemoryMappedCounterModule::dropCheckpoint() {
    if (!checkpoint_) return;
    vrtapi::CAInterfaceRegistry& r = huve_->interfaceRegistry();
    uint32_t rev = 0;
    if (r.ObtainInterface("CheckpointInterface0", 0, &rev) == checkpoint_.get())
        r.unregisterInterface("CheckpointInterface0");
    checkpoint_.reset();
}

// ---- the count ------------------------------------------------------------------------------

uint64_t MemoryMappedCounterModule::realtimeFrequency() const {
    // A fixed frequency wins over the CNTFID0 register, and the timer's default stands in when
    // both are 0.
    const uint64_t f = config_.non_arch_fixed_frequency ? config_.non_arch_fixed_frequency : CNTFID0;
    return f ? f : RealtimeClockTimer::kDefaultFrequency;
}

// Running means that the main timer is armed. It is asked directly instead of being inferred from
// enabled_, because the elapsed ticks can only be taken from an armed timer.
bool MemoryMappedCounterModule::running() const {
    return const_cast<MemoryMappedCounterModule*>(this)->mainControl_.isSet();
}

uint64_t MemoryMappedCounterModule::elapsedTicks() {
    const uint64_t left = mainControl_.remaining();
    // A wall-clock timer caps its interval, so its ticks are counted from where it started.
    if (config_.use_real_time) return startRemaining_ > left ? startRemaining_ - left : 0;
    // The timer was armed with all ones, so the complement equals the ticks used: with
    // 0xFFFFFFFFFFFFFFF0 left, 15 have passed.
    return ~left;
}

// Needs the feature, the enable bit in CNTCR and a factor other than one. Because CNTCR is read
// here, it has to be updated before anything is rescheduled at a new scale.
bool MemoryMappedCounterModule::scalingActive() const {
    return config_.has_counter_scaling && (CNTCR & kSCEN) && scale_ != kScaleOne;
}

uint64_t MemoryMappedCounterModule::scaled(uint64_t ticks) const {
    if (!scalingActive()) return ticks;
    // The factor has 24 fractional bits and the result is rounded down: 5 ticks at 0x00800000,
    // which is one half, give 2. The product is formed in 128 bits because it can exceed 64.
    return static_cast<uint64_t>((static_cast<unsigned __int128>(ticks) * scale_) >> 24);
}

// A stopped counter gives the saved value even inside a freeze, so a count written by the current
// handler is seen at once.
uint64_t MemoryMappedCounterModule::rawCount() {
    if (!running()) return savedcountvalue;
    if (frozen_) return frozenCount_;
    return countBase_ + scaled(elapsedTicks());
}

uint64_t MemoryMappedCounterModule::visibleCount() {
    if (!running()) return savedcountvalue;
    // The low-water mark keeps a running count from appearing to fall back below a compare value
    // that has already been reported.
    return std::max(rawCount(), lowwatermark);
}

// Starts a new interval with no ticks elapsed, so callers must have put the current count into
// countBase_ beforehand. In real-time mode the remaining time is read back after arming, because
// the timer may have shortened the interval.
void MemoryMappedCounterModule::restartElapsed() {
    if (mainControl_.isSet()) mainControl_.cancel();
    if (config_.use_real_time) setFrequency_[0].setValue(realtimeFrequency());
    mfw::callBoundBehaviourValue(mainControl_.set, kAllOnes);
    if (config_.use_real_time) startRemaining_ = mainControl_.remaining();
}

// Moves the ticks so far into the base: a base of 100 with 10 ticks elapsed becomes 110 with none.
// Without this, a new scale would also be applied to ticks already counted.
void MemoryMappedCounterModule::rebase() {
    if (!running()) return;
    countBase_ = rawCount();
    restartElapsed();
}

uint64_t MemoryMappedCounterModule::wrapExpired() {
    // At the end of the main timer's interval: the next starts again where the count stands.
    lowwatermark = 0;
    if (config_.use_real_time) {
        countBase_ += scaled(startRemaining_);
        mfw::callBoundBehaviourValue(mainControl_.set, kAllOnes);
        startRemaining_ = mainControl_.remaining();
        return 0; // set again above
    }
    countBase_ += scaled(kAllOnes);
    return kAllOnes;
}

// ---- control ----------------------------------------------------------------------------

void MemoryMappedCounterModule::warn(const char* reason) {
    warnings_.emplace_back(reason);
    traceUnknown_.fire(reason);
}

void MemoryMappedCounterModule::controlWriteCntcr(uint32_t value) {
    // Without the scaling feature the SCEN bit is dropped, so it also reads back as 0.
    const uint32_t next = config_.has_counter_scaling ? value : (value & ~kSCEN);
    const uint32_t old = CNTCR;
    if (value & kFCREQ0) CNTSR |= kFCREQ0;
    uint32_t scale = kScaleOne;
    if (next & kSCEN) {
        if (old & kEN) warn("changing CNTCR.SCEN while CNTCR.EN is set");
        scale = CNTSCR;
    }
    if (scale != scale_ || ((next ^ old) & kSCEN)) {
        // Ticks so far count at the old scale; only later ticks take the new one.
        rebase();
        // Both the register and the factor must be in place before rescheduling, because the
        // distance to each compare value is converted into ticks with them.
        CNTCR = next;
        scale_ = scale;
        reschedule(signal_);
        reschedule(event_);
    }
    CNTCR = next;
    scale_ = scale;
    if (next & kEN) enable();
    else disable();
}

// Enabling a counter that already runs leaves its count alone. Otherwise counting resumes from the
// saved value, and compare points queued while it was stopped get their timers armed.
void MemoryMappedCounterModule::enable() {
    if (!cntvalueb.setEnabled.isUnbound()) cntvalueb.setEnabled(true);
    if (running()) {
        enabled_ = true;
        return;
    }
    countBase_ = savedcountvalue;
    restartElapsed();
    savedcountvalue = 0;
    enabled_ = true;
    reschedule(signal_);
    reschedule(event_);
}

void MemoryMappedCounterModule::disable() {
    if (!cntvalueb.setEnabled.isUnbound()) cntvalueb.setEnabled(false);
    if (running()) {
        // The count has to be taken before the timer is cancelled; afterwards visibleCount() would
        // return the stale saved value.
        const uint64_t c = visibleCount();
        mainControl_.cancel();
        savedcountvalue = c;
    }
    // Only the timers are stopped. The queued points stay, so that enable() can arm them again.
    for (CompareQueue* q : {&signal_, &event_})
        if (q->control.isSet()) q->control.cancel();
    enabled_ = false;
}

void MemoryMappedCounterModule::frequencyWrite(uint32_t value) {
    // In real time the rate changes from here on; the count so far stays.
    const bool restart = config_.use_real_time && running();
    // Taken before CNTFID0 changes, so the ticks so far are settled first. With clocked timers the
    // register is just a stored value, as their pace comes from clk_in.
    if (restart) countBase_ = rawCount();
    CNTFID0 = value;
    // A fixed frequency still overrides the actual rate, although software reads back the value it
    // wrote.
    const uint64_t rate = config_.non_arch_fixed_frequency ? config_.non_arch_fixed_frequency : value;
    for (mfw::ValuePort64& f : setFrequency_) f.setValue(rate);
    if (restart) {
        restartElapsed();
        reschedule(signal_);
        reschedule(event_);
    }
}

// ---- compare requests ---------------------------------------------------------------------

uint64_t MemoryMappedCounterModule::ticksUntil(uint64_t target, uint64_t count) const {
    if (target <= count) return 1;
    const uint64_t delta = target - count;
    if (!scalingActive()) return delta;
    if (scale_ == 0) return 0; // the count stands: never
    // Rounds up so that the timer does not fire short of the target. For a distance of 5 at a
    // factor of 3.0 it gives 2 ticks: one tick would add only 3, while two add 6. A result too
    // large for 64 bits is capped, and the early wake-up then re-arms.
    const unsigned __int128 t = ((static_cast<unsigned __int128>(delta) << 24) + scale_ - 1) / scale_;
    return t > kAllOnes ? kAllOnes : static_cast<uint64_t>(t);
}

// The callback carries no count and an unbound port is skipped. One call can stand for several
// compare points.
void MemoryMappedCounterModule::notify(CompareQueue& q) {
    auto& c = q.isEvent ? cntvalueb.eventUpdate : cntvalueb.signalUpdate;
    if (!c.isUnbound()) c();
}

void MemoryMappedCounterModule::reschedule(CompareQueue& q) {
    // While the queue's own handler runs, arming is left to that handler, which returns the next
    // interval itself. A stopped counter keeps its points until it is enabled.
    if (!running() || q.inHandler || q.points.empty()) return;
    if (config_.use_real_time) {
        setFrequency_[q.isEvent ? 2 : 1].setValue(realtimeFrequency());
    }
    const uint64_t ticks = ticksUntil(*q.points.begin(), rawCount());
    // Zero comes back only for a scale factor of 0, where the count stands still; a timer armed
    // earlier would fire for nothing.
    if (ticks == 0) {
        if (q.control.isSet()) q.control.cancel();
        return;
    }
    mfw::callBoundBehaviourValue(q.control.set, ticks);
}

// A value already reached is reported at once and not queued. Any other is added to the sorted
// queue, and the timer is armed for the smallest point. A peer may call this from inside a
// notification; the new point is then picked up by compareExpired() when it works out its return
// value.
void MemoryMappedCounterModule::compareRequest(CompareQueue& q, uint64_t at) {
    FreezeScope freeze(this);
    const bool print = config_.diagnostics != 0 && !q.isEvent;
    if (print) std::printf("%s: cntvalueb_requestSignalUpdate(at=0x%" PRIx64 "),", getHierarchicalName().c_str(), at);
    const uint64_t c = visibleCount();
    if (print) {
        std::printf("PhysicalCount 0x%" PRIx64 "\n", c);
        std::fflush(stdout);
    }
    if (c >= at) {
        notify(q);
        return;
    }
    q.points.insert(at);
    if (q.control.isSet()) q.control.cancel();
    if (*q.points.begin() <= c) {
        // Removes every point that the count has passed and reports them together: with points 50,
        // 80 and 200 and a count of 100, the first two go with one notification and 200 stays.
        q.points.erase(q.points.begin(), q.points.upper_bound(c));
        notify(q);
    }
    reschedule(q);
}

uint64_t MemoryMappedCounterModule::compareExpired(CompareQueue& q) {
    FreezeScope freeze(this);
    // Clears the flag on every way out of the function. A flag left set would stop reschedule()
    // from ever arming this queue.
    struct Running {
        bool& flag;
        explicit Running(bool& f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
    } mark(q.inHandler);
    if (q.points.empty() || !running()) return 0;
    uint64_t c = visibleCount();
    // A wake-up before the value (a host timer may be early or stale) only re-arms.
    if (*q.points.begin() > c) return ticksUntil(*q.points.begin(), rawCount());
    // Raised before the peer is notified, so reads made in the callback and later in the run do
    // not fall below the value being reported.
    lowwatermark = std::max(lowwatermark, *q.points.begin());
    q.points.erase(q.points.begin());
    notify(q);
    c = visibleCount();
    // Points passed in the meantime, including duplicates, are covered by the notification just
    // sent. With points 100, 100 and 300 at a count of 100, one call is made and the unscaled
    // return value is 200.
    q.points.erase(q.points.begin(), q.points.upper_bound(c));
    if (q.points.empty()) return 0;
    if (config_.use_real_time) setFrequency_[q.isEvent ? 2 : 1].setValue(realtimeFrequency());
    return ticksUntil(*q.points.begin(), rawCount());
}

uint64_t MemoryMappedCounterModule::getCounterValue() {
    FreezeScope freeze(this);
    return visibleCount();
}

void MemoryMappedCounterModule::requestSignalUpdate(uint64_t at) { compareRequest(signal_, at); }
void MemoryMappedCounterModule::requestEventUpdate(uint64_t at) { compareRequest(event_, at); }

// ---- life cycle ---------------------------------------------------------------------------

void MemoryMappedCounterModule::onInit() {
    signal_.inHandler = false;
    event_.inHandler = false;
    savedcountvalue = 0;
    lowwatermark = 0;
    // A repeated init first removes the earlier checkpoint, so that it does not take its own old
    // entry for someone else's.
    dropCheckpoint();
    vrtapi::CAInterfaceRegistry& r = huve_->interfaceRegistry();
    uint32_t rev = 0;
    const bool taken = r.ObtainInterface("CheckpointInterface0", 0, &rev) != nullptr && rev != 0;
    checkpoint_ = std::make_unique<MemoryMappedCounterModuleCP>(this, huve_.get());
    // If another checkpoint already holds the name, this one is still created but stays
    // unregistered.
    if (!taken) r.registerInterface("CheckpointInterface0", 0, checkpoint_.get());
}

// Queued compare points survive a reset: stopping the counter only cancels their timers, and
// starting it again arms them.
void MemoryMappedCounterModule::onReset(int) {
    savedcountvalue = 0;
    CNTSR = 0;
    lowwatermark = 0;
    // The frequency must be restored before the counter is started below, because a real-time
    // start takes its rate from here unless a fixed one is configured. CNTSR is likewise cleared
    // first, since that start sets a bit in it.
    CNTFID0 = config_.base_frequency;
    const uint64_t rate = config_.non_arch_fixed_frequency ? config_.non_arch_fixed_frequency : config_.base_frequency;
    for (mfw::ValuePort64& f : setFrequency_) f.setValue(rate);
    // A stopped counter reads 0; stopping a running one keeps its count as the next start.
    controlWriteCntcr(0);
    if (config_.non_arch_start_at_default) controlWriteCntcr(kEN | kFCREQ0);
    scale_ = kScaleOne;
    frozen_ = false;
    frozenCount_ = 0;
}

void MemoryMappedCounterModule::onCounterReset(mfw::Signal::State state) {
    // Only assertion resets the counter; the release of the line is ignored.
    if (state == mfw::Signal::Set) onReset(0);
}

void MemoryMappedCounterModule::onTerminate() {
    dropCheckpoint();
}

// ---- bus frames ---------------------------------------------------------------------------

uint32_t MemoryMappedCounterModule::idRegister(uint64_t offset, uint32_t cidr, uint32_t pidr0123,
                                               uint32_t pidr4567) const {
    const uint32_t v = offset >= 0xFF0 ? cidr : offset >= 0xFE0 ? pidr0123 : pidr4567;
    // Each configured word packs four one-byte registers, with the first in the top byte. For
    // offset 0xFE4 the index is 1 and the shift 16, so a word of 0x11223344 yields 0x22.
    const unsigned i = static_cast<unsigned>((offset & 0xF) / 4);
    return (v >> (24 - 8 * i)) & 0xFF;
}

uint32_t MemoryMappedCounterModule::controlRegister(uint64_t offset) {
    switch (offset) {
    case 0x000: return CNTCR;
    case 0x004: return CNTSR;
    // The two halves are separate registers, so the count can advance between two word reads. An
    // 8-byte read at 0x008 takes both from one moment.
    case 0x008: return static_cast<uint32_t>(visibleCount());
    case 0x00C: return static_cast<uint32_t>(visibleCount() >> 32);
    case 0x010: return CNTSCR;
    case 0x01C: return CNTID;
    case 0x020: return CNTFID0;
    default: break;
    }
    if (offset >= 0xFD0 && offset <= 0xFFC)
        return idRegister(offset, config_.cntcidr0123_C, config_.cntpidr0123_C, config_.cntpidr4567_C);
    return 0;
}

pv::Tx_Result MemoryMappedCounterModule::controlRead(pv::ReadTransaction& tx) {
    FreezeScope freeze(this);
    const uint32_t width = tx.getBeatBytes();
    const uint64_t a = tx.getAddress();
    if ((width != 1 && width != 2 && width != 4 && width != 8) || !timers::isAligned(a, width) || a >= kFrameSize)
        return pv::Tx_Result::ABORT;
    // Only the count is a true 64-bit register. Elsewhere an 8-byte read returns the one 32-bit
    // register, extended with zeros, and narrower reads fetch the word that contains the address.
    if (width == 8) timers::putValue(tx, a == 0x008 ? visibleCount() : uint64_t(controlRegister(a)));
    else gen::setData32(tx, controlRegister(a & ~uint64_t(3)));
    return pv::Tx_Result::OK;
}

pv::Tx_Result MemoryMappedCounterModule::controlWrite(const pv::WriteTransaction& tx) {
    FreezeScope freeze(this);
    const uint32_t width = tx.getBeatBytes();
    const uint64_t a = tx.getAddress();
    const uint64_t v = timers::writtenValue(tx);
    if (width == 8 && a == 0x008) {
        // A write while the counter is enabled is refused with a warning but still completes with
        // OK on the bus.
        if (enabled_) {
            warn("a write to CNTCV when counter is enabled");
        } else {
            savedcountvalue = v;
            // An old mark above the new count would otherwise hide it once the counter runs again.
            lowwatermark = 0;
        }
        return pv::Tx_Result::OK;
    }
    if (width != 4 || (a & 3) != 0 || a >= kFrameSize) return pv::Tx_Result::ABORT;
    const uint32_t w = static_cast<uint32_t>(v);
    switch (a) {
    case 0x000: controlWriteCntcr(w); break;
    case 0x008:
        if (enabled_) {
            warn("a write to CNTCV_LO when counter is enabled");
        } else {
            // Replaces the low half only: a saved 0x100000005 with 9 written becomes 0x100000009.
            savedcountvalue = (savedcountvalue & ~uint64_t(0xFFFFFFFF)) | w;
            lowwatermark = 0;
        }
        break;
    case 0x00C:
        if (enabled_) warn("a write to CNTCV_HI when counter is enabled");
        else savedcountvalue = (savedcountvalue & 0xFFFFFFFFull) | (uint64_t(w) << 32);
        break;
    case 0x010:
        // The value is only stored here. It becomes the active factor at the next CNTCR write that
        // has SCEN set.
        if (enabled_) warn("a write to CNTSCR when counter is enabled");
        else CNTSCR = w;
        break;
    case 0x020: frequencyWrite(w); break;
    default: break;
    }
    return pv::Tx_Result::OK;
}

pv::Tx_Result MemoryMappedCounterModule::readFrameRead(pv::ReadTransaction& tx) {
    FreezeScope freeze(this);
    const uint32_t width = tx.getBeatBytes();
    // The address is reduced to an offset within the frame, and there is no width or alignment
    // check as in the control frame. Offsets without a register read as 0.
    const uint64_t a = tx.getAddress() & (kFrameSize - 1);
    const uint64_t reg = a & ~uint64_t(3);
    uint32_t value = 0;
    if (reg == 0x000) value = static_cast<uint32_t>(visibleCount());
    else if (reg == 0x004) value = static_cast<uint32_t>(visibleCount() >> 32);
    else if (reg >= 0xFD0) value = idRegister(reg, config_.cntcidr0123_R, config_.cntpidr0123_R, config_.cntpidr4567_R);
    if (width >= 8) timers::putValue(tx, reg == 0x000 ? visibleCount() : uint64_t(value));
    else gen::setData32(tx, value);
    return pv::Tx_Result::OK;
}

pv::Tx_Result MemoryMappedCounterModule::readFrameWrite(const pv::WriteTransaction&) {
    // A write changes nothing in either case; the setting only decides whether the bus master sees
    // success or an abort.
    return config_.readonly_is_WI ? pv::Tx_Result::OK : pv::Tx_Result::ABORT;
}

// ---- checkpoint ---------------------------------------------------------------------------

void MemoryMappedCounterModule::serializeQueue(const char* name, cp::SerializationInterface* s,
                                               std::multiset<uint64_t>& points) {
    // When saving, this is the number of points. When restoring, the stream replaces it, and it
    // then says how many values to read. Duplicates are kept in both directions.
    uint64_t count = points.size();
    s->start_array(name, &count);
    if (s->takesFromComponent()) {
        for (uint64_t v : points) s->field(nullptr, &v);
    } else {
        points.clear();
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t v = 0;
            s->field(nullptr, &v);
            points.insert(v);
        }
    }
    s->end_array(name);
}

// The same sequence of calls saves and restores, so the order and the keys are the checkpoint
// format. After a restore, the state that is not stored directly is rebuilt from what was read.
void MemoryMappedCounterModule::serialize(const char* name, cp::SerializationInterface* s) {
    (void)name;
    const bool saving = s->takesFromComponent();
    s->start_object("registers");
    s->field("cntcr", &CNTCR);
    s->field("cntsr", &CNTSR);
    s->field("cntfid0", &CNTFID0);
    s->end_object("registers");
    // Set from the restored register, because the branches below and later register writes depend
    // on it.
    if (!saving) enabled_ = (CNTCR & kEN) != 0;
    // The count where the running interval starts; on restore the interval starts anew.
    uint64_t base = saving ? rawCount() : 0;
    s->start_object("internal");
    s->field("savedcountvalue", &savedcountvalue);
    s->field("lowwatermark", &lowwatermark);
    s->field("countbase", &base);
    timer->serialize("timer", s);
    signalTimer->serialize("signal_timer", s);
    eventTimer->serialize("event_timer", s);
    serializeQueue("signalcbpoints", s, signal_.points);
    serializeQueue("eventcbpoints", s, event_.points);
    s->end_object("internal");
    if (saving) return;
    scale_ = (config_.has_counter_scaling && (CNTCR & kSCEN)) ? CNTSCR : kScaleOne;
    // A freeze left from before the restore would make rawCount() return an old count when the
    // queues are rescheduled below.
    frozen_ = false;
    // Whatever the restored compare timers were doing, they are stopped and armed afresh from the
    // restored points.
    for (CompareQueue* q : {&signal_, &event_})
        if (q->control.isSet()) q->control.cancel();
    if (enabled_) {
        if (!config_.use_real_time && mainControl_.isSet()) {
            // The main timer runs on from where it was saved: the count it gives is the saved one.
            countBase_ = base - scaled(elapsedTicks());
        } else {
            countBase_ = base;
            restartElapsed();
        }
        reschedule(signal_);
        reschedule(event_);
    } else {
        // An armed main timer would count as running, and reads would then ignore the restored
        // saved value.
        if (mainControl_.isSet()) mainControl_.cancel();
    }
}

// ---- factory ------------------------------------------------------------------------------

namespace {

class MemoryMappedCounterModuleComponentFactory : public mfw::FSComponentFactory {
public:
    // One entry, the type's own, with an empty instance name.
    MemoryMappedCounterModuleComponentFactory() { gen::addOwnEntry(*this, "MemoryMappedCounterModule"); }

    // A null context, or one without an engine, only skips the usage record; the component is
    // created in any case.
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override {
        // The usage record goes to the engine's in-process analytics port only.
        if (mfw::ComponentBase* engine = context ? context->getSimulationEngine() : nullptr)
            mfw::sendAnalyticsRecord(engine, "QevIP", "MemoryMappedCounterModule");
        return new MemoryMappedCounterModule(name.c_str(), context, params);
    }
};

// Being a namespace-scope object, this registers the type during static initialisation. It hands
// over the creation function, so no factory object is built at this point.
gen::ComponentFactoryRegistration registration("MemoryMappedCounterModule",
                                               &new_MemoryMappedCounterModuleComponentFactory);

} // namespace

mfw::ComponentFactory* new_MemoryMappedCounterModuleComponentFactory() {
    return new MemoryMappedCounterModuleComponentFactory();
}
