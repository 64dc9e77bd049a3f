/*
 * Listens on a P-Channel slave port and traces each power state asked for. handlePrequest
 * remembers the state, so each trace event pairs it with the one before. The trace sources hang on
 * the interface object the constructor creates, and a static registration makes the component
 * known by name.
 */
#include "power/pchannel_listener.h"

#include "gen/component_factory.h"
#include "mfw/component_trace.h"
#include "power/power_block.h"
#include "power/ppu.h"

namespace mfw {
namespace pchannel {

namespace {
// Indexed by the mode's numeric value, so the order must follow the enumeration up to DBG_RECOV.
const char* const kModes[] = {"OFF",      "OFF_EMU",  "MEM_RET", "MEM_RET_EMU", "LOGIC_RET", "FULL_RET",
                              "MEM_OFF",  "FUNC_RET", "ON",      "WARM_RST",    "DBG_RECOV"};

TraceEnumDescription modes(const char* text) {
    TraceEnumDescription d(text);
    for (uint32_t m = OFF; m <= DBG_RECOV; ++m) d.addValue(m, kModes[m]);
    return d;
}
} // namespace

// The bound check lets any 32-bit value be passed; those above DBG_RECOV give a placeholder text.
const char* powerModeName(uint32_t mode) { return mode <= DBG_RECOV ? kModes[mode] : "<unknown>"; }

void static_pchannel_power_trace_t::defineFields() {
    defaultNameAndDescription("PSTATE_STATIC_POWER_TRANSITION", "Trace Static power mode transitions on PChannel");
    addField("OLD_STATE", modes("POWER mode before the transition"), 0, 4);
    addField("NEW_STATE", modes("POWER mode after the transition"), 0, 4);
}

void dynamic_pchannel_power_trace_t::defineFields() {
    defaultNameAndDescription("PSTATE_PACTIVE_POWER_TRANSITION",
                              "Trace pactive and power mode transitions on PChannel");
    // The two state fields take the same enumeration as the static trace; DEVPACTIVE is a plain
    // number.
    addField("OLD_STATE", modes("Power mode before the transition"), 0, 4);
    addField("NEW_STATE", modes("Power mode after the transition"), 0, 4);
    addField("DEVPACTIVE", "Integer representation of DEVPACTIVE[] signals", 0, 4);
}

} // namespace pchannel
} // namespace mfw

namespace PChannelListener_Component {

PChannelListener_HUVE::PChannelListener_HUVE(mfw::SimulationContext* context)
    : qzs::HUVEInterface("PChannelListener", context) {
    vrtapi::setText(features.targetName, "PChannelListener");
}

PChannelListener::PChannelListener(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : mfw::Component(name, context) {
    // Created first, because the map function and the trace sources below both depend on it.
    huve_.reset(new PChannelListener_HUVE(context));
    addHUVEInterface("", huve_.get());
    // The owner's debug map lists the listener, so trace plugins find its sources.
    controlPort().populateHUVEMap.bindFunction(
        [this](mfw::Component::HUVEMap& map, const std::string& prefix) { populateHUVEMap(map, prefix); });
    power::readParam(params, "diagnostics", diagnostics_);
    publishSlavePort("dev_pchannel_s", &dev_pchannel_s);
    dev_pchannel_s.prequest.bindFunction([this](unsigned int pstate) { return handlePrequest(pstate); });
    // The first request is therefore traced with 0 as its old state.
    lastPstate_ = 0;
    PPUBaseNS::describeAndAdd(huve_->componentTrace(), staticTrace, dynamicTrace);
}

// Unregisters the interface while huve_ still exists; the member is destroyed only after this
// body.
PChannelListener::~PChannelListener() { removeHUVEInterface(""); }

mfw::PChannel::presp_t PChannelListener::handlePrequest(uint32_t pstate) {
    const uint32_t previous = lastPstate_;
    // Updated before the trace fires, hence the copy above: after construction, requests for 8 and
    // then 0 are traced as 0 to 8 and 8 to 0. A repeated state is traced too, and the answer is 0
    // whatever was asked.
    lastPstate_ = pstate;
    if (diagnostics_ != 0)
        message(getHierarchicalName() + ": Got PREQ with PSTATE: 0x" + power::hex(pstate) + ": " +
                    mfw::pchannel::powerModeName(pstate) + " - Executing Static transition\n",
                1);
    staticTrace.fire(static_cast<mfw::pchannel::power_mode_enum_t>(previous),
                     static_cast<mfw::pchannel::power_mode_enum_t>(pstate));
    return 0;
}

class PChannelListenerFactory : public gen::ComponentFactoryClass<PChannelListener> {
public:
    PChannelListenerFactory() : gen::ComponentFactoryClass<PChannelListener>("PChannelListener") {}
};

} // namespace PChannelListener_Component

mfw::ComponentFactory* new_PChannelListenerFactory() { return new PChannelListener_Component::PChannelListenerFactory(); }
mfw::ComponentFactory* new_PChannelListener_ComponentFactoryClass() { return new_PChannelListenerFactory(); }
// Runs during static initialization, before main, so the component can be created by name without
// an explicit call.
static gen::ComponentFactoryRegistration gPChannelListenerRegistration("PChannelListener",
                                                                       &new_PChannelListener_ComponentFactoryClass);
