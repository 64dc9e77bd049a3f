#include "mfw/control_protocol.h"

namespace mfw {

MFWControlProtocol::MFWControlProtocol() {
    // Every component has two of these ports: the identifier's text is made once.
    static const std::string id("QEV::Builtin.ControlProtocol");
    setProtocolId(id);
    reserveBehaviors(21);
    addBehavior("configure", configure);
    addBehavior("init", init);
    addBehavior("interconnect", interconnect);
    addBehavior("reset", reset);
    addBehavior("loadApplicationFile", loadApplicationFile);
    addBehavior("serializeState", serializeState);
    addBehavior("interrupt", interrupt);
    addBehavior("disconnect", disconnect);
    addBehavior("terminate", terminate);
    addBehavior("populateHUVEMap", populateHUVEMap);
    addBehavior("step", step);
    addBehavior("getProperty", getProperty);
    addBehavior("bypass", bypass);
    addBehavior("callSimEngine", callSimEngine);
    addBehavior("run", run);
    addBehavior("stop", stop);
    addBehavior("idle", idle);
    addBehavior("quit", quit);
    addBehavior("setSimulationEngine", setSimulationEngine);
    addBehavior("message", message);
    addBehavior("setParameterAttribute", setParameterAttribute);
}

} // namespace mfw
