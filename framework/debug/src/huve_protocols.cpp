#include "mfw/huve_protocols.h"

namespace mfw {

UserHUVEImplementationProtocol::UserHUVEImplementationProtocol() {
    reserveBehaviors(11);
    addBehavior("HUVEBptGetList", HUVEBptGetList);
    addBehavior("HUVEBptRead", HUVEBptRead);
    addBehavior("HUVEBptSet", HUVEBptSet);
    addBehavior("HUVEBptClear", HUVEBptClear);
    addBehavior("HUVEBptConfigure", HUVEBptConfigure);
    addBehavior("HUVEModifyTargetFeatures", HUVEModifyTargetFeatures);
    addBehavior("HUVEGetDisassembler", HUVEGetDisassembler);
    addBehavior("HUVEExecSingleStep", HUVEExecSingleStep);
    addBehavior("callbackModeChange", callbackModeChange);
    addBehavior("HUVEGetInstructionCount", HUVEGetInstructionCount);
    addBehavior("HUVEGetCycleCount", HUVEGetCycleCount);
}

UserHUVEImplementationProtocol::~UserHUVEImplementationProtocol() = default;

} // namespace mfw
