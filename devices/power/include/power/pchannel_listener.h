// The device side of a P-Channel where no device is modelled: every request is accepted at
// once, recorded and traced as a static transition (and reported when `diagnostics` is set).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mfw/component.h"
#include "mfw/huve_interface.h"
#include "mfw/parameters.h"
#include "mfw/standard_ports.h"
#include "mfw/trace_source.h"

namespace mfw {
namespace pchannel {
// "OFF" .. "DBG_RECOV" for 0..10, "<unknown>" above.
const char* powerModeName(uint32_t mode);

struct static_pchannel_power_trace_t : trace_source_t<void(uint32_t, uint32_t)> {
    void defineFields() override;
};
struct dynamic_pchannel_power_trace_t : trace_source_t<void(uint32_t, uint32_t, uint32_t)> {
    void defineFields() override;
};
} // namespace pchannel
} // namespace mfw

namespace PChannelListener_Component {

class PChannelListener_HUVE : public qzs::HUVEInterface {
public:
    explicit PChannelListener_HUVE(mfw::SimulationContext* context);
};

class PChannelListener : public mfw::Component {
public:
    PChannelListener(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~PChannelListener() override;

    mfw::PChannel::presp_t handlePrequest(uint32_t pstate);
    uint32_t lastPstate() const { return lastPstate_; }

private:
    std::unique_ptr<PChannelListener_HUVE> huve_;

public:
    mfw::pchannel::static_pchannel_power_trace_t staticTrace;
    mfw::pchannel::dynamic_pchannel_power_trace_t dynamicTrace;

private:
    uint32_t lastPstate_ = 0;
    uint32_t diagnostics_ = 0;

public:
    mfw::PChannel dev_pchannel_s;
};

} // namespace PChannelListener_Component
