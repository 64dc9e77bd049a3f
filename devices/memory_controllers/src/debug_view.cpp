/*
 * Fills the target name and version in the features record of two debug views; one of them lets
 * the name be replaced later.
 */
#include "memory_controllers/debug_view.h"

#include <string>

#include "vrtapi/huve_types.h"

namespace {

// Both views report this target version.
void describeTarget(vrtapi::HUVETargetFeatures_t& features, const std::string& targetName) {
    // An empty name is skipped, so whatever name the base class left in features stays; the
    // version is written either way.
    if (!targetName.empty()) vrtapi::setText(features.targetName, targetName);
    vrtapi::setText(features.targetVersion, "0.11.34");
}

} // namespace

namespace TMKBaseNS {

TMKBase_HUVE::TMKBase_HUVE(mfw::SimulationContext* context, const std::string& targetName)
    : qzs::HUVEInterface("TMKBase", context) {
    describeTarget(features, targetName);
}

void TMKBase_HUVE::setTargetName(const std::string& name) {
    if (!name.empty()) vrtapi::setText(features.targetName, name);
}

} // namespace TMKBaseNS

namespace Quorvel_Top_NMS {

QFFilterUnitHUVE::QFFilterUnitHUVE(const std::string& instanceName, mfw::SimulationContext* context)
    : qzs::HUVEInterface(instanceName, context) {
    describeTarget(features, instanceName);
}

} // namespace Quorvel_Top_NMS
