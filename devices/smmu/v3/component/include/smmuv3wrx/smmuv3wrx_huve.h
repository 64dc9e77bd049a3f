// The SMMUv3 component's debug interface: the type's generated debug interface with the model's
// registers shown through the register view.
#pragma once

#include <string>

#include "gen/huve_component.h"
#include "smmu/huve_register_interface.h"
#include "smmuv3/debug_description.h"

namespace SMMUv3WRX {

// The debug interface's target name, the model kind ("kind_name"), kept for the interface's life.
struct named_huve_traits_t {
    explicit named_huve_traits_t(const std::string& kind)
        : kind_name(kind.substr(0, 1023)), named_traits{kind_name.c_str(), "0.11.34", 0, 0xFFFFFFFFu} {}
    const std::string kind_name;
    const gen::HUVETraits named_traits;
};

class SMMUv3WRX_HUVE_t : private named_huve_traits_t, public gen::GeneratedHUVE {
public:
    SMMUv3WRX_HUVE_t(mfw::ComponentBase* owner, mfw::SimulationContext* context, smmuv3::smmuv3_arch_model_t& model,
                     const std::string& kind_name = "SMMUv3WRX")
        : named_huve_traits_t(kind_name), gen::GeneratedHUVE(named_traits, owner, context),
          view_(*this), access_(model) {
        view_.set_target(&access_);
    }

    SMMU::HUVERegisterInterface& view() { return view_; }

private:
    SMMU::HUVERegisterInterface view_;
    smmuv3::model_debug_access_t access_;
};

} // namespace SMMUv3WRX
