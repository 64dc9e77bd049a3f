// The debug view of the memory controllers and of the filter unit: the generated debug
// interface, reporting to debuggers the target name its component gives it.
#pragma once

#include <memory>
#include <string>

#include "gen/huve_component.h"

namespace TMKBaseNS {

// At most 1023 characters of `targetName` are kept; the target version is "0.11.34".
std::unique_ptr<mfw::HUVEBase> makeDebugView(mfw::ComponentBase* owner, mfw::SimulationContext* context,
                                             const std::string& targetName);

} // namespace TMKBaseNS
