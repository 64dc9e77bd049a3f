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
// The power modes of a PSTATE; a PSTATE with operating-mode bits is carried as its whole number.
enum power_mode_enum_t : uint32_t {
    OFF = 0,
    OFF_EMU = 1,
    MEM_RET = 2,
    MEM_RET_EMU = 3,
    LOGIC_RET = 4,
    FULL_RET = 5,
    MEM_OFF = 6,
    FUNC_RET = 7,
    ON = 8,
    WARM_RST = 9,
    DBG_RECOV = 10,
};

// "OFF" .. "DBG_RECOV" for 0..10, "<unknown>" above.
const char* powerModeName(uint32_t mode);

struct static_pchannel_power_trace_t : trace_source_t<void(power_mode_enum_t, power_mode_enum_t)> {
    void defineFields() override;
};
struct dynamic_pchannel_power_trace_t : trace_source_t<void(power_mode_enum_t, power_mode_enum_t, uint32_t)> {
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
