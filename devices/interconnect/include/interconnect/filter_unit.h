// The security filter unit: a per-route gate that asks its controller, over the filter-control
// protocol, whether an access may pass. What the interconnect and the memory element need of
// it; the memory-controller family may grow it further.
#pragma once

#include <cstdint>
#include <memory>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "pv/bus_slave.h"

namespace Quorvel_Top_NMS {

class QFFilterUnit : public gen::ComponentShell {
public:
    QFFilterUnit(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~QFFilterUnit() override;

    // Decision for a new route: 0 passes to pvbus_m, 1 the dummy slave, or a mapper sink.
    unsigned remap(pv::RemapRequest& request);
    void setConfig(bool a, bool b, unsigned mode);

    PVBus_93 pvbus_s;
    PVBus_93 pvbus_m;
    QFFilterControl_93 control;

private:
    PVBusMapperControl_93 mapperControl_;
    mfw::ComponentBase* mapper_ = nullptr;
    // Reads zeros, drops writes, completes OK.
    std::unique_ptr<pv::BusSlave> dummy_;
    pv::Device dummyDevice_;
    bool modeSet_ = false;
    unsigned mode_ = 0;
};

} // namespace Quorvel_Top_NMS
