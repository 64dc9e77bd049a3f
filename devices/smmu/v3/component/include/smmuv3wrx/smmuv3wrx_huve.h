// The SMMUv3 component's debug interface: the type's generated debug interface with the model's
// registers shown through the register view.
#pragma once

#include "gen/huve_component.h"
#include "smmu/huve_register_interface.h"
#include "smmuv3/debug_description.h"

namespace SMMUv3WRX {

class SMMUv3WRX_HUVE_t : public gen::GeneratedHUVE {
public:
    SMMUv3WRX_HUVE_t(mfw::ComponentBase* owner, mfw::SimulationContext* context, smmuv3::smmuv3_arch_model_t& model)
        : gen::GeneratedHUVE(kTraits, owner, context), view_(*this), access_(model) {
        view_.set_target(&access_);
    }

    SMMU::HUVERegisterInterface& view() { return view_; }
    static constexpr gen::HUVETraits kTraits{"SMMUv3WRX", "0.11.34", 0, 0xFFFFFFFFu};

private:
    SMMU::HUVERegisterInterface view_;
    smmuv3::model_debug_access_t access_;
};

} // namespace SMMUv3WRX
