#include "memory_controllers/debug_view.h"

#include <string>

#include "mfw/huve_interface.h"
#include "vrtapi/huve_types.h"

namespace TMKBaseNS {

namespace {

class ControllerView : public qzs::HUVEInterface {
public:
    ControllerView(mfw::SimulationContext* context, const std::string& targetName)
        : qzs::HUVEInterface("TMKBase", context) {
        if (!targetName.empty()) vrtapi::setText(features.targetName, targetName);
        vrtapi::setText(features.targetVersion, "0.11.34");
    }
};

// No program counter and no extended-features register number of its own: the shell places it.
const gen::HUVETraits kFilterViewTraits{"TMKBase", "0.11.34", 0, 0xFFFFFFFFu};

class FilterView : public gen::GeneratedHUVE {
public:
    FilterView(mfw::ComponentBase* owner, mfw::SimulationContext* context, const std::string& targetName)
        : gen::GeneratedHUVE(kFilterViewTraits, owner, context) {
        vrtapi::setText(features.targetName, targetName);
    }
};

} // namespace

std::unique_ptr<mfw::HUVEBase> makeDebugView(mfw::SimulationContext* context, const std::string& targetName) {
    return std::make_unique<ControllerView>(context, targetName);
}

std::unique_ptr<mfw::HUVEBase> makeFilterDebugView(mfw::ComponentBase* owner, mfw::SimulationContext* context,
                                                   const std::string& targetName) {
    return std::make_unique<FilterView>(owner, context, targetName);
}

} // namespace TMKBaseNS
