#include "memory_controllers/debug_view.h"

#include <string>

#include "mfw/huve_interface.h"
#include "vrtapi/huve_types.h"

namespace TMKBaseNS {

namespace {

class DebugView : public qzs::HUVEInterface {
public:
    DebugView(const std::string& interfaceName, mfw::SimulationContext* context, const std::string& targetName)
        : qzs::HUVEInterface(interfaceName, context) {
        if (!targetName.empty()) vrtapi::setText(features.targetName, targetName);
        vrtapi::setText(features.targetVersion, "0.11.34");
    }
};

} // namespace

std::unique_ptr<mfw::HUVEBase> makeDebugView(const std::string& interfaceName, mfw::SimulationContext* context,
                                             const std::string& targetName) {
    return std::make_unique<DebugView>(interfaceName, context, targetName);
}

} // namespace TMKBaseNS
