// The debug views of the memory controllers and of the filter unit.
#pragma once

#include <memory>
#include <string>

#include "gen/huve_component.h"

namespace TMKBaseNS {

// The controllers' view: the hand-written components' register-table interface, named "TMKBase";
// every debug operation is the base's. At most 1023 characters of a non-empty `targetName` are
// kept; the target version is "0.11.34".
std::unique_ptr<mfw::HUVEBase> makeDebugView(mfw::SimulationContext* context, const std::string& targetName);

// The filter unit's view: the generated debug interface, reporting `targetName` to debuggers.
std::unique_ptr<mfw::HUVEBase> makeFilterDebugView(mfw::ComponentBase* owner, mfw::SimulationContext* context,
                                                   const std::string& targetName);

} // namespace TMKBaseNS
