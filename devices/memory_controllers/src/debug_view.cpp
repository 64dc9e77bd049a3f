#include "memory_controllers/debug_view.h"

#include <string>

#include "vrtapi/huve_types.h"

namespace TMKBaseNS {

namespace {

// No program counter and no extended-features register number of its own: the shell places it.
const gen::HUVETraits kViewTraits{"TMKBase", "0.11.34", 0, 0xFFFFFFFFu};

class DebugView : public gen::GeneratedHUVE {
public:
    DebugView(mfw::ComponentBase* owner, mfw::SimulationContext* context, const std::string& targetName)
        : gen::GeneratedHUVE(kViewTraits, owner, context) {
        vrtapi::setText(features.targetName, targetName);
    }
};

} // namespace

std::unique_ptr<mfw::HUVEBase> makeDebugView(mfw::ComponentBase* owner, mfw::SimulationContext* context,
                                             const std::string& targetName) {
    return std::make_unique<DebugView>(owner, context, targetName);
}

} // namespace TMKBaseNS
