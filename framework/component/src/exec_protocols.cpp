#include "mfw/exec_protocols.h"

namespace mfw {

SimExecutionControlProtocolModelForge::SimExecutionControlProtocolModelForge() {
    reserveBehaviors(6);
    addBehavior("stop", stop);
    addBehavior("stopAndFatalError", stopAndFatalError);
    addBehavior("simShutdown", simShutdown);
    addBehavior("simMessage", simMessage);
    addBehavior("simKilled", simKilled);
    addBehavior("getGlobalInterface", getGlobalInterface);
}

HUVEExecutionControlProtocolModelForge::HUVEExecutionControlProtocolModelForge() {
    reserveBehaviors(16);
    addBehavior("run", run);
    addBehavior("stepCycle", stepCycle);
    addBehavior("stop", stop);
    addBehavior("reset", reset);
    addBehavior("getSystemProperty", getSystemProperty);
    addBehavior("getTargetInfo", getTargetInfo);
    addBehavior("getExecMode", getExecMode);
    addBehavior("lockSimState", lockSimState);
    addBehavior("releaseSimState", releaseSimState);
    addBehavior("runRunnable", runRunnable);
    addBehavior("getProxyingOK", getProxyingOK);
    addBehavior("callbackModeChangeRun", callbackModeChangeRun);
    addBehavior("callbackModeChangeStop", callbackModeChangeStop);
    addBehavior("callbackReset", callbackReset);
    addBehavior("callbackKillInterface", callbackKillInterface);
    addBehavior("callbackMessage", callbackMessage);
}

HUVEProtocol::HUVEProtocol() {
    reserveBehaviors(11);
    addBehavior("GetParameters", GetParameters);
    addBehavior("GetParameterInfo", GetParameterInfo);
    addBehavior("GetParameterValues", GetParameterValues);
    addBehavior("SetParameters", SetParameters);
    addBehavior("GetInstructionCount", GetInstructionCount);
    addBehavior("GetCycleCount", GetCycleCount);
    addBehavior("LoadApplicationFile", LoadApplicationFile);
    addBehavior("GetProperty", GetProperty);
    addBehavior("GetApplicationsAndCommandLineParams", GetApplicationsAndCommandLineParams);
    addBehavior("simShutdown", simShutdown);
    addBehavior("huveRefresh", huveRefresh);
}

} // namespace mfw
