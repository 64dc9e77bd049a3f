// The debug views of the memory controllers and of the filter unit: the hand-written components'
// register-table interface, every debug operation the base's.
#pragma once

#include <memory>
#include <string>

#include "mfw/huve_base.h"

namespace TMKBaseNS {

// At most 1023 characters of a non-empty `targetName` are kept; the target version is "0.11.34".
std::unique_ptr<mfw::HUVEBase> makeDebugView(const std::string& interfaceName, mfw::SimulationContext* context,
                                             const std::string& targetName);

} // namespace TMKBaseNS
