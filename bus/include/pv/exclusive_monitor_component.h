// PVBusExclusiveMonitor: the global exclusive monitor as a bus component. Accesses pass
// pvbus_s -> pvbus_m unchanged in address through a child mapper whose controller is this
// component; the engine puts its snoopers on every new route. excl_cleared pulses once per
// cleared reservation.
#pragma once

#include "mfw/component.h"
#include "mfw/factory.h"
#include "mfw/parameters.h"
#include "mfw/standard_ports.h"
#include "pv/bus_mapper.h"
#include "pv/exclusive_monitor.h"

#include <memory>
#include <string>

namespace qzs { class HUVEInterface; }

namespace pv {

class PVBusExclusiveMonitorHUVE;

class PVBusExclusiveMonitor : public mfw::Component, public ExclusiveMonitor::ExternalInterface {
public:
    PVBusExclusiveMonitor(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params);
    ~PVBusExclusiveMonitor() override;

    void monitorCleared(uint32_t masterId, uint64_t address, uint32_t log2GranuleSize, bool nonSecure) override;

    Bus& pvbus_s() { return mapper_->slavePort(0); }
    Bus& pvbus_m() { return mapper_->masterPort(0); }
    mfw::Signal excl_cleared;

    ExclusiveMonitor::Impl& engine() { return *engine_; }
    PVBusMapper& mapper() { return *mapper_; }
    bool enabled() const { return enabled_; }
    // The debug interface (null without a simulation context).
    qzs::HUVEInterface* debugInterface();
    // Clears every reservation (the component's reset).
    void reset();

private:
    PVBusMapper* mapper_ = nullptr; // a child: the component base owns it
    PVBusMapperControl control_;
    std::unique_ptr<ExclusiveMonitor::Impl> engine_;
    std::unique_ptr<PVBusExclusiveMonitorHUVE> huve_;
    bool enabled_ = true;
};

// Reads the component's parameters into an engine configuration; `enabled` receives
// enable_component. number_of_monitors is capped at kMaxExclusiveMonitors, with a message.
ExclusiveMonitorConfig exclusiveMonitorConfigFromParams(const mfw::Params& params, bool* enabled);

// The type's component information and its ten parameters, in table order.
constexpr uint32_t kExclusiveMonitorParameterCount = 10;
mfw::SubcomponentInfo exclusiveMonitorInfo();

mfw::QZSComponentFactory* makePVBusExclusiveMonitorFactory();

} // namespace pv
