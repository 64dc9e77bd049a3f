// The SMMUv3 component's debug interface: a trace stub named after the model kind, with the
// model's registers shown through the register view. Every other debug operation is the base's.
#pragma once

#include <string>

#include "pv/huve_trace_stub.h"
#include "smmu/huve_register_interface.h"

namespace SMMUv3WRX {

class SMMUv3WRX_HUVE_t : public qzs::HUVETraceStub {
public:
    // The component shell keeps this object in its own debug map, so the stub is given no owner
    // to register with.
    SMMUv3WRX_HUVE_t(const std::string& instance_name, mfw::SimulationContext* context,
                     SMMU::smmu_debug_read_write_if& target, const std::string& kind_name = "SMMUv3WRX")
        : qzs::HUVETraceStub(context, kind_name, instance_name, nullptr), view_(*this) {
        view_.set_target(&target);
    }
    ~SMMUv3WRX_HUVE_t() override = default;

    SMMU::HUVERegisterInterface& view() { return view_; }

private:
    SMMU::HUVERegisterInterface view_;
};

} // namespace SMMUv3WRX
