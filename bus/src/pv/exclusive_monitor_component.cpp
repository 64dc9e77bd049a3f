/*
 * Puts an exclusive-monitor engine on the bus as a component and shows its state to debuggers.
 * Requests enter one mapper port and leave by the other; on the way the remap callback lets the
 * engine classify them. One static table describes the parameters to both the factory and the
 * debug interface, and a separate function turns their values into the engine's configuration. The
 * debug view holds a raw pointer to the engine, so construction and destruction follow a fixed
 * order.
 */
#include "pv/exclusive_monitor_component.h"

#include "mfw/huve_interface.h"

#include <cstring>
#include <string>

namespace pv {

// The debug view: one register group per monitor, served from the engine's table.
class PVBusExclusiveMonitorHUVE : public qzs::HUVEInterface {
public:
    // Gives each monitor five consecutive register ids, which readRegister() takes apart again by
    // division and remainder. Monitor 2, for example, owns ids 10 to 14. Another register per
    // monitor means changing the 5 in both places.
    PVBusExclusiveMonitorHUVE(const std::string& name, mfw::SimulationContext* context, uint32_t monitors,
                              uint64_t granuleBytes)
        : qzs::HUVEInterface(name, context), monitorCount(monitors), granuleBytes(granuleBytes) {
        vrtapi::setText(features.targetName, "PVBusExclusiveMonitor");
        vrtapi::setText(features.targetVersion, "0.11.34");
        // One callback serves all the groups: the id alone tells it which monitor and which value
        // are wanted.
        auto read = [this](uint32_t id, uint8_t* value, bool) { return readRegister(id, value); };
        for (uint32_t i = 0; i < monitors; ++i) {
            const std::string group = "GLOBAL_MONITOR_" + std::to_string(i);
            addRegisterGroup(group.c_str(), read);
            addRegister("GLOBAL_MONITOR_MASTER_ID", 5 * i, 64, "Global monitor master id");
            addRegisterWithFields("GLOBAL_MONITOR_STATE", 5 * i + 1, 1, "Global monitor state");
            addField("STATE", 0, 1, "Global monitor state", "Open,Exclusive");
            addRegister("GLOBAL_MONITOR_ADDRESS", 5 * i + 2, 64, "Global monitor address");
            addRegisterWithFields("GLOBAL_MONITOR_SECURE_STATE", 5 * i + 3, 1, "Global monitor Secure state");
            addField("NS", 0, 1, "Global monitor secure state", "Secure,Non Secure");
            addRegister("GLOBAL_MONITOR_EXTENT", 5 * i + 4, 11, "Global monitor extent in bytes");
        }
    }

    // Id 13 gives monitor 13 / 5 = 2 and remainder 3, the Non-secure flag. Without an engine, or
    // with an id past the last monitor, the value reads as 0.
    mfw::AccessFuncResult readRegister(uint32_t id, uint8_t* value) {
        uint64_t v = 0;
        const uint32_t i = id / 5;
        if (view && i < monitorCount) {
            switch (id % 5) {
            case 0: v = view->getMonitorMasterId(i); break;
            case 1: v = view->isMonitorExclusive(i) ? 1 : 0; break;
            case 2: v = view->getMonitorAddress(i); break;
            case 3: v = view->getMonitorNonSecure(i) ? 1 : 0; break;
            default: v = granuleBytes; break;
            }
        }
        std::memcpy(value, &v, sizeof v);
        return 0;
    }

    // Not owned. Null until the component has created its engine.
    ExclusiveMonitor::DebugInterface* view = nullptr;
    uint32_t monitorCount;
    uint64_t granuleBytes;
};

namespace {

// The type's description: what its factory lists and what the debug interface's run-time
// parameters are made from.
const vrtapi::HUVETargetInfo_t& monitorTargetInfo() {
    // Built on the first call and kept until the process ends, so the pointers that
    // exclusiveMonitorInfo() hands out stay valid.
    static const vrtapi::HUVETargetInfo_t info(0, "PVBusExclusiveMonitor", "", "unreleased",
                                               "Global exclusive monitor", "Bus", kExclusiveMonitorParameterCount, false, 0, "",
                                               0, "");
    return info;
}

const vrtapi::HUVEParameterInfo_t* monitorParameters() {
    using vrtapi::HUVE_PARAM_BOOL;
    using vrtapi::HUVE_PARAM_INT;
    // The last number in a row is the default, after the two limits.
    // exclusiveMonitorConfigFromParams() repeats names and defaults in its own calls, so a change
    // here must be made there too; number_of_monitors, for instance, has 8 in both.
    static const vrtapi::HUVEParameterInfo_t params[kExclusiveMonitorParameterCount] = {
        {0, "enable_component", HUVE_PARAM_BOOL, "Enable component", 0, 0, 1, 1, ""},
        {1, "number_of_monitors", HUVE_PARAM_INT, "Number of monitors", 0, 1, 0xFFFFFFFFll, 8, ""},
        {2, "log2_granule_size", HUVE_PARAM_INT, "log2 of address granule size", 0, 0, 11, 0, ""},
        {3, "match_access_width", HUVE_PARAM_BOOL, "Fail STREX if not the same access width as LDREX", 0, 0, 1, 0, ""},
        {4, "monitor_non_excl_stores", HUVE_PARAM_BOOL, "Monitor non-exclusive stores from the same master", 0, 0, 1,
         0, ""},
        {5, "match_secure_state", HUVE_PARAM_BOOL, "Treat the secure state like an address bit", 0, 0, 1, 1, ""},
        {6, "shareability_domain", HUVE_PARAM_INT,
         "Maximum shareability domain of interest, transactions outside of the domain will pass through "
         "un-monitored (0-non-shared, 1-inner, 2-outer, 3-system)",
         0, 0, 3, 3, ""},
        {7, "apply_access_width_criteria_to_non_excl_stores", HUVE_PARAM_BOOL,
         "Apply the given exclusive store width matching criteria to non-exclusive stores", 0, 0, 1, 1, ""},
        {8, "clear_on_strex_address_mismatch", HUVE_PARAM_BOOL,
         "Whether monitor is cleared when strex fails due to address mismatch", 0, 0, 1, 1, ""},
        {9, "monitor_access_level", HUVE_PARAM_INT,
         "0: Monitor all accesses, 1: Monitor all accesses except WriteBack, 2: Only monitor accesses with memory "
         "type NonCacheable or Device",
         0, 0, 2, 0, ""},
    };
    return params;
}

} // namespace

mfw::SubcomponentInfo exclusiveMonitorInfo() {
    mfw::SubcomponentInfo i;
    i.targetInfo = &monitorTargetInfo();
    i.parameterCount = kExclusiveMonitorParameterCount;
    i.parameterInfos = monitorParameters();
    return i;
}

// enabled may be null. The flag is returned apart from the configuration because the component,
// not the engine, acts on it.
ExclusiveMonitorConfig exclusiveMonitorConfigFromParams(const mfw::Params& p, bool* enabled) {
    ExclusiveMonitorConfig c;
    if (enabled) *enabled = mfw::getBoolParameter(p, "enable_component", true);
    c.number_of_monitors = uint32_t(mfw::getIntParameter(p, "number_of_monitors", 8, 1, kMaxExclusiveMonitors));
    c.setGranule(uint32_t(mfw::getIntParameter(p, "log2_granule_size", 0, 0, 0xFFFFFFFFll)));
    c.match_access_width = mfw::getBoolParameter(p, "match_access_width", false);
    c.match_secure_state = mfw::getBoolParameter(p, "match_secure_state", true);
    c.apply_access_width_criteria_to_non_excl_stores =
        mfw::getBoolParameter(p, "apply_access_width_criteria_to_non_excl_stores", true);
    c.clear_on_stex_address_mismatch = mfw::getBoolParameter(p, "clear_on_strex_address_mismatch", true);
    c.clear_on_store_from_same_master = mfw::getBoolParameter(p, "monitor_non_excl_stores", false);
    const int64_t level = mfw::getIntParameter(p, "monitor_access_level", 0, 0, -1);
    // A level outside 0 to 2 falls back to 0, which monitors all accesses, and not to the nearest
    // limit: 5 becomes 0, not 2.
    c.monitor_access_level = (level >= 0 && level <= 2) ? uint32_t(level) : 0;
    c.shareability_domain = uint32_t(mfw::getIntParameter(p, "shareability_domain", 3, 0, 3));
    return c;
}

PVBusExclusiveMonitor::PVBusExclusiveMonitor(const std::string& name, mfw::SimulationContext* context,
                                             const mfw::Params& params)
    : mfw::Component(name, context) {
    mapper_ = new PVBusMapper(getHierarchicalName() + ":bus_mapper", context, 1, 1, mfw::Params());
    addChild(mapper_);
    publishPeerPort("pvbus_s", &mapper_->slavePort(0));
    publishPeerPort("pvbus_m", &mapper_->masterPort(0));
    publishPeerPort("excl_cleared", &excl_cleared);
    // The engine is created further down, so no request may arrive before then. With the component
    // disabled, requests still get noTranslation set but skip the engine.
    control_.remap.bindFunction([this](RemapRequest& r) -> unsigned {
        r.noTranslation = true;
        if (enabled_) engine_->classifyAccess(r);
        return 0;
    });
    mapper_->control.connectTo(control_);
    controlPort().reset.bindFunction([this](int) { reset(); });
    // Debuggers, trace plugins and the owner's listings find the view through "$control".
    controlPort().populateHUVEMap.bindFunction(
        [this](mfw::Component::HUVEMap& map, const std::string& prefix) { populateHUVEMap(map, prefix); });

    const ExclusiveMonitorConfig config = exclusiveMonitorConfigFromParams(params, &enabled_);
    // Reads the parameter again with other bounds, because config holds only the limited value and
    // cannot show that more monitors were asked for.
    if (mfw::getIntParameter(params, "number_of_monitors", 8, 1, -1) > int64_t(kMaxExclusiveMonitors))
        message(getHierarchicalName() + ": number_of_monitors is limited to " +
                    std::to_string(kMaxExclusiveMonitors),
                0);
    // Shifting a 64-bit value by 64 or more is undefined in C++, so such a granule is shown as 0.
    // A log2 size of 6 gives 64 bytes.
    const uint64_t granule = config.log2_granule_size >= 64 ? 0 : uint64_t(1) << config.log2_granule_size;
    huve_ = std::make_unique<PVBusExclusiveMonitorHUVE>(getHierarchicalName(), context, config.number_of_monitors,
                                                        granule);
    // The view must exist by now, because the engine's checkpoint interface and trace sources are
    // tied to it below. It gets its engine pointer after this line and is published last, with its
    // parts in place.
    engine_ = ExclusiveMonitor::create(this, config);
    huve_->interfaceRegistry().registerInterface("CheckpointInterface0", 0,
                                                 engine_->getCheckpointInterface(huve_.get()));
    huve_->view = engine_.get();
    engine_->registerTraceSources(&huve_->componentTrace());
    huve_->createRuntimeParameters(exclusiveMonitorInfo(), params);
    addHUVEInterface("", huve_.get());
}

PVBusExclusiveMonitor::~PVBusExclusiveMonitor() {
    // The view is withdrawn before the engine is destroyed, because it still points at the engine
    // and a register read would follow that pointer.
    removeHUVEInterface("");
    engine_.reset();
}

qzs::HUVEInterface* PVBusExclusiveMonitor::debugInterface() { return huve_.get(); }

void PVBusExclusiveMonitor::reset() { engine_->clearAllMonitors(); }

// Drives the line to 0 and then to 1, so each clear gives a fresh change even though the previous
// one left the line at 1. Which monitor was cleared is not passed on.
void PVBusExclusiveMonitor::monitorCleared(uint32_t, uint64_t, uint32_t, bool) {
    if (excl_cleared.setValue.isUnbound()) return;
    excl_cleared.setValue(mfw::Signal::State(0));
    excl_cleared.setValue(mfw::Signal::State(1));
}

class PVBusExclusiveMonitorFactory : public mfw::QZSComponentFactory {
public:
    PVBusExclusiveMonitorFactory() { addSubcomponent(exclusiveMonitorInfo(), ""); }
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override {
        return new PVBusExclusiveMonitor(name, context, params);
    }
};

mfw::QZSComponentFactory* makePVBusExclusiveMonitorFactory() { return new PVBusExclusiveMonitorFactory(); }

} // namespace pv
